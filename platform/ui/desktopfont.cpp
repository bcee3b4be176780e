/*
 * Scales a width by the alphabet's measured length in the application's font.
 */
#include "platform/ui/desktopfont.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGuiApplication>

namespace win {

int WidenForDesktopFont(int width) {
    if (!QGuiApplication::instance())
        return width;
    constexpr int kTableAlphabetWidth = 286;
    const int alphabet = QFontMetrics(QGuiApplication::font())
                             .horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // Half the divisor rounds to the nearest: width 100 with an alphabet of 343 gives 34443 / 286
    // = 120.
    return std::max(width, (width * alphabet + kTableAlphabetWidth / 2) / kTableAlphabetWidth);
}

} // namespace win
