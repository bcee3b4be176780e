// Dialogs from templates in memory: the standard form (DLGTEMPLATE with its
// DLGITEMTEMPLATE items) and the extended one (DLGTEMPLATEEX, whose second
// word is 0xFFFF). ParseDialogTemplate reads one, every field bounded by
// the template's size; CTemplateDialog builds it as a modeless dialog whose
// controls are widgets: buttons of each kind, group boxes, static texts,
// edits, list boxes, combo boxes and scroll bars; a control of another
// class shows as a framed placeholder with the class name. Positions and
// sizes are dialog units of the template's font.
//
// Threads: GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QFont;
class QWidget;

namespace win {

constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_SHELLFONT = 0x48;

struct DialogItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string className; // "BUTTON" ... "COMBOBOX" for the ordinals, else the name as given
    std::string title;     // text, or "#n" for an ordinal (an icon's resource)
};

struct DialogTemplate {
    bool extended = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string menu, className, title;
    int pointSize = 0;
    std::string face;
    std::vector<DialogItem> items;
};

// False when the template does not fit in `size` bytes or has no sane size.
HRBL_UI_API bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* out);
// Pixels of a dialog unit's four (x) and eight (y) parts in the font.
HRBL_UI_API void DialogBaseUnits(const QFont& font, int* x, int* y);
// The template's controls as widgets of the parent, at their places, each
// with its control id (CDialog::SetDlgCtrlID).
HRBL_UI_API void CreateTemplateControls(QWidget* parent, const DialogTemplate& t, int baseX, int baseY);

class HRBL_UI_API CTemplateDialog : public CDialog {
public:
    CTemplateDialog();
    // A modeless dialog from the template (shown when its style has
    // WS_VISIBLE); FALSE when the template is refused.
    BOOL CreateIndirect(const void* data, std::size_t size, HWND owner = nullptr);
    const DialogTemplate& Template() const { return m_template; }
    // Pixels of dialog units in the template's font.
    int UnitsX(int units) const;
    int UnitsY(int units) const;

protected:
    BOOL OnInitDialog() override;

private:
    DialogTemplate m_template;
    int m_nBaseX = 6, m_nBaseY = 13;
};

} // namespace win
