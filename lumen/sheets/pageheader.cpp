// The page header, placed by our text metrics.
#include "lumen/sheets/pageheader.h"

#include <cstdio>
#include <string>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/localtime.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/syscolors.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

enum class Align { Left, Centre, Right };

void DrawInBand(win::HDC dc, const win::RECT& band, const std::string& text, Align align) {
    win::SIZE size{};
    win::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    int x = band.left;
    if (align == Align::Centre)
        x = (band.left + band.right - size.cx) / 2;
    else if (align == Align::Right)
        x = band.right - size.cx;
    const int y = band.top + (band.bottom - band.top - size.cy) / 2;
    win::TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// The name after the last separator; the whole path without one.
std::string NamePart(const char* path) {
    std::string p = path ? path : "";
    std::size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

win::RECT PrintPageHeaderBand(win::HDC dc) {
    const int lx = win::GetDeviceCaps(dc, win::LOGPIXELSX);
    const int ly = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    const int hr = win::GetDeviceCaps(dc, win::HORZRES);
    win::RECT band;
    band.left = lx / 2;
    band.right = band.left + hr - lx;
    band.bottom = ly / 2;
    band.top = band.bottom - ly / 4;
    return band;
}

win::RECT PrintPageFooterBand(win::HDC dc) {
    const int ly = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    win::RECT band = PrintPageHeaderBand(dc);
    band.top = win::GetDeviceCaps(dc, win::VERTRES) - ly / 2;
    band.bottom = band.top + ly / 4;
    return band;
}

namespace {

// Black texts at the left, centre and right of the band (empty ones are
// left out), then a rule at y `ruleY`; the DC's colour, mode and pen
// come back as they were.
void DrawBand(win::HDC dc, const win::RECT& band, const std::string& left, const std::string& centre, int page,
              int ruleY) {
    const win::COLORREF oldColour = win::SetTextColor(dc, win::RGB(0, 0, 0));
    const int oldMode = win::SetBkMode(dc, win::TRANSPARENT);
    DrawInBand(dc, band, left, Align::Left);
    if (!centre.empty())
        DrawInBand(dc, band, centre, Align::Centre);
    char number[64];
    std::snprintf(number, sizeof number, GetResString(22), page);
    DrawInBand(dc, band, number, Align::Right);
    win::SetTextColor(dc, oldColour);
    win::SetBkMode(dc, oldMode);
    win::HGDIOBJ oldPen = win::SelectObject(dc, win::GetStockObject(win::BLACK_PEN));
    win::MoveToEx(dc, band.left, ruleY, nullptr);
    win::LineTo(dc, band.right, ruleY);
    win::SelectObject(dc, oldPen);
}

} // namespace

void DrawPrintPageFooter(win::HDC dc, const char* text, int page) {
    if (!dc)
        return;
    const win::RECT band = PrintPageFooterBand(dc);
    DrawBand(dc, band, text ? text : "", std::string(), page, band.top);
}

void DrawPrintPageHeader(win::HDC dc, int page) {
    if (!dc)
        return;
    ViewerContext* ctx = State().context;
    char date[41] = "";
    win::GetDateFormat(State().userLocaleId, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG, nullptr, nullptr,
                       date, sizeof date);
    const win::RECT band = PrintPageHeaderBand(dc);
    DrawBand(dc, band, std::string(GetResString(56)) + date,
             std::string(GetResString(53)) + NamePart(ctx ? ctx->DocumentPath : ""), page, band.bottom);
}

} // namespace lumen
