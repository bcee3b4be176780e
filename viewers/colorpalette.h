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

#include "platform/ui/dialogbar.h"
#include "platform/ui/docview.h"

class QTimer;

namespace viewers {

class CImageView;

inline constexpr win::UINT kColorPaletteTemplateId = 3100;
inline constexpr win::UINT kColorPaletteBarId = 32942;
// Aligned left with a border on its right.
inline constexpr win::DWORD kColorPaletteStyle = 0x1400;

// Dialog template 3100: the labels, the two group boxes and the fields.
const win::DialogTemplate& ColorPaletteTemplate();

class CColorPalette : public win::CDialogBar {
public:
    // The bar in the frame as the frame makes it: template 3100, style
    // 0x1400, id 32942, the text "Colors", docking left or right.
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

protected:
    // The bar goes with its window (the frame's dock).
    void PostNcDestroy() override { delete this; }

private:
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void Idle();
    void Set(int id, const std::string& text);

    win::CMDIChildWnd* m_pFrame = nullptr;
    QTimer* m_pTimer = nullptr;
};

} // namespace viewers
