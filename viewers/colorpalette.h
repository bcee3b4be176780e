// CColorPalette: the image editor's track-info bar, docked at the left of
// its frame: the colour under the mouse cursor (HTML form, red, green,
// blue, nearest palette index), the cursor position in picture pixels and
// the selection's size; while a rubber band is dragged, the band's
// rectangle (WM_TRACKINFO_SELRECT). Every field shows "..." when it has
// nothing to show.
//
// Threads: the user-interface thread's.
#pragma once

#include <string>

#include <QPointer>

#include "platform/ui/docview.h"

class QDockWidget;
class QLabel;
class QTimer;

namespace viewers {

class CImageView;

class CColorPalette : public win::CWnd {
public:
    // The bar in the frame (template 3100, id 32942, text "Colors").
    static CColorPalette* Create(win::CMDIChildWnd* frame);
    static CColorPalette* FromHandle(win::HWND bar);
    // The bar of a frame, or null.
    static CColorPalette* OfFrame(win::CMDIChildWnd* frame);
    ~CColorPalette() override;

    // The idle refresh from the frame's image view with the cursor at a
    // client point of the view (none: the cursor is elsewhere).
    void RefreshAt(CImageView* view, const win::POINT* client);
    // The text of a field (1410, 5110 ... 5117).
    std::string FieldText(int id) const;
    bool IsShown() const;
    void Show(bool shown);

private:
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void Idle();
    void Set(int id, const std::string& text);

    win::CMDIChildWnd* m_pFrame = nullptr;
    QPointer<QDockWidget> m_pDock;
    QTimer* m_pTimer = nullptr;
};

} // namespace viewers
