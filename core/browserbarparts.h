// What the two browser bars (the local Folders bar and the FTP browser)
// build alike: the caption strip, the toolbar's buttons with their tips,
// and the address box, whose Enter is the bar's Go and whose chosen entry
// reaches the bar as a notice.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include <QIcon>

#include "platform/base/types.h"

class CHistoryComboEx;
class QBoxLayout;
class QFrame;
class QLabel;
class QWidget;

namespace win {
class CToolBar;
}

struct BarCaption {
    QFrame* frame = nullptr;
    QLabel* icon = nullptr;
    QLabel* text = nullptr;
};
// A raised strip with the icon and an (empty) text, added to the layout.
BarCaption AddBarCaption(QWidget* bar, QBoxLayout* layout, const QIcon& icon);

struct BarButton {
    QIcon image;
    win::UINT command;
    const char* tip;
    const char* prompt; // the status bar's text
};
void AddBarButtons(win::CToolBar& toolbar, const std::vector<BarButton>& buttons);

struct AddressBoxSetup {
    win::HWND bar = nullptr;    // gets WM_COMMAND
    win::UINT goCommand = 0;    // Enter in the box
    win::UINT boxId = 0;        // with `selectedNotice` in the high word: an entry chosen
    int selectedNotice = 0;
    int width = 0;
    const char* placeholder = "";
};
// Sets the box up and puts it on the toolbar.
void SetUpAddressBox(CHistoryComboEx& box, win::CToolBar& toolbar, const AddressBoxSetup& setup);

// The text without blanks or tabs at either end.
std::string TrimBlanks(const std::string& text);
