// Texts of controls in the program's mnemonic form: "&" before the letter
// that Alt reaches, "&&" for an "&" of its own. Qt's buttons, group boxes
// and menus read the same form; a label shows it only with a buddy that the
// letter focuses, so every label goes through MakeLabel or SetLabelText,
// which give it the buddy or show the text without its marks.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include <QString>

#include "platform/ui/ui.h"

class QLabel;
class QWidget;

namespace win {

// The text for a button, tick box, radio button, group box or menu item.
HRBL_UI_API QString ControlText(const std::string& text);
// The text as it reads on screen: marks dropped, "&&" becoming "&".
HRBL_UI_API QString PlainControlText(const std::string& text);
// A label for the buddy (null: a label of its own).
HRBL_UI_API QLabel* MakeLabel(const std::string& text, QWidget* buddy, QWidget* parent = nullptr);
// A new text for a label made by MakeLabel or any other.
HRBL_UI_API void SetLabelText(QLabel* label, const std::string& text);

} // namespace win
