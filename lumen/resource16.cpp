/*
 * Shows one resource of a 16-bit executable in a window. DisplayResource copies the resource's
 * bytes out of the file and picks a view by type number: bitmaps go to a popup with its own
 * message loop, the other supported types to a ResourceDialog. The dialog either fills a list box
 * through the List functions or draws an icon or cursor rebuilt by MakePicture. The List functions
 * take their fields through bounded reads, so damaged or cut-off data shows as zeros or a shorter
 * list. The views receive a pointer into DisplayResource's own buffer, so that function stays in
 * the call until the view has closed.
 */
#include "lumen/resource16.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <QDialog>
#include <QVBoxLayout>
#include <QWidget>

#include "lumen/exeviewer.h"
#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/filemapping.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"

using namespace win;

namespace lumen {
namespace {

constexpr int kNameTableList = 3100;

// Bounded reads of the resource data.
struct Data {
    const std::uint8_t* p;
    std::size_t size;
    // Tests at first so that size - at cannot wrap, and never adds at + n, which could. With size
    // 10, four bytes at 8 fail because only 2 remain.
    bool Has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    // A field outside the data reads as 0, in this and the two wider reads, so the callers can
    // format a cut-off record without testing each field.
    unsigned U8(std::size_t at) const { return Has(at, 1) ? p[at] : 0; }
    unsigned U16(std::size_t at) const { return Has(at, 2) ? Word(p, static_cast<unsigned>(at)) : 0; }
    unsigned long U32(std::size_t at) const { return Has(at, 4) ? Dword(p, static_cast<unsigned>(at)) : 0; }
    // A zero-terminated text, cut at the end of the data; `at` moves past it.
    std::string Text(std::size_t& at, std::size_t end) const {
        end = std::min(end, size);
        std::string s;
        while (at < end && p[at])
            s += static_cast<char>(p[at++]);
        if (at < end)
            ++at;
        return s;
    }
};

} // namespace

// Each record is a length word, a type word, a number word and two zero-terminated texts. The
// length covers the whole record, and a length of 0 ends the table.
void ListNameTable(const std::uint8_t* data, std::size_t size, ListingWriter& out) {
    Data d{data, size};
    out.Add("Type#    ID       Resource Type        Resource Name");
    out.Dashes();
    std::size_t at = 0;
    while (d.Has(at, 6)) {
        const unsigned length = d.U16(at);
        if (length == 0)
            break;
        // Keeps both texts inside their own record, so one without a terminator does not run into
        // the next.
        const std::size_t end = std::min(size, at + length);
        const unsigned type = d.U16(at + 2), number = d.U16(at + 4);
        std::size_t text = at + 6;
        std::string typeName = d.Text(text, end);
        std::string name = d.Text(text, end);
        // Without a stored type name the number is looked up: the top bit is dropped and the rest
        // capped at 16, so 0x8003 asks for 3 and 0x8100 for 16.
        if (typeName.empty())
            typeName = NeResourceTypeName(std::min(type & 0x7FFFu, 16u));
        out.Addf("%#04x   %#04x   %-20s %s", type, number, typeName.c_str(), name.c_str());
        // Steps by the stored length, not by where the texts ended, so bytes left after the names
        // are skipped. The length is at least 1 here, so the loop always moves on.
        at += length;
    }
}

namespace {
// Entries of a group that fit in the data, whatever its count says.
unsigned GroupCount(const Data& d) {
    // The count is the third word of a 6-byte header, followed by 14-byte entries. In 40 bytes of
    // data (40 - 6) / 14 leaves room for 2, so a stored count of 5 lists 2.
    const unsigned count = d.U16(4);
    const std::size_t room = d.size >= 6 ? (d.size - 6) / 14 : 0;
    return static_cast<unsigned>(std::min<std::size_t>(count, room));
}
} // namespace

void ListIconGroup(const std::uint8_t* data, std::size_t size, ListingWriter& out) {
    Data d{data, size};
    out.Add("Width  Height  Colors  Planes  Bits/Pel  Size(bytes)  Ordinal");
    out.Dashes();
    for (unsigned i = 0, n = GroupCount(d); i < n; ++i) {
        const std::size_t e = 6 + 14u * i;
        // Width, height and colours are single bytes here; the byte at e + 3 is not listed. The
        // cursor group has the same entry size but stores width and height as words.
        out.Addf(" %-4u    %-4u    %-4u    %-4u    %-4u     %-10lu  %#04x", d.U8(e), d.U8(e + 1), d.U8(e + 2),
                 d.U16(e + 4), d.U16(e + 6), d.U32(e + 8), d.U16(e + 12));
    }
}

void ListCursorGroup(const std::uint8_t* data, std::size_t size, ListingWriter& out) {
    Data d{data, size};
    out.Add("Width  Height  Planes  Bits/Pel  Size(bytes)  Ordinal");
    out.Dashes();
    for (unsigned i = 0, n = GroupCount(d); i < n; ++i) {
        const std::size_t e = 6 + 14u * i;
        // The stored height of a cursor covers its colour picture and its mask stacked together,
        // so 64 is listed as 32.
        out.Addf(" %-4u    %-4u    %-4u    %-4u     %-10lu  %#04x", d.U16(e), d.U16(e + 2) / 2, d.U16(e + 4),
                 d.U16(e + 6), d.U32(e + 8), d.U16(e + 12));
    }
}

void ListAccelerators(const std::uint8_t* data, std::size_t size, ListingWriter& out) {
    Data d{data, size};
    out.Add("Event   ID      Flags");
    out.Dashes();
    // Records are 5 bytes: flags, event word, id word. A shorter remainder is ignored.
    for (std::size_t at = 0; d.Has(at, 5); at += 5) {
        const unsigned flags = d.U8(at);
        char line[64];
        std::snprintf(line, sizeof line, "%#04x  %#04x  (%3u) ", d.U16(at + 1), d.U16(at + 3), flags & 0x7F);
        std::string text = line;
        // Each blank string is as long as the word it replaces, which keeps the flag columns
        // aligned.
        text += (flags & 0x01) ? "VIRTKEY " : "        ";
        text += (flags & 0x10) ? "ALT " : "    ";
        text += (flags & 0x04) ? "SHIFT " : "      ";
        text += (flags & 0x08) ? "CONTROL " : "        ";
        text += (flags & 0x02) ? "NOINVERT " : "         ";
        out.Add(text);
        // The top bit marks the last record. It is tested after the line is added, so that record
        // is listed too.
        if (flags & 0x80)
            break;
    }
}

// One resource holds a block of 16 strings, each a length byte followed by its text, and blocks
// are numbered from 1. Slot 2 of block 3 therefore has ordinal (3 - 1) * 16 + 2 = 34, shown as
// 0x22.
void ListStringTable(const std::uint8_t* data, std::size_t size, unsigned number, ListingWriter& out) {
    Data d{data, size};
    out.Add("Ordinal  String");
    out.Dashes();
    std::size_t at = 0;
    for (unsigned i = 0; i < 16 && at < size; ++i) {
        // at is below size here, so size - at - 1 cannot wrap; a length that reaches past the data
        // is cut to what is left.
        const std::size_t length = std::min<std::size_t>(d.U8(at), size - at - 1);
        std::string text(reinterpret_cast<const char*>(data + at + 1), length);
        at += 1 + length;
        // An empty slot still uses up its ordinal: i advances, only the line is left out.
        if (text.empty())
            continue;
        char head[32];
        std::snprintf(head, sizeof head, "%#04x   ", (number - 1) * 16 + i);
        out.Add(head + text);
    }
}

// Entries vary in length because two names follow the 115 fixed bytes, so each can be found only
// after the one before has been read. The list ends at the stored count or when the fixed part no
// longer fits, whichever comes first.
void ListFontDirectory(const std::uint8_t* data, std::size_t size, ListingWriter& out) {
    Data d{data, size};
    const unsigned count = d.U16(0);
    std::size_t at = 2;
    constexpr std::size_t kFixed = 115; // the font number and its fields before the two names
    for (unsigned font = 0; font < count && d.Has(at, kFixed); ++font) {
        if (font > 0)
            out.Empty(2);
        const std::size_t f = at;
        out.Addf("Font Entry #%u", font + 1);
        out.Dashes();
        std::size_t copyright = f + 8;
        out.Add(d.Text(copyright, f + 68));
        out.Addf("Ordinal: %#04x    Version:  %#04x    Size: %#08lx", d.U16(f), d.U16(f + 2), d.U32(f + 4));
        // The metric fields are packed without padding from here on. For the first entry f is 2,
        // so they start at 70 and the names at 117.
        const std::size_t g = f + 68;
        out.Addf("Type:      %#04x    Points:   %#04x    VertRes:  %#04x    HorzRes:  %#04x", d.U16(g), d.U16(g + 2),
                 d.U16(g + 4), d.U16(g + 6));
        out.Addf("Ascent:    %#04x    IntLead:  %#04x    ExtLead:  %#04x", d.U16(g + 8), d.U16(g + 10), d.U16(g + 12));
        out.Addf("Italic:    %#04x    Underline:%#04x    StrikeOut:%#04x", d.U8(g + 14), d.U8(g + 15), d.U8(g + 16));
        out.Addf("Weight:    %#04x    CharSet:  %#04x    PixWidth: %#04x    PixHeight: %#04x", d.U16(g + 17),
                 d.U8(g + 19), d.U16(g + 20), d.U16(g + 22));
        out.Addf("Pitch:     %#04x    AveWidth: %#04x    MaxWidth: %#04x", d.U8(g + 24), d.U16(g + 25), d.U16(g + 27));
        out.Addf("FirstChar: %#04x    LastChar: %#04x    DefChar:  %#04x    BreakChar: %#04x", d.U8(g + 29),
                 d.U8(g + 30), d.U8(g + 31), d.U8(g + 32));
        out.Addf("WidthBytes:%#04x    Device: %#08lx  Face: %#08lx", d.U16(g + 33), d.U32(g + 35), d.U32(g + 39));
        std::size_t names = f + kFixed;
        // Text moves names past each terminator, so the device name has to be read before the face
        // name, and afterwards names is the start of the next entry.
        std::string device = d.Text(names, size);
        std::string face = d.Text(names, size);
        out.Addf("DeviceName: %s", device.c_str());
        out.Addf("FaceName:   %s", face.c_str());
        at = names;
    }
}

namespace {

// The picture of an icon image at the system size: its colours and mask
// (rows padded to 32 bits, both checked against the data) scaled as
// StretchBlt does, into device bits for CreateIcon or CreateCursor.
HICON MakePicture(const std::uint8_t* image, std::size_t size, bool cursor, int hotX, int hotY) {
    IconImageLayout l;
    if (!CheckIconImage(image, size, &l))
        return nullptr;
    std::vector<std::uint8_t> stored(image, image + size);
    // As an icon resource the picture makes an icon of its own size; its
    // pixels are then scaled to the system size.
    const int cx = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
    const int cy = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
    HICON plain = CreateIconFromResourceEx(stored.data(), static_cast<DWORD>(stored.size()), TRUE, 0x30000, cx, cy,
                                           0);
    if (!plain)
        return nullptr;
    // Drawing the icon over black and over white recovers its two layers. An opaque red pixel is
    // red in both, so its mask bit stays clear; a transparent one is black in the first and white
    // in the second, so its mask bit is set and its XOR colour is 0.
    QImage black = gdi::IconImage(plain, 0x000000);
    QImage white = gdi::IconImage(plain, 0xFFFFFF);
    DestroyIcon(plain);
    // Mask rows are padded to 16 bits, as CreateIcon and CreateCursor expect: 32 pixels take 4
    // bytes, 33 take 6.
    const std::size_t maskStride = static_cast<std::size_t>((cx + 15) / 16 * 2);
    std::vector<BYTE> andBits(maskStride * static_cast<std::size_t>(cy), 0);
    std::vector<BYTE> xorBits;
    // A cursor gets a one-bit colour layer laid out like the mask. An icon gets 32 bits a pixel,
    // which needs no row padding.
    xorBits.assign(cursor ? maskStride * static_cast<std::size_t>(cy) : static_cast<std::size_t>(cx * cy * 4), 0);
    for (int y = 0; y < cy; ++y)
        for (int x = 0; x < cx; ++x) {
            // Over black the pixel shows its XOR colour; a set mask bit
            // changes it over white.
            const QRgb overBlack = black.pixel(x, y) & 0xFFFFFF, overWhite = white.pixel(x, y) & 0xFFFFFF;
            const bool keep = overWhite != overBlack;
            // The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1 of the
            // row.
            if (keep)
                andBits[maskStride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x >> 3)] |=
                    static_cast<BYTE>(0x80 >> (x & 7));
            if (cursor) {
                // A cursor has only black and white, so a colour counts as white from grey level
                // 128 up.
                if (qGray(overBlack) >= 128)
                    xorBits[maskStride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x >> 3)] |=
                        static_cast<BYTE>(0x80 >> (x & 7));
            } else {
                std::uint32_t v = overBlack;
                std::memcpy(&xorBits[static_cast<std::size_t>(y * cx + x) * 4], &v, 4);
            }
        }
    HINSTANCE module = State().module;
    // The hot spot is scaled with the picture: 8 in a 16-pixel image becomes 16 at a system size
    // of 32. The lower limit of 1 on the divisors prevents a division by zero.
    if (cursor)
        return CreateCursor(module, hotX * cx / std::max(l.width, 1), hotY * cy / std::max(l.height, 1), cx, cy,
                            andBits.data(), xorBits.data());
    return CreateIcon(module, cx, cy, 1, 32, andBits.data(), xorBits.data());
}

} // namespace

// The caller owns the returned handle and gets null when the image can't be used; ResourceDialog
// then shows a text in its place.
HICON MakeResourceIcon(const ResourceViewContext& c) {
    return MakePicture(c.data, c.size, false, 0, 0);
}

HCURSOR MakeResourceCursor(const ResourceViewContext& c) {
    // Two 32-bit hot-spot values come before the image.
    if (c.size < 8)
        return nullptr;
    return MakePicture(c.data + 8, c.size - 8, true, static_cast<int>(Dword(c.data, 0)),
                       static_cast<int>(Dword(c.data, 4)));
}

namespace {

// The order matters: the values index kCaptions in OnInitDialog. Icon and Cursor come last because
// they branch off before the lookup and have no caption there.
enum class View { NameTable, IconGroup, CursorGroup, Accelerators, Strings, FontDirectory, Icon, Cursor };

// "NAMETABLE_DLG" and "GRAPHIC_DLG", built in code: a list box with id
// 3100 filling the dialog, or a picture drawn over white and black halves.
class ResourceDialog : public CDialog {
public:
    // The context struct is copied but the resource bytes are not, so the caller's buffer must
    // outlive the dialog.
    ResourceDialog(View view, const ResourceViewContext& context)
        : CDialog(view == View::Icon || view == View::Cursor ? "Viewing Graphic" : "Viewing NAMETABLE"),
          m_view(view), m_context(context) {
        m_bFixedSize = false;
    }
    ~ResourceDialog() override {
        if (m_picture)
            DestroyIcon(m_picture);
    }

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        QDialog* dialog = Dialog();
        if (m_view == View::Icon || m_view == View::Cursor)
            return InitGraphic(dialog);
        static const char* const kCaptions[] = {nullptr, "Viewing Icon Group", "Viewing Cursor Group",
                                                "Viewing Accelerator Table", "Viewing String Table",
                                                "Viewing Font Directory"};
        // The first caption is null, which leaves a name table with the title set in the
        // constructor.
        if (const char* caption = kCaptions[static_cast<int>(m_view)]) {
            m_strTitle = caption;
            dialog->setWindowTitle(QString::fromUtf8(caption));
        }
        dialog->resize(520, 300);
        HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | LBS_USETABSTOPS,
                                    0, 0, 520, 300, m_hWnd,
                                    reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kNameTableList)), nullptr,
                                    nullptr);
        if (!list)
            return FALSE;
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->addWidget(CWnd::FromHandle(list)->GetWidget());
        // The writer keeps track of the longest line while the List function runs, so EndListing,
        // which takes that length, has to come after the switch.
        BeginListing(list, true);
        ListingWriter out(list);
        const std::uint8_t* d = m_context.data;
        const std::size_t n = m_context.size;
        switch (m_view) {
        case View::NameTable: ListNameTable(d, n, out); break;
        case View::IconGroup: ListIconGroup(d, n, out); break;
        case View::CursorGroup: ListCursorGroup(d, n, out); break;
        case View::Accelerators: ListAccelerators(d, n, out); break;
        // Drops the top bit of the id to get the block number: 0x8003 is block 3, whose first
        // string has ordinal 32.
        case View::Strings: ListStringTable(d, n, m_context.entry->id & 0x7FFFu, out); break;
        case View::FontDirectory: ListFontDirectory(d, n, out); break;
        default: break;
        }
        EndListing(list, out.ListMaxLineLength);
        return TRUE;
    }

private:
    BOOL InitGraphic(QDialog* dialog) {
        const bool icon = m_view == View::Icon;
        m_strTitle = icon ? "Viewing Icon" : "Viewing Cursor";
        dialog->setWindowTitle(QString::fromUtf8(m_strTitle.c_str()));
        m_picture = icon ? MakeResourceIcon(m_context) : MakeResourceCursor(m_context);
        // With 32-pixel icons 2 * 32 + 20 is only 84, so the minimum of 250 applies; likewise 62
        // is raised to 100 for the height.
        const int width = std::max(2 * GetSystemMetrics(SM_CXICON) + 20, 250);
        const int height = std::max(GetSystemMetrics(SM_CYICON) + 30, 100);
        dialog->setFixedSize(width, height);
        auto* canvas = new QWidget(dialog);
        canvas->setGeometry(0, 0, width, height);
        CWnd* wnd = new CWnd;
        wnd->Attach(canvas);
        m_canvas.reset(wnd);
        HDC dc = GetDC(wnd->GetSafeHwnd());
        if (m_picture) {
            // The same picture goes on a white and a black half, at x = 10 and, for a width of
            // 250, at 135, so that transparent parts can be told from white or black ones.
            RECT left{0, 0, width / 2, height}, right{width / 2, 0, width, height};
            FillRect(dc, &left, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            FillRect(dc, &right, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            DrawIcon(dc, 10, 10, m_picture);
            DrawIcon(dc, width / 2 + 10, 10, m_picture);
        } else {
            const char* text = icon ? "Icon not created!" : "Cursor not created!";
            TextOutA(dc, 10, 10, text, static_cast<int>(std::strlen(text)));
        }
        ReleaseDC(wnd->GetSafeHwnd(), dc);
        return TRUE;
    }

    View m_view;
    ResourceViewContext m_context;
    HICON m_picture = nullptr;
    // As a member it is released after the destructor's body but before the CDialog base is
    // destroyed.
    std::unique_ptr<CWnd> m_canvas;
};

// "BITMAPPOPUP": shows the bitmap resource (a DIB without a file header)
// at (0, 0) of its client area; closing destroys it.
LRESULT BitmapPopupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The popup's own copy of the bitmap. The window owns it through GWLP_USERDATA: WM_CREATE
// allocates it and WM_DESTROY deletes it.
struct PopupState {
    std::vector<std::uint8_t> dib;
};

LRESULT BitmapPopupProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* context = static_cast<ResourceViewContext*>(cs->lpCreateParams);
        auto* state = new PopupState{std::vector<std::uint8_t>(context->data, context->data + context->size)};
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
        return 0;
    }
    case WM_PAINT: {
        auto* state = reinterpret_cast<PopupState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        gdi::DibInfo info;
        // state is null before WM_CREATE has stored it and after WM_DESTROY has cleared it; the
        // window then paints nothing.
        if (state && gdi::ParseDibHeader(state->dib.data(), state->dib.size(), &info)) {
            // The pixels follow the header and its table: a 40-byte header with 256 four-byte
            // entries puts them at 1064.
            const std::size_t bits = info.headerSize + info.tableBytes;
            if (bits <= state->dib.size())
                StretchDIBits(dc, 0, 0, info.width, info.height, 0, 0, info.width, info.height,
                              state->dib.data() + bits, reinterpret_cast<const BITMAPINFO*>(state->dib.data()),
                              DIB_RGB_COLORS, SRCCOPY);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        delete reinterpret_cast<PopupState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        // Wakes the popup's loop, which waits for messages.
        PostMessage(nullptr, WM_NULL, 0, 0);
        return 0;
    default:
        return DefWindowProc(hwnd, message, 0, 0);
    }
}

// Acts as a modal call: the owner is disabled and messages are handled here until the popup is
// gone. If the window can't be created, it returns before the owner is touched.
void ShowBitmapPopup(HWND owner, ResourceViewContext* context) {
    static const ATOM registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = BitmapPopupProc;
        wc.hInstance = State().module;
        wc.lpszClassName = "BITMAPPOPUP";
        return RegisterClassA(&wc);
    }();
    (void)registered;
    HWND popup = CreateWindowExA(0, "BITMAPPOPUP", "Viewing Bitmap",
                                 WS_POPUPWINDOW | WS_VISIBLE | WS_DLGFRAME | WS_THICKFRAME, 0, 0, 400, 300, owner,
                                 nullptr, State().module, context);
    if (!popup)
        return;
    EnableWindow(owner, FALSE);
    MSG msg;
    while (IsWindow(popup)) {
        const BOOL got = GetMessage(&msg, nullptr, 0, 0);
        // WM_QUIT was meant for the program's outer loop, so it is posted again with its exit code
        // before this loop ends.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0)
            break;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // Each way out of the loop passes here; a return inside it would leave the owner disabled.
    EnableWindow(owner, TRUE);
}

} // namespace

// Returns 1 when the resource was handled and 0 when it was refused or could not be read. Types 4
// and 5 return 1 without opening a window.
int DisplayResource(HWND owner, ExeInfo* info, NeResourceType* type, NeResourceEntry* entry) {
    if (!IsExeInfo(info) || !type || !entry)
        return 0;
    const std::uint8_t* ne = info->neHeader;
    // The value is stored low byte first: 0x0A at 0x3E and 3 at 0x3F give 0x30A, which passes;
    // anything under 0x300 is refused.
    if ((ne[0x3F] << 8 | ne[0x3E]) < 0x300)
        return 0;
    FileMapping file;
    if (!file.Open(info->path))
        return 0;
    // Offset and length are stored in units of 1 << shift: with shift 4, offset 0x120 is byte
    // 0x1200 and length 3 is 48 bytes. A shift of 32 or more is taken as 0, and the 64-bit
    // arithmetic keeps the high bits.
    const unsigned shift = info->resourceShift < 32 ? info->resourceShift : 0;
    const std::uint64_t offset = std::uint64_t(entry->offset) << shift;
    const std::uint64_t size = std::uint64_t(entry->length) << shift;
    // The data is copied, as it was read from the file; a resource reaching
    // past the file's end is a short read.
    const std::uint8_t* bytes = file.At(offset, size);
    if (!bytes)
        return 0;
    std::vector<std::uint8_t> data;
    try {
        // Has to happen before file.Close(), since bytes points into the mapping.
        data.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        ShowErrorMessage(483);
        return 0;
    }
    file.Close();
    // Only numbered types, which have the top bit set, can be shown; a type without it gives 0.
    if (!(type->typeId & 0x8000))
        return 0;
    ResourceViewContext context{info, type, entry, data.size(), data.data()};
    View view;
    switch (type->typeId & 0x7FFF) {
    case 1: view = View::Cursor; break;
    case 2: ShowBitmapPopup(owner, &context); return 1;
    case 3: view = View::Icon; break;
    case 4:
    case 5: return 1;
    case 6: view = View::Strings; break;
    case 7: view = View::FontDirectory; break;
    case 9: view = View::Accelerators; break;
    case 12: view = View::CursorGroup; break;
    case 14: view = View::IconGroup; break;
    case 15: view = View::NameTable; break;
    default: return 0;
    }
    ResourceDialog dialog(view, context);
    return dialog.DoModal(owner) ? 1 : 0;
}

} // namespace lumen
