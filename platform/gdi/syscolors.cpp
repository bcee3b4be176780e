// GetSysColor over the application palette (QGuiApplication::palette); the
// scroll-bar tone has no palette role and takes the palette's light middle.
#include "platform/gdi/syscolors.h"

#include <QGuiApplication>
#include <QPalette>

namespace win {
namespace {

// Answers a Windows colour index with a role of the Qt palette, converted to a COLORREF with red
// in the low byte.
COLORREF FromQColor(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

} // namespace

COLORREF GetSysColor(int index) {
    // Without an application object a default-constructed palette serves instead. It is fetched
    // anew on each call, so a changed desktop palette shows at the next one.
    QPalette palette = QGuiApplication::instance() ? QGuiApplication::palette() : QPalette();
    switch (index) {
    case COLOR_SCROLLBAR: return FromQColor(palette.color(QPalette::Midlight));
    case COLOR_MENU: return FromQColor(palette.color(QPalette::Window));
    case COLOR_WINDOW: return FromQColor(palette.color(QPalette::Base));
    case COLOR_WINDOWTEXT: return FromQColor(palette.color(QPalette::Text));
    case COLOR_HIGHLIGHT: return FromQColor(palette.color(QPalette::Highlight));
    case COLOR_HIGHLIGHTTEXT: return FromQColor(palette.color(QPalette::HighlightedText));
    case COLOR_BTNFACE: return FromQColor(palette.color(QPalette::Button));
    case COLOR_BTNSHADOW: return FromQColor(palette.color(QPalette::Dark));
    case COLOR_INFOTEXT: return FromQColor(palette.color(QPalette::ToolTipText));
    case COLOR_INFOBK: return FromQColor(palette.color(QPalette::ToolTipBase));
    // Callers cannot tell an unknown index from a role that is really black.
    default: return 0;
    }
}

} // namespace win
