/*
 * Shows the colour under the mouse, its position and the selection's size in a docked bar, at most
 * one registered for each frame window. A 100 ms timer runs Idle, which finds the frame's first
 * image view and hands it with the cursor position to RefreshAt. While a rubber band is dragged
 * Idle stands back, and the band's rectangle arrives as a message in WindowProc instead. Both ways
 * write the same eight numbered fields, so their text arrays must keep the order of the ids.
 */
#include "viewers/colorpalette.h"

#include <cstdio>
#include <map>

#include <QCursor>
#include <QTimer>

#include "platform/gdi/palette.h"
#include "platform/ui/windowstyles.h"
#include "viewers/imagedoc.h"
#include "viewers/imageview.h"

using namespace win;

namespace viewers {

namespace {

// The bar of each frame that has one.
std::map<CMDIChildWnd*, CColorPalette*>& Bars() {
    static std::map<CMDIChildWnd*, CColorPalette*> bars;
    return bars;
}

constexpr int kColourField = 1410;
constexpr int kFirstField = 5110; // red, green, blue, index, x, width, y, height
const char* const kDots = "...";

std::string Number(long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", v);
    return text;
}

DialogItem Control(const char* cls, DWORD style, int x, int y, int cx, int cy, DWORD id, const char* text) {
    return DialogItem{WS_CHILD | WS_VISIBLE | style, 0, x, y, cx, cy, id, cls, text};
}

} // namespace

const DialogTemplate& ColorPaletteTemplate() {
    static const DialogTemplate t = [] {
        constexpr DWORD kGroupBox = 7;
        constexpr DWORD kStatic = 0xFFFF; // the static controls' id
        DialogTemplate d;
        d.style = WS_CHILD | DS_SETFONT;
        d.cx = 74;
        d.cy = 154;
        d.pointSize = 8;
        d.items.push_back(Control("BUTTON", kGroupBox, 4, 2, 66, 82, kStatic, "Color"));
        d.items.push_back(Control("STATIC", 0, 10, 17, 56, 10, kColourField, kDots));
        const char* colourLabels[] = {"R", "G", "B", "I"};
        // Rows are 13 units apart, at y = 31, 44, 57 and 70, and the value fields get the ids 5110
        // to 5113.
        for (int i = 0; i < 4; ++i) {
            d.items.push_back(Control("STATIC", 0, 10, 31 + 13 * i, 10, 10, kStatic, colourLabels[i]));
            d.items.push_back(Control("STATIC", 0, 24, 31 + 13 * i, 42, 10, DWORD(kFirstField + i), kDots));
        }
        d.items.push_back(Control("BUTTON", kGroupBox, 4, 88, 66, 62, kStatic, "Cursor"));
        // The ids run x, width, y, height while the rows are shown as X, Y, W, H, so each label is
        // paired with its id explicitly.
        const std::pair<const char*, DWORD> cursorFields[] = {{"X", 5114}, {"Y", 5116}, {"W", 5115}, {"H", 5117}};
        for (int i = 0; i < 4; ++i) {
            d.items.push_back(Control("STATIC", 0, 10, 103 + 11 * i, 10, 10, kStatic, cursorFields[i].first));
            d.items.push_back(Control("STATIC", 0, 24, 103 + 11 * i, 42, 10, cursorFields[i].second, kDots));
        }
        return d;
    }();
    return t;
}

// Returns null without a frame window or when the window cannot be made. Once made, the bar is
// deleted by PostNcDestroy, not by the caller. The timer is a child of the bar's widget and the
// connection is bound to that widget, so both end with it.
CColorPalette* CColorPalette::Create(CMDIChildWnd* frame) {
    if (!frame || !frame->Inner())
        return nullptr;
    auto* bar = new CColorPalette;
    bar->m_pFrame = frame;
    if (!bar->CDialogBar::Create(frame->Inner(), ColorPaletteTemplate(), kColorPaletteStyle, kColorPaletteBarId)) {
        delete bar;
        return nullptr;
    }
    bar->SetWindowText("Colors");
    bar->EnableDocking(CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    bar->m_pTimer = new QTimer(bar->GetWidget());
    bar->m_pTimer->setInterval(100);
    QObject::connect(bar->m_pTimer, &QTimer::timeout, bar->GetWidget(), [bar] { bar->Idle(); });
    bar->m_pTimer->start();
    Bars()[frame] = bar;
    return bar;
}

CColorPalette* CColorPalette::FromHandle(HWND bar) { return dynamic_cast<CColorPalette*>(CWnd::FromHandle(bar)); }

CColorPalette* CColorPalette::OfFrame(CMDIChildWnd* frame) {
    auto it = Bars().find(frame);
    return it == Bars().end() ? nullptr : it->second;
}

// Searches by bar and not by frame, so a bar that was never registered, or whose entry a newer bar
// has taken over, removes nothing.
CColorPalette::~CColorPalette() {
    for (auto it = Bars().begin(); it != Bars().end(); ++it)
        if (it->second == this) {
            Bars().erase(it);
            break;
        }
}

bool CColorPalette::IsShown() const { return IsVisible() != FALSE; }

void CColorPalette::Show(bool shown) { ShowBar(shown ? TRUE : FALSE); }

void CColorPalette::Set(int id, const std::string& text) { SetDlgItemText(id, text); }

std::string CColorPalette::FieldText(int id) const { return GetDlgItemText(id); }

// A hidden bar does no work. The loop leaves view null when no window of the frame is an image
// view, and the fields then fall back to dots.
void CColorPalette::Idle() {
    if (!IsShown() || !m_pFrame)
        return;
    CImageView* view = nullptr;
    for (HWND h : m_pFrame->Views())
        if ((view = CImageView::FromHandle(h)))
            break;
    if (!view || !view->GetWidget()) {
        RefreshAt(nullptr, nullptr);
        return;
    }
    // While the band is dragged its own reports fill the fields.
    if (view->IsTracking())
        return;
    const QPoint at = view->GetWidget()->mapFromGlobal(QCursor::pos());
    const POINT client{at.x(), at.y()};
    RefreshAt(view, &client);
}

void CColorPalette::RefreshAt(CImageView* view, const POINT* client) {
    // Starting from dots means that a value which cannot be found needs no branch of its own.
    std::string texts[8] = {kDots, kDots, kDots, kDots, kDots, kDots, kDots, kDots}; // r g b i x w y h
    if (view) {
        COLORREF colour = 0;
        POINT at{};
        if (client && view->ColourUnder(*client, &colour, &at)) {
            const CDibImage* picture = view->GetDocument() ? &view->GetDocument()->Image : nullptr;
            // Only pictures of up to 8 bits have an index to show.
            if (picture && picture->BitCount <= 8 && picture->Palette)
                texts[3] = Number(long(GetNearestPaletteIndex(picture->Palette, colour)));
            static const char digits[] = "0123456789ABCDEF";
            char html[8] = "#";
            // A COLORREF keeps red in its low byte: 0x336699 gives the bytes 0x99, 0x66, 0x33, so
            // the text is #996633 and the fields read 153, 102 and 51.
            const unsigned bytes[3] = {colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF};
            for (int i = 0; i < 3; ++i) {
                html[1 + 2 * i] = digits[bytes[i] >> 4];
                html[2 + 2 * i] = digits[bytes[i] & 15];
            }
            html[7] = 0;
            Set(kColourField, html);
            for (int i = 0; i < 3; ++i)
                texts[i] = Number(long(bytes[i]));
            texts[4] = Number(at.x);
            texts[6] = Number(at.y);
        }
        // The selection's size does not depend on the cursor, so it is shown even when no colour
        // was found.
        if (const CImageDoc* doc = view->GetDocument(); doc && doc->Image.Area) {
            const RECT r = doc->Image.Area->BoundingRect();
            texts[5] = Number(r.right - r.left);
            texts[7] = Number(r.bottom - r.top);
        }
    }
    for (int i = 0; i < 8; ++i)
        Set(kFirstField + i, texts[i]);
}

LRESULT CColorPalette::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // wParam carries a pointer to the band's rectangle, or null when there is none to show. The
    // sender must keep the rectangle alive during the call; only its numbers are kept, as text.
    if (message == WM_TRACKINFO_SELRECT) {
        if (const auto* r = reinterpret_cast<const RECT*>(wParam)) {
            const std::string texts[8] = {kDots, kDots, kDots, kDots, Number(r->left), Number(r->right - r->left),
                                          Number(r->top), Number(r->bottom - r->top)};
            for (int i = 0; i < 8; ++i)
                Set(kFirstField + i, texts[i]);
            return 1;
        }
        for (int i = 0; i < 8; ++i)
            Set(kFirstField + i, kDots);
        return 0;
    }
    return CDialogBar::WindowProc(message, wParam, lParam);
}

} // namespace viewers
