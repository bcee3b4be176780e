// The hex view: drawing, caret and selection, the edit model, the clipboard
// and printing. Offsets are 32 bits like the document's size; a selection
// end may be one past the last byte (ends are exclusive once ordered).
#include "viewers/hexview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QCoreApplication>
#include <QPrinter>
#include <QProgressDialog>
#include <QWheelEvent>
#include <QWidget>

#include "core/appfolders.h"
#include "core/docframes.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/textutil.h"
#include "editors/services.h"
#include "filemanager/viewoptions.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/resources.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/syscolors.h"
#include "platform/ui/capture.h"
#include "platform/ui/caret.h"
#include "platform/ui/printdlg.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowdc.h"
#include "viewers/hexdoc.h"
#include "viewers/hexstrings.h"

namespace {

// Its 81 characters match a full line of PrintLine: 12 for the offset and gap, 32 hex digits, 14
// single spaces, 3 for the middle separator, 4 spaces and 16 characters. PrintOn measures it to
// centre the lines, so a change to PrintLine's layout must change this and kPrintColumns too.
constexpr char kPrintRuler[] = "---------1---------2---------3---------4---------5---------6---------7---------8-";
constexpr int kPrintColumns = 81;

// Plain ASCII from the space to the tilde; 0x7F and the bytes above it count as unprintable, so
// drawing, copying and printing show a dot for them.
bool Printable(std::uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F;
}

win::UINT BinaryDataFormat() {
    return win::RegisterClipboardFormat(kBinaryDataFormat);
}

// The view's accelerators: the entries of table 128 that the view serves.
void RegisterHexAccelerators() {
    static const bool registered = [] {
        win::RegisterAcceleratorTable(win::GetModuleHandle(nullptr), kHexAcceleratorTable,
                                      {{win::FVIRTKEY, win::VK_DELETE, kHexEditClear},
                                       {win::FVIRTKEY | win::FCONTROL, win::VK_INSERT, kHexEditCopy},
                                       {win::FVIRTKEY | win::FSHIFT, win::VK_INSERT, kHexEditPaste},
                                       {win::FVIRTKEY | win::FCONTROL, 'P', kHexFilePrint}});
        return true;
    }();
    (void)registered;
}

std::string WithSeparators(std::uint64_t value, win::UINT suffix) {
    std::string text = std::to_string(value);
    InsertThousandsSeparators(text);
    return text + HexText(suffix);
}

// The client widget: Qt's events become the view's handlers.
class HexClient : public QWidget {
public:
    explicit HexClient(QWidget* parent) : QWidget(parent) {
        setObjectName("hex-view");
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_InputMethodEnabled, false);
    }
    // Null until Create has attached the view, and again once the view is destroyed; the handlers
    // test it, as Qt can still send events to the widget then.
    CHexView* m_pView = nullptr;

protected:
    bool event(QEvent* event) override {
        // The view's keys come before the frame's shortcuts, as its
        // accelerators are translated first.
        if (event->type() == QEvent::ShortcutOverride && m_pView) {
            auto* key = static_cast<QKeyEvent*>(event);
            const win::BYTE state = win::KeyStateFromQt(static_cast<int>(key->modifiers()));
            const int k = key->key();
            const bool ctrlKey = k == Qt::Key_C || k == Qt::Key_X || k == Qt::Key_V || k == Qt::Key_P ||
                                 k == Qt::Key_Home || k == Qt::Key_End;
            const win::UINT vk = win::VirtualKeyFromQt(k);
            const bool moveOrEdit = (vk >= win::VK_PRIOR && vk <= win::VK_DOWN) || vk == win::VK_INSERT ||
                                    vk == win::VK_DELETE || vk == win::VK_BACK || vk == win::VK_TAB;
            // Shift still counts as plain, since it extends the selection with the movement keys
            // and types capitals.
            const bool plain = !(state & (win::FCONTROL | win::FALT));
            if ((plain && (moveOrEdit || !key->text().isEmpty())) || (state == win::FCONTROL && ctrlKey) ||
                ((state & win::FCONTROL) && k == Qt::Key_Insert)) {
                // Accepting a ShortcutOverride makes Qt deliver the key as a normal key press
                // instead of matching it against shortcuts.
                event->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_pView)
            m_pView->OnPaint(painter);
    }
    // Keeps Tab from moving the focus, so that it reaches keyPressEvent and switches between the
    // hex and text columns.
    bool focusNextPrevChild(bool) override { return false; }
    void focusOutEvent(QFocusEvent* event) override {
        if (m_pView)
            m_pView->OnKillFocus();
        QWidget::focusOutEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (m_pView && event->button() == Qt::LeftButton)
            m_pView->OnLButtonDown(win::KeyStateFromQt(static_cast<int>(event->modifiers())),
                                   win::POINT{event->position().toPoint().x(), event->position().toPoint().y()});
    }
    // A double click does nothing more than its first click did.
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_pView && (event->buttons() & Qt::LeftButton))
            m_pView->OnMouseMove(win::POINT{event->position().toPoint().x(), event->position().toPoint().y()});
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_pView && event->button() == Qt::LeftButton)
            m_pView->OnLButtonUp();
    }
    void wheelEvent(QWheelEvent* event) override {
        if (!m_pView)
            return;
        // angleDelta counts 120 for a usual wheel notch, which gives 120 / 40 = 3 lines.
        const int steps = event->angleDelta().y() / 40;
        for (int i = 0; i < std::abs(steps); ++i)
            m_pView->OnVScroll(steps > 0 ? win::SB_LINEUP : win::SB_LINEDOWN, 0);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!m_pView)
            return;
        if (event->reason() == QContextMenuEvent::Keyboard)
            m_pView->OnContextMenu(win::POINT{-1, -1});
        else
            m_pView->OnContextMenu(win::POINT{event->globalPos().x(), event->globalPos().y()});
    }
    // One key press can pass three stages: an accelerator, which ends the handling; then
    // OnKeyDown; then OnChar with the characters it types. Tab and Backspace go through both of
    // the last two, so a key must be acted on in just one of them.
    void keyPressEvent(QKeyEvent* event) override {
        if (!m_pView)
            return;
        const int key = event->key();
        const win::BYTE state = win::KeyStateFromQt(static_cast<int>(event->modifiers()));
        const win::UINT virtualKey = win::VirtualKeyFromQt(key);
        if (virtualKey && m_pView->PreTranslateKey(virtualKey, state))
            return;
        if (virtualKey)
            m_pView->OnKeyDown(virtualKey, state);
        // The characters the key types, as the system makes them from the key.
        if (state & win::FALT)
            return;
        if (state & win::FCONTROL) {
            // Ctrl with a letter becomes its control code: Ctrl+C is 3, Ctrl+V is 22 (0x16) and
            // Ctrl+X is 24 (0x18), the values OnChar tests for.
            if (key >= Qt::Key_A && key <= Qt::Key_Z)
                m_pView->OnChar(static_cast<win::UINT>(key - Qt::Key_A + 1));
            return;
        }
        switch (key) {
        case Qt::Key_Backspace: m_pView->OnChar(0x08); return;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: m_pView->OnChar(0x09); return;
        case Qt::Key_Return:
        case Qt::Key_Enter: m_pView->OnChar(0x0D); return;
        case Qt::Key_Escape: m_pView->OnChar(0x1B); return;
        default: break;
        }
        const std::string typed = win::Utf8ToAnsi(event->text().toStdString());
        for (char c : typed)
            if (static_cast<unsigned char>(c) >= 0x20)
                m_pView->OnChar(static_cast<unsigned char>(c));
    }
};

} // namespace

// ---- making

CHexView* CHexView::Create(win::CMDIChildWnd* frame, CBriskBHexDoc* document) {
    if (!frame || !frame->Inner() || !document)
        return nullptr;
    RegisterHexStrings();
    RegisterHexAccelerators();
    // Order matters here: the widget learns of the view only after Attach has succeeded, and the
    // font is chosen before OnInitialUpdate asks for the first drawing. When Attach fails, view
    // and widget are both deleted and the caller gets null.
    auto* client = new HexClient(frame->Inner());
    auto* view = new CHexView;
    view->m_pDocument = document;
    view->m_pFrame = dynamic_cast<CDocFrame*>(frame);
    view->m_bReadOnly = g_optViewReadOnly;
    if (!view->Attach(client, win::WindowKind::MessageOnly)) {
        delete view;
        delete client;
        return nullptr;
    }
    client->m_pView = view;
    view->m_pClient = client;
    QWidget* holder = win::CreateScrollBarHolder(view->m_hWnd, win::WS_HSCROLL | win::WS_VSCROLL, frame->Inner());
    frame->SetCentralWidget(holder);
    view->m_hAccel = win::LoadAcceleratorsA(win::GetModuleHandle(nullptr), kHexAcceleratorTable);
    // The first font is the editors' shared one; the size steps make Courier New.
    win::LOGFONTA font = Editors().GetEditorFont();
    if (font.lfFaceName[0] && font.lfHeight != 0)
        view->m_hFont = win::CreateFontIndirectA(&font);
    if (!view->m_hFont)
        view->MakeViewFont();
    frame->AddView(view->m_hWnd);
    view->OnInitialUpdate();
    return view;
}

// The cast gives null for a window that is not a hex view; the document's UpdateAllViews relies on
// that to skip such views.
CHexView* CHexView::FromHandle(win::HWND view) {
    return dynamic_cast<CHexView*>(win::CWnd::FromHandle(view));
}

// The caret and the mouse capture are shared between windows, so they are given up only if this
// window holds them. The widget may outlive the view, so its back pointer is cleared to keep later
// events from a deleted object.
CHexView::~CHexView() {
    if (m_bHasCaret && win::GetCaretWindow() == m_hWnd)
        win::DestroyCaret();
    if (win::GetCapture() == m_hWnd)
        win::ReleaseCapture();
    if (auto* client = dynamic_cast<HexClient*>(m_pClient.data()))
        client->m_pView = nullptr;
    if (m_hFont)
        win::DeleteObject(m_hFont);
    if (m_hPaintBitmap)
        win::DeleteObject(static_cast<win::HGDIOBJ>(m_hPaintBitmap));
}

void CHexView::OnInitialUpdate() {
    m_strTitle = m_pDocument ? m_pDocument->GetPathName() : std::string();
    m_bMetricsStale = 1;
    UpdateStatus();
    Redraw();
}

// Called after the document has read a new version of the file, which may be shorter. The caret
// goes to the last byte if its offset is gone, and the view to the top if the first row shown is
// gone.
void CHexView::OnDocumentChanged() {
    const std::uint32_t size = Size();
    if (m_nCaretOffset >= size)
        m_nCaretOffset = size ? size - 1 : 0;
    if (m_nTopOffset >= size)
        m_nTopOffset = 0;
    ClearSelection();
    m_bMetricsStale = 1;
    UpdateStatus();
    // repaint draws at once, where Redraw would only queue it: for a visible view OnPaint has then
    // recalculated the stale metrics before PlaceCaret uses them.
    if (QWidget* widget = GetWidget())
        widget->repaint();
    PlaceCaret();
}

std::uint32_t CHexView::Size() const {
    return m_pDocument ? m_pDocument->m_nSize : 0;
}

void CHexView::Redraw() {
    if (QWidget* widget = GetWidget())
        widget->update();
}

void CHexView::MakeViewFont() {
    if (m_hFont)
        win::DeleteObject(m_hFont);
    win::HDC screen = win::CreateCompatibleDC(nullptr);
    const int dpi = win::GetDeviceCaps(screen, win::LOGPIXELSY);
    win::DeleteDC(screen);
    win::LOGFONTA font{};
    // Points to pixels: size 12 at 96 dpi gives -(96 * 12 / 72) = -16. The minus sign asks for the
    // height of the characters rather than of the whole cell.
    font.lfHeight = -(dpi * m_nFontSize / 72);
    font.lfWeight = 400;
    font.lfPitchAndFamily = 0x31; // fixed pitch, modern
    const std::string face = HexText(kHexFontFaceText);
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face.c_str());
    m_hFont = win::CreateFontIndirectA(&font);
    m_bMetricsStale = 1;
}

// ---- metrics and scroll bars

void CHexView::RecalcMetrics(win::HDC dc) {
    win::SIZE zero{};
    win::GetTextExtentPoint32A(dc, "0", 1, &zero);
    // One digit stands for all characters, so the layout rests on a fixed-pitch font. The minimum
    // of 1 keeps the divisions below valid if the measurement fails.
    m_nCharWidth = std::max<int>(1, zero.cx);
    m_nLineHeight = std::max<int>(1, zero.cy);
    // Offsets take eight or four digits and one column of gap; the 16 bytes take three columns
    // each, two digits and a space. With 8-pixel characters and long offsets the hex column starts
    // at 72 and the text at 72 + 384 = 456.
    m_nHexX = m_bShowOffsets ? m_nCharWidth * (m_bLongOffsets ? 9 : 5) : 0;
    m_nTextX = m_nHexX + (m_bShowHex ? 16 * 3 * m_nCharWidth : 0);
    win::RECT client{};
    win::GetClientRect(m_hWnd, &client);
    m_nLinesPerPage = (client.bottom - client.top) / m_nLineHeight;
    m_nVisibleChars = std::max(1, static_cast<int>((client.right - client.left) / m_nCharWidth));
    const std::uint32_t size = Size();
    m_bShortDocument = 0;
    // An empty document ends with m_nLinesPerPage 0, which is why other methods take at least 1
    // for a page.
    if (static_cast<std::uint64_t>(size) < static_cast<std::uint64_t>(m_nLinesPerPage) * 16) {
        m_nLinesPerPage = static_cast<int>((static_cast<std::uint64_t>(size) + 8) / 16);
        if (size % 16) {
            ++m_nLinesPerPage;
            m_bShortDocument = 1;
        }
    }
    m_bMetricsStale = 0;
    SetScrollBars();
}

void CHexView::SetScrollBars() {
    const std::uint32_t size = Size();
    // The vertical bar counts rows of 16 bytes, the horizontal one characters. SIF_DISABLENOSCROLL
    // greys the vertical bar instead of hiding it when there is nothing to scroll, so the client
    // width does not jump.
    win::SCROLLINFO v{sizeof(win::SCROLLINFO), win::SIF_ALL | win::SIF_DISABLENOSCROLL, 0,
                      static_cast<int>(size / 16) - 1, static_cast<win::UINT>(std::max(0, m_nLinesPerPage)),
                      static_cast<int>(m_nTopOffset / 16), 0};
    win::SetScrollInfo(m_hWnd, win::SB_VERT, &v, win::TRUE);
    win::SCROLLINFO h{sizeof(win::SCROLLINFO), win::SIF_ALL, 0, m_nLineWidth,
                      static_cast<win::UINT>(m_nVisibleChars), m_nHScroll, 0};
    win::SetScrollInfo(m_hWnd, win::SB_HORZ, &h, win::TRUE);
}

// ---- painting

void CHexView::OnPaint(QPainter& painter) {
    win::RECT client{};
    win::GetClientRect(m_hWnd, &client);
    const int width = std::max<int>(1, client.right), height = std::max<int>(1, client.bottom);
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::BITMAP existing{};
    // The bitmap is kept between paints and made anew when the client size has changed. The
    // picture is finished in it before the widget copies it, which avoids flicker.
    if (m_hPaintBitmap && (!win::GetObjectA(m_hPaintBitmap, sizeof existing, &existing) ||
                           existing.bmWidth != width || existing.bmHeight != height)) {
        win::DeleteObject(static_cast<win::HGDIOBJ>(m_hPaintBitmap));
        m_hPaintBitmap = nullptr;
    }
    if (!m_hPaintBitmap)
        m_hPaintBitmap = win::CreateCompatibleBitmap(dc, width, height);
    win::HGDIOBJ oldBitmap = win::SelectObject(dc, m_hPaintBitmap);
    win::HGDIOBJ oldFont = win::SelectObject(dc, m_hFont);
    if (m_bMetricsStale)
        RecalcMetrics(dc);
    win::RECT all{0, 0, width, height};
    win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
    win::SetBkMode(dc, win::OPAQUE);
    const std::uint32_t size = Size();
    // 64 bits wide, so that adding 16 near the 4 GB end passes size instead of wrapping to zero
    // and going on.
    std::uint64_t offset = m_nTopOffset;
    // Only rows that fit whole are drawn: with a height of 100 and rows of 16 pixels, row 5 ends
    // at 96 and is drawn, while row 6 would end at 112 and is not.
    for (int line = 0; offset < size && (line + 1) * m_nLineHeight <= height; ++line, offset += 16)
        DrawLine(dc, line, static_cast<std::uint32_t>(offset));
    win::SelectObject(dc, oldFont);
    win::SelectObject(dc, oldBitmap);
    win::DeleteDC(dc);
    painter.drawImage(0, 0, win::gdi::BitmapImage(m_hPaintBitmap));
}

void CHexView::DrawLine(win::HDC dc, int line, std::uint32_t offset) {
    const std::uint8_t* data = m_pDocument->m_pData;
    const std::uint32_t count = std::min<std::uint32_t>(16, Size() - offset);
    const int y = line * m_nLineHeight;
    const int shift = m_nHScroll * m_nCharWidth;
    const win::COLORREF text = win::GetSysColor(win::COLOR_WINDOWTEXT), back = win::GetSysColor(win::COLOR_WINDOW);
    const win::COLORREF selText = win::GetSysColor(win::COLOR_HIGHLIGHTTEXT);
    const win::COLORREF selBack = win::GetSysColor(win::COLOR_HIGHLIGHT);
    win::SetTextColor(dc, text);
    win::SetBkColor(dc, back);
    if (m_bShowOffsets) {
        char number[16];
        std::snprintf(number, sizeof number, m_bLongOffsets ? "%08X" : "%04X", offset);
        win::TextOutA(dc, m_nOffsetX - shift, y, number, static_cast<int>(std::strlen(number)));
    }
    // Without a selection both stay -1, so the test offset + k < hi fails for every byte.
    std::int64_t lo = -1, hi = -1;
    if (HasSelection()) {
        lo = std::min(m_nSelStart, m_nSelEnd);
        hi = std::max(m_nSelStart, m_nSelEnd);
    }
    // m_nCaretPart names the column that has the caret: 0 the offsets, 1 the text, 2 and 3 the
    // high and the low digit of a hex byte. The selection is highlighted in that column alone, and
    // with part 0 in neither.
    const bool hexSelected = m_nCaretPart >= 2, textSelected = m_nCaretPart == 1;
    // Runs of selected and plain bytes, drawn in their colours.
    auto drawColumn = [&](int x, int cellChars, bool selectable, auto cell) {
        std::uint32_t k = 0;
        while (k < 16) {
            // The first cell fixes the colour and the inner loop gathers its like. With bytes 4 to
            // 7 selected, a row makes three calls: cells 0 to 3, 4 to 7 and 8 to 15. Testing k <
            // count keeps the empty cells after the last byte plain.
            const bool selected = selectable && k < count && offset + k >= lo && offset + k < hi;
            std::string run;
            std::uint32_t start = k;
            while (k < 16) {
                const bool s = selectable && k < count && offset + k >= lo && offset + k < hi;
                if (s != selected)
                    break;
                run += cell(k);
                ++k;
            }
            win::SetTextColor(dc, selected ? selText : text);
            win::SetBkColor(dc, selected ? selBack : back);
            win::TextOutA(dc, x + static_cast<int>(start) * cellChars * m_nCharWidth - shift, y, run.data(),
                          static_cast<int>(run.size()));
        }
    };
    if (m_bShowHex) {
        drawColumn(m_nHexX, 3, hexSelected, [&](std::uint32_t k) {
            if (k >= count)
                return std::string("   ");
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", data[offset + k]);
            return std::string(pair);
        });
    }
    if (m_bShowText) {
        drawColumn(m_nTextX, 1, textSelected, [&](std::uint32_t k) {
            if (k >= count)
                return std::string();
            const std::uint8_t byte = data[offset + k];
            return std::string(1, Printable(byte) ? static_cast<char>(byte) : '.');
        });
    }
}

// ---- caret

void CHexView::UpdateCaret() {
    if (!m_bHasCaret)
        return;
    // A caret's size is fixed when it is made, and here it depends on the part: in the offsets
    // column it is as wide as the whole number, elsewhere one character. A change of part
    // therefore needs a new caret, which starts hidden.
    win::DestroyCaret();
    const int width = m_nCaretPart == 0 ? m_nCharWidth * (m_bLongOffsets ? 8 : 4) : m_nCharWidth;
    win::CreateCaret(m_hWnd, nullptr, std::max(1, width), std::max(1, m_nLineHeight));
    m_bCaretShown = false;
    PlaceCaret();
}

void CHexView::PlaceCaret() {
    if (m_nCharWidth == 0)
        return;
    const std::int64_t relative = static_cast<std::int64_t>(m_nCaretOffset) - m_nTopOffset;
    // Rounds down, where plain division would round towards zero: a caret 1 byte above the top
    // gives -1 - 0 / 16 = -1, and 17 bytes above gives -1 - 16 / 16 = -2. With -1 / 16 = 0 it
    // would land on the first row.
    const std::int64_t line = relative >= 0 ? relative / 16 : -1 - (-relative - 1) / 16;
    const int column = static_cast<int>(m_nCaretOffset % 16);
    int x = 0;
    switch (m_nCaretPart) {
    case 1: x = column * m_nCharWidth + m_nTextX; break;
    case 2: x = column * 3 * m_nCharWidth + m_nHexX; break;
    case 3: x = (column * 3 + 1) * m_nCharWidth + m_nHexX; break;
    default: x = 0; break;
    }
    m_nCaretX = x - m_nHScroll * m_nCharWidth;
    // Clamped before the cut to int, as a line number near the end of a 4 GB file times the row
    // height would overflow. A caret above the window counts as row -1.
    m_nCaretY = static_cast<int>(std::clamp<std::int64_t>(line, -1, 1 << 20)) * m_nLineHeight;
    if (!m_bHasCaret || win::GetCaretWindow() != m_hWnd)
        return;
    win::RECT client{};
    win::GetClientRect(m_hWnd, &client);
    const bool inside = line >= 0 && m_nCaretX >= 0 && m_nCaretX < client.right && m_nCaretY >= 0 &&
                        m_nCaretY < client.bottom;
    const bool want = inside && !HasSelection();
    win::SetCaretPos(m_nCaretX, m_nCaretY);
    // ShowCaret and HideCaret calls add up in the system, so they are made only when the state
    // changes; m_bCaretShown remembers it.
    if (want && !m_bCaretShown)
        win::ShowCaret(m_hWnd);
    else if (!want && m_bCaretShown)
        win::HideCaret(m_hWnd);
    m_bCaretShown = want;
}

void CHexView::OnSetFocus() {
    m_bHasCaret = true;
    // The caret's size comes from the metrics, so stale ones are worked out here without waiting
    // for a paint. OnKeyDown and OnLButtonDown call this method for the same purpose.
    if (m_bMetricsStale)
        if (win::HDC dc = win::CreateCompatibleDC(nullptr)) {
            win::HGDIOBJ old = win::SelectObject(dc, m_hFont);
            RecalcMetrics(dc);
            win::SelectObject(dc, old);
            win::DeleteDC(dc);
        }
    const int width = m_nCaretPart == 0 ? m_nCharWidth * (m_bLongOffsets ? 8 : 4) : m_nCharWidth;
    win::CreateCaret(m_hWnd, nullptr, std::max(1, width), std::max(1, m_nLineHeight));
    m_bCaretShown = false; // a new caret starts hidden
    PlaceCaret();
}

void CHexView::OnKillFocus() {
    if (m_bHasCaret && win::GetCaretWindow() == m_hWnd)
        win::DestroyCaret();
    m_bHasCaret = false;
}

void CHexView::ShowOffsetStatus() {
    char text[64];
    std::snprintf(text, sizeof text, HexText(kHexOffsetText).c_str(), m_nCaretOffset);
    SetStatusText(1, text);
}

void CHexView::UpdateStatus() {
    const std::uint32_t size = Size();
    SetStatusText(0, WithSeparators(size, kHexBytesText));
    // A last row that is not full counts as a line: 17 bytes give (17 + 15) / 16 = 2.
    SetStatusText(1, WithSeparators((static_cast<std::uint64_t>(size) + 15) / 16, kHexLinesText));
}

void CHexView::SetStatusText(int pane, const std::string& text) {
    m_strStatus[pane & 1] = text;
    QWidget* bar = m_pFrame ? m_pFrame->EditorStatusBar() : nullptr;
    if (!bar)
        return;
    const QList<QLabel*> labels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (pane < labels.size())
        labels[pane]->setText(QString::fromStdString(win::AnsiToUtf8(text)));
}

// ---- selection and moves

void CHexView::OrderSelection() {
    // While a selection grows, m_nSelStart is the fixed end and may lie after m_nSelEnd. The edit
    // commands call this first, because they take the start and the length from the pair.
    if (HasSelection() && m_nSelStart > m_nSelEnd)
        std::swap(m_nSelStart, m_nSelEnd);
}

void CHexView::ClearSelection() {
    const bool had = HasSelection();
    m_nSelStart = m_nSelEnd = -1;
    if (had) {
        Redraw();
        PlaceCaret();
    }
}

// Callers may pass a line out of range, such as -1 or one past the end. The last top line still
// leaves a full page: 100 lines with 30 to a page stop at 70.
void CHexView::ScrollToLine(std::int64_t line) {
    const std::int64_t lines = (static_cast<std::int64_t>(Size()) + 15) / 16;
    const std::int64_t last = std::max<std::int64_t>(0, lines - std::max(1, m_nLinesPerPage));
    line = std::clamp<std::int64_t>(line, 0, last);
    const std::int64_t before = m_nTopOffset / 16;
    m_nTopOffset = static_cast<std::uint32_t>(line * 16);
    // Scrolling by the bars takes the caret along; a key command places it itself.
    if (!m_bInKeyboardMove && line != before) {
        const std::int64_t moved = static_cast<std::int64_t>(m_nCaretOffset) + (line - before) * 16;
        if (moved >= 0 && moved < Size())
            m_nCaretOffset = static_cast<std::uint32_t>(moved);
    }
    SetScrollBars();
    Redraw();
    PlaceCaret();
}

// Scrolls the least that brings the caret's row into view. The caller must have set
// m_bInKeyboardMove, or ScrollToLine would carry the caret away from the place that is to be
// shown.
void CHexView::ScrollToShowCaret() {
    const std::int64_t caretLine = m_nCaretOffset / 16, top = m_nTopOffset / 16;
    const int page = std::max(1, m_nLinesPerPage);
    if (caretLine < top)
        ScrollToLine(caretLine);
    else if (caretLine >= top + page)
        ScrollToLine(caretLine - page + 1);
}

void CHexView::MoveCaret(int bytes, int lines) {
    const std::uint32_t oldCaret = m_nCaretOffset;
    const int oldPart = m_nCaretPart;
    std::int64_t caret = m_nCaretOffset;
    // In the hex column a step goes from digit to digit: right from the high digit reaches the low
    // one of the same byte, and right again the high digit of the next byte. Only the sign of
    // bytes matters here; in the other columns its value is added.
    if (m_nCaretPart == 2) {
        if (bytes < 0)
            --caret, m_nCaretPart = 3;
        else if (bytes > 0)
            m_nCaretPart = 3;
    } else if (m_nCaretPart == 3) {
        if (bytes > 0)
            ++caret, m_nCaretPart = 2;
        else if (bytes < 0)
            m_nCaretPart = 2;
    } else {
        caret += bytes;
    }
    caret += 16 * static_cast<std::int64_t>(lines);
    if (caret < 0)
        caret = 0;
    // A move past the last byte is undone as a whole: with 20 bytes and the caret at 10, one row
    // down would be 26, so offset and part go back.
    if (caret >= Size()) {
        m_nCaretOffset = oldCaret;
        m_nCaretPart = oldPart;
        return;
    }
    m_nCaretOffset = static_cast<std::uint32_t>(caret);
    const std::int64_t caretLine = m_nCaretOffset / 16, top = m_nTopOffset / 16;
    if (caretLine < top)
        ScrollToLine(top - 1);
    else if (caretLine >= top + std::max(1, m_nLinesPerPage))
        ScrollToLine(top + 1);
}

void CHexView::FollowCaretWithSelection(bool shift, std::uint32_t oldCaret) {
    if (!shift) {
        ClearSelection();
        return;
    }
    if (!HasSelection())
        m_nSelStart = oldCaret;
    // The end is exclusive. In the hex column the byte under the caret is part of the selection;
    // in the text column it stops before the caret. Shift+Right from the high digit of byte 5
    // gives 5 + 1, and from character 5 the caret's new offset, 6.
    m_nSelEnd = static_cast<std::int64_t>(m_nCaretOffset) + (m_nCaretPart >= 2 ? 1 : 0);
    Redraw();
}

// ---- hit test and mouse

bool CHexView::HitTest(win::POINT point, std::uint32_t& offset, int& part) const {
    if (m_nLineHeight <= 0 || m_nCharWidth <= 0 || point.y < 0)
        return false;
    const std::int64_t line = point.y / m_nLineHeight;
    const std::uint32_t size = Size();
    if (line > m_nLinesPerPage - 1 || m_nTopOffset + line * 16 > size)
        return false;
    // The point counts from the first column shown.
    const int x = point.x + m_nHScroll * m_nCharWidth;
    // Columns count from 1 here: with 8-pixel characters, x from 0 to 7 gives 1 and x = 8 gives 2.
    int c = (x + m_nCharWidth) / m_nCharWidth;
    const int hexColumn = m_nHexX / m_nCharWidth, textColumn = m_nTextX / m_nCharWidth;
    const std::int64_t lineStart = m_nTopOffset + line * 16;
    std::int64_t caret = -1;
    if (m_bShowOffsets && c <= (m_bLongOffsets ? 8 : 4)) {
        part = 0;
        caret = lineStart;
    } else if (m_bShowHex && c < hexColumn + 48) {
        // With eight-digit offsets the hex column starts at 9. The first byte's digits have c = 10
        // and 11, which become 9 and 10: both give byte 0, with parts 2 and 3. The gap, c = 12,
        // stays 12 and gives (12 - 9) / 3 = 1, the high digit of the next byte.
        if (c % 3 != 0)
            --c;
        caret = lineStart + (c - hexColumn) / 3;
        part = 2 + ((c % 3) & 1);
    } else if (m_bShowText && c <= textColumn + 16) {
        // c counts from 1: the first character of the column is byte 0.
        part = 1;
        caret = lineStart + std::max(0, c - 1 - textColumn);
    } else {
        return false;
    }
    if (caret >= size)
        caret = size ? size - 1 : 0;
    offset = static_cast<std::uint32_t>(std::max<std::int64_t>(0, caret));
    return true;
}

void CHexView::OnLButtonDown(win::BYTE state, win::POINT point) {
    if (QWidget* widget = GetWidget())
        widget->setFocus(Qt::MouseFocusReason);
    // HitTest divides by the metrics, so they must match the present size and font.
    if (m_bMetricsStale)
        OnSetFocus();
    std::uint32_t offset = 0;
    int part = 0;
    if (!HitTest(point, offset, part))
        return;
    const std::uint32_t oldCaret = m_nCaretOffset;
    m_nCaretOffset = offset;
    m_nCaretPart = part;
    if (state & win::FSHIFT) {
        if (!HasSelection())
            m_nSelStart = oldCaret;
        m_nSelEnd = static_cast<std::int64_t>(offset) + (part >= 2 ? 1 : 0);
    } else {
        win::POINT screen = point;
        win::ClientToScreen(m_hWnd, &screen);
        // DragDetect waits until the mouse has moved far enough or the button is up. A plain click
        // thus drops the selection, while a real drag starts one and takes the capture, which
        // keeps the moves coming when the mouse leaves the window.
        if (win::DragDetect(m_hWnd, screen)) {
            m_nSelStart = offset;
            m_nSelEnd = static_cast<std::int64_t>(offset) + (part >= 2 ? 1 : 0);
            win::SetCapture(m_hWnd);
            m_bDragging = true;
        } else {
            m_nSelStart = m_nSelEnd = -1;
        }
    }
    UpdateCaret();
    ShowOffsetStatus();
    Redraw();
}

void CHexView::OnMouseMove(win::POINT point) {
    if (!m_bDragging)
        return;
    win::RECT client{};
    win::GetClientRect(m_hWnd, &client);
    // A move outside the window scrolls one row, and the point is pulled back to the edge before
    // the hit test, which refuses a negative y. The caret that ScrollToLine moved is then set from
    // the hit.
    if (point.y < 0) {
        ScrollToLine(m_nTopOffset / 16 - 1);
        point.y = 0;
    } else if (point.y >= client.bottom) {
        ScrollToLine(m_nTopOffset / 16 + 1);
        point.y = std::max<int>(0, client.bottom - 1);
    }
    std::uint32_t offset = 0;
    int part = 0;
    if (!HitTest(point, offset, part))
        return;
    m_nCaretOffset = offset;
    m_nCaretPart = part;
    m_nSelEnd = static_cast<std::int64_t>(offset) + (part >= 2 ? 1 : 0);
    ShowOffsetStatus();
    Redraw();
    PlaceCaret();
}

void CHexView::OnLButtonUp() {
    if (!m_bDragging)
        return;
    m_bDragging = false;
    win::ReleaseCapture();
}

// ---- scrolling and size

void CHexView::OnSize(int, int) {
    m_bMetricsStale = 1;
    Redraw();
}

void CHexView::OnVScroll(win::UINT code, int position) {
    const std::int64_t line = m_nTopOffset / 16;
    const int page = std::max(1, m_nLinesPerPage);
    switch (code) {
    case win::SB_LINEUP: ScrollToLine(line - 1); break;
    case win::SB_LINEDOWN: ScrollToLine(line + 1); break;
    case win::SB_PAGEUP: ScrollToLine(line - page); break;
    case win::SB_PAGEDOWN: ScrollToLine(line + page); break;
    case win::SB_THUMBTRACK:
    case win::SB_THUMBPOSITION: {
        win::SCROLLINFO info{sizeof info, win::SIF_TRACKPOS, 0, 0, 0, 0, 0};
        // The message has just 16 bits for a position, so during tracking the full line number is
        // fetched from the bar.
        win::GetScrollInfo(m_hWnd, win::SB_VERT, &info);
        ScrollToLine(code == win::SB_THUMBTRACK ? info.nTrackPos : position);
        break;
    }
    case win::SB_TOP: ScrollToLine(0); break;
    case win::SB_BOTTOM: ScrollToLine(Size() / 16); break;
    default: break;
    }
}

void CHexView::OnHScroll(win::UINT code, int position) {
    int column = m_nHScroll;
    switch (code) {
    case win::SB_LINEUP: --column; break;
    case win::SB_LINEDOWN: ++column; break;
    case win::SB_PAGEUP: column -= m_nVisibleChars; break;
    case win::SB_PAGEDOWN: column += m_nVisibleChars; break;
    case win::SB_THUMBTRACK:
    case win::SB_THUMBPOSITION: {
        win::SCROLLINFO info{sizeof info, win::SIF_TRACKPOS, 0, 0, 0, 0, 0};
        win::GetScrollInfo(m_hWnd, win::SB_HORZ, &info);
        column = code == win::SB_THUMBTRACK ? info.nTrackPos : position;
        break;
    }
    case win::SB_TOP: column = 0; break;
    case win::SB_BOTTOM: column = m_nLineWidth; break;
    default: return;
    }
    // Counted in characters: a line width of 80 with 60 visible allows 0 to 80 - 60 + 1 = 21.
    m_nHScroll = std::clamp(column, 0, std::max(0, m_nLineWidth - m_nVisibleChars + 1));
    SetScrollBars();
    Redraw();
    PlaceCaret();
}

// ---- keys

win::BOOL CHexView::PreTranslateKey(win::UINT virtualKey, win::BYTE state) {
    if (!m_hAccel)
        return win::FALSE;
    // TranslateAcceleratorA sends a matching key to the window as WM_COMMAND, which WindowProc
    // hands to OnCommand. TRUE tells keyPressEvent that the key is used up and must not type as
    // well.
    const win::MSG msg = win::MakeKeyMessage(m_hWnd, virtualKey, state);
    return win::TranslateAcceleratorA(m_hWnd, m_hAccel, &msg) ? win::TRUE : win::FALSE;
}

void CHexView::LastPageScroll() {
    // Needs the caret on the last byte and m_bInKeyboardMove set. With 993 bytes and 30 rows to a
    // page the first step gives (993 + 8) / 16 - 30 = 32, which shows rows 32 to 61. The last byte
    // is in row 62, so ScrollToShowCaret goes on to 62 - 30 + 1 = 33.
    const std::uint32_t size = Size();
    const std::int64_t top =
        m_bShortDocument ? 0 : (static_cast<std::int64_t>(size) + 8) / 16 - std::max(1, m_nLinesPerPage);
    ScrollToLine(std::max<std::int64_t>(0, top));
    // The last line is shown even when it is short of half a line.
    ScrollToShowCaret();
}

void CHexView::OnKeyDown(win::UINT key, win::BYTE state) {
    if (m_bMetricsStale)
        OnSetFocus();
    const bool shift = (state & win::FSHIFT) != 0, ctrl = (state & win::FCONTROL) != 0;
    const std::uint32_t size = Size();
    const std::uint32_t oldCaret = m_nCaretOffset;
    const int page = std::max(1, m_nLinesPerPage);
    // While this is set, ScrollToLine leaves the caret alone; the cases below place it themselves,
    // so that it is not moved twice.
    m_bInKeyboardMove = 1;
    bool moved = true;
    switch (key) {
    case win::VK_TAB:
        m_nCaretPart = m_nCaretPart <= 1 ? 2 : 1;
        moved = false;
        UpdateCaret();
        Redraw();
        break;
    case win::VK_PRIOR: {
        const std::int64_t top = m_nTopOffset / 16, target = std::max<std::int64_t>(0, top - page);
        ScrollToLine(target);
        const std::int64_t delta = (top - m_nTopOffset / 16) * 16;
        if (static_cast<std::int64_t>(m_nCaretOffset) >= delta)
            m_nCaretOffset -= static_cast<std::uint32_t>(delta);
        break;
    }
    case win::VK_NEXT: {
        const std::int64_t top = m_nTopOffset / 16;
        ScrollToLine(top + page);
        const std::int64_t delta = (m_nTopOffset / 16 - top) * 16;
        if (static_cast<std::int64_t>(m_nCaretOffset) + delta < size)
            m_nCaretOffset += static_cast<std::uint32_t>(delta);
        break;
    }
    case win::VK_HOME:
        if (ctrl) {
            m_nCaretOffset = 0;
            ScrollToLine(0);
        } else {
            m_nCaretOffset -= m_nCaretOffset % 16;
        }
        if (m_nCaretPart == 3)
            m_nCaretPart = 2;
        break;
    case win::VK_END:
        // For an empty document size - 1 would wrap round to the largest 32-bit value.
        if (size == 0)
            break;
        if (ctrl) {
            m_nCaretOffset = size - 1;
            LastPageScroll();
        } else {
            // The last row may be short: with 20 bytes and the caret at 17 this is min(16 + 15,
            // 19) = 19.
            m_nCaretOffset = std::min<std::uint32_t>(m_nCaretOffset - m_nCaretOffset % 16 + 15, size - 1);
        }
        break;
    case win::VK_LEFT: MoveCaret(-1, 0); break;
    case win::VK_RIGHT: MoveCaret(1, 0); break;
    case win::VK_UP: MoveCaret(0, -1); break;
    case win::VK_DOWN: MoveCaret(0, 1); break;
    case win::VK_INSERT: {
        OrderSelection();
        // Insert puts in as many zero bytes as are selected, or one, at the caret; the selected
        // bytes themselves stay. moved is false because InsertBytes drops the selection and
        // updates the view itself.
        const std::uint32_t count =
            HasSelection() ? static_cast<std::uint32_t>(m_nSelEnd - m_nSelStart) : 1;
        moved = false;
        if (count)
            InsertBytes(m_nCaretOffset, nullptr, count);
        break;
    }
    default: moved = false; break;
    }
    m_bInKeyboardMove = 0;
    if (!moved)
        return;
    FollowCaretWithSelection(shift, oldCaret);
    PlaceCaret();
    ShowOffsetStatus();
}

void CHexView::OnChar(win::UINT character) {
    const std::uint32_t size = Size();
    // Tab has already been handled by OnKeyDown, and an empty document has no byte to overwrite.
    if (size == 0 || character == 0x09)
        return;
    switch (character) {
    case 0x03:
        if (HasSelection())
            OnEditCopy();
        return;
    case 0x18:
        if (HasSelection())
            OnEditCut();
        return;
    case 0x16: OnEditPaste(); return;
    case 0x08:
        // Backspace takes out the byte before the caret, whichever digit the caret is on. The
        // caret steps back only when the deletion worked.
        if (m_nCaretOffset > 0 && m_nCaretOffset <= size) {
            const std::uint32_t at = m_nCaretOffset;
            if (DeleteRange(at - 1, at))
                m_nCaretOffset = at - 1;
            PlaceCaret();
            ShowOffsetStatus();
        }
        return;
    default: break;
    }
    // Typing overwrites the byte under the caret in place, so the size stays and ReplaceBlock is
    // not needed. A caret at size, which a deletion at the end can leave, has nothing to
    // overwrite.
    ClearSelection();
    if (m_bReadOnly || m_nCaretOffset >= size)
        return;
    std::uint8_t& byte = m_pDocument->m_pData[m_nCaretOffset];
    if (m_nCaretPart == 1) {
        byte = static_cast<std::uint8_t>(character);
    } else if (m_nCaretPart >= 2) {
        int digit = -1;
        if (character >= '0' && character <= '9')
            digit = static_cast<int>(character - '0');
        else if (character >= 'a' && character <= 'f')
            digit = static_cast<int>(character - 'a' + 10);
        if (digit < 0)
            return;
        // Only half of the byte changes. With 0x3C, typing 7 on the high digit gives 0x0C | 0x70 =
        // 0x7C; MoveCaret then goes to the low digit, where a gives 0x70 | 0x0A = 0x7A.
        byte = m_nCaretPart == 2 ? static_cast<std::uint8_t>((byte & 0x0F) | (digit << 4))
                                 : static_cast<std::uint8_t>((byte & 0xF0) | digit);
    } else {
        return;
    }
    m_pDocument->SetModifiedFlag();
    MoveCaret(1, 0);
    Redraw();
    PlaceCaret();
    ShowOffsetStatus();
}

// ---- edits

bool CHexView::DeleteRange(std::uint32_t start, std::uint32_t end) {
    const std::uint32_t size = Size();
    if (start >= end || end > size)
        return false;
    const std::uint32_t newSize = size - (end - start);
    // A new block is filled, since the current one may be a file mapping, and a failed allocation
    // leaves the document whole. Removing 3 to 6 from 10 bytes copies 3 bytes from the start and
    // then 4 from offset 6, which makes 7.
    auto* block = static_cast<std::uint8_t*>(std::malloc(newSize ? newSize : 1));
    if (!block)
        return false;
    std::uint8_t* old = m_pDocument->m_pData;
    std::memcpy(block, old, start);
    std::memcpy(block + start, old + end, size - end);
    // Frees the old block, so it has to come after both copies; old must not be used from here on.
    m_pDocument->ReplaceBlock(block, newSize);
    m_nSelStart = m_nSelEnd = -1;
    // Offset newSize, one past the last byte, is allowed, so that bytes can be added at the end.
    if (m_nCaretOffset > newSize)
        m_nCaretOffset = newSize;
    AfterSizeChange();
    return true;
}

bool CHexView::InsertBytes(std::uint32_t offset, const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint32_t size = Size();
    offset = std::min(offset, size);
    if (count == 0 || static_cast<std::uint64_t>(size) + count > 0xFFFFFFFFull)
        return false;
    // calloc clears the gap, so null for bytes means an insertion of zeros, which the Insert key
    // uses.
    auto* block = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size) + count, 1));
    if (!block)
        return false;
    std::uint8_t* old = m_pDocument->m_pData;
    // An empty document may have a null block, which memcpy must not be given even for length
    // zero. Otherwise, putting 3 bytes in at offset 4 of 10 copies 4 to the front and the other 6
    // to offset 7.
    if (size) {
        std::memcpy(block, old, offset);
        std::memcpy(block + offset + count, old + offset, size - offset);
    }
    if (bytes)
        std::memcpy(block + offset, bytes, count);
    m_pDocument->ReplaceBlock(block, size + count);
    m_nSelStart = m_nSelEnd = -1;
    AfterSizeChange();
    return true;
}

void CHexView::AfterSizeChange() {
    m_pDocument->SetModifiedFlag();
    m_bMetricsStale = 1;
    const std::uint32_t size = Size();
    // The first row shown may be gone after a deletion: with 33 bytes left the top goes to 32 / 16
    // * 16 = 32, the start of the last row.
    if (m_nTopOffset > 0 && m_nTopOffset >= size)
        m_nTopOffset = size ? (size - 1) / 16 * 16 : 0;
    UpdateStatus();
    Redraw();
    PlaceCaret();
}

void CHexView::OnEditClear() {
    if (!HasSelection())
        return;
    OrderSelection();
    const auto start = static_cast<std::uint32_t>(std::max<std::int64_t>(0, m_nSelStart));
    const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(Size(), m_nSelEnd));
    m_nCaretOffset = start;
    if (!DeleteRange(start, end))
        ClearSelection();
    PlaceCaret();
    ShowOffsetStatus();
}

void CHexView::OnEditSelectAll() {
    m_nSelStart = 0;
    m_nSelEnd = Size();
    Redraw();
    PlaceCaret();
}

void CHexView::OnEditCut() {
    OnEditCopy();
    OnEditClear();
}

// Puts the bytes on the clipboard twice: raw in the view's own format, so that a paste here gets
// them back exactly, and as text in the look of the caret's column. The bytes 4A 00 become "4A 00
// " from the hex column and "J." from the text column.
void CHexView::OnEditCopy() {
    const std::uint32_t size = Size();
    if (size == 0 || !HasSelection())
        return;
    OrderSelection();
    const auto start = static_cast<std::uint32_t>(std::max<std::int64_t>(0, m_nSelStart));
    const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(size, m_nSelEnd));
    if (start >= end)
        return;
    const std::uint8_t* bytes = m_pDocument->m_pData + start;
    const std::size_t count = end - start;
    std::string text;
    if (m_nCaretPart >= 2) {
        text.reserve(count * 3);
        char pair[4];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(pair, sizeof pair, "%02X ", bytes[i]);
            text += pair;
        }
    } else {
        text.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            text += Printable(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    }
    // SetClipboardData takes movable global memory. Both blocks are made and filled before the
    // clipboard is opened, so a failure up to there leaves its old contents in place.
    win::HGLOBAL raw = win::GlobalAlloc(win::GMEM_MOVEABLE, count);
    win::HGLOBAL ansi = win::GlobalAlloc(win::GMEM_MOVEABLE, text.size() + 1);
    if (!raw || !ansi) {
        win::GlobalFree(raw);
        win::GlobalFree(ansi);
        return;
    }
    std::memcpy(win::GlobalLock(raw), bytes, count);
    win::GlobalUnlock(raw);
    std::memcpy(win::GlobalLock(ansi), text.c_str(), text.size() + 1);
    win::GlobalUnlock(ansi);
    if (!win::OpenClipboard(m_hWnd)) {
        win::GlobalFree(raw);
        win::GlobalFree(ansi);
        return;
    }
    win::EmptyClipboard();
    // A block that the clipboard has accepted belongs to the system and must not be freed here; it
    // stays ours only when the call fails.
    if (!win::SetClipboardData(BinaryDataFormat(), raw))
        win::GlobalFree(raw);
    if (!win::SetClipboardData(win::CF_TEXT, ansi))
        win::GlobalFree(ansi);
    win::CloseClipboard();
}

void CHexView::OnEditPaste() {
    if (!win::OpenClipboard(m_hWnd))
        return;
    // The data is copied out because the blocks belong to the clipboard and must not be used once
    // it is closed.
    std::vector<std::uint8_t> bytes;
    bool found = false;
    // The data's own length: raw bytes whole, text up to its zero byte.
    if (auto block = static_cast<win::HGLOBAL>(win::GetClipboardData(BinaryDataFormat()))) {
        const auto* data = static_cast<const std::uint8_t*>(win::GlobalLock(block));
        bytes.assign(data, data + win::GlobalSize(block));
        win::GlobalUnlock(block);
        found = true;
    } else if (auto text = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_TEXT))) {
        const auto* data = static_cast<const char*>(win::GlobalLock(text));
        const std::size_t length = strnlen(data, win::GlobalSize(text));
        bytes.assign(data, data + length);
        win::GlobalUnlock(text);
        found = true;
    }
    win::CloseClipboard();
    // Returning here also leaves the selection alone when there is nothing to paste.
    if (!found || bytes.empty() || bytes.size() > 0xFFFFFFFFull)
        return;
    std::uint32_t at = m_nCaretOffset;
    if (HasSelection()) {
        OrderSelection();
        const auto start = static_cast<std::uint32_t>(std::max<std::int64_t>(0, m_nSelStart));
        const auto end = static_cast<std::uint32_t>(std::min<std::int64_t>(Size(), m_nSelEnd));
        at = start;
        DeleteRange(start, end);
    } else if (m_nCaretPart == 3 && Size() > 0) {
        // On the low digit the caret has passed half of the byte, so the new bytes go after it:
        // offset 5 gives 6.
        at = m_nCaretOffset + 1;
    }
    InsertBytes(at, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Redraw();
}

// ---- font, pages, read-only

void CHexView::OnFontDecrease() {
    m_nFontSize = std::max(6, m_nFontSize - 2);
    MakeViewFont();
    UpdateCaret();
    Redraw();
}

void CHexView::OnFontIncrease() {
    m_nFontSize += 2;
    MakeViewFont();
    UpdateCaret();
    Redraw();
}

void CHexView::OnFirstPage() {
    ClearSelection();
    m_bInKeyboardMove = 1;
    ScrollToLine(0);
    m_bInKeyboardMove = 0;
    m_nCaretOffset = 0;
    PlaceCaret();
    ShowOffsetStatus();
}

void CHexView::OnLastPage() {
    ClearSelection();
    const std::uint32_t size = Size();
    // The caret goes first, since LastPageScroll ends by bringing the caret's row into view.
    m_nCaretOffset = size ? size - 1 : 0;
    m_bInKeyboardMove = 1;
    LastPageScroll();
    m_bInKeyboardMove = 0;
    PlaceCaret();
    ShowOffsetStatus();
}

void CHexView::OnOpenAssociated() {
    if (m_pDocument && !m_pDocument->GetPathName().empty())
        ShellOpenFile(m_pDocument->GetPathName());
}

// ---- context menu

void CHexView::OnContextMenu(win::POINT point) {
    if (point.x == -1 && point.y == -1) {
        point = {5, 5};
        win::ClientToScreen(m_hWnd, &point);
    }
    QMenu menu(GetWidget());
    const std::pair<win::UINT, const char*> items[] = {
        {kHexOpenAssociated, "&Open Associated Application"}, {0, nullptr}, {kHexEditCut, "Cu&t"},
        {kHexEditCopy, "&Copy"}, {kHexEditPaste, "&Paste"}};
    const bool pasteable =
        win::IsClipboardFormatAvailable(win::CF_TEXT) || win::IsClipboardFormatAvailable(BinaryDataFormat());
    for (const auto& [id, text] : items) {
        if (!text) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(text));
        action->setData(id);
        if (id == kHexEditCut || id == kHexEditCopy)
            action->setEnabled(HasSelection());
        else if (id == kHexEditPaste)
            action->setEnabled(pasteable);
    }
    // exec waits for the choice and gives null when the menu is closed without one. The id stored
    // in the action then takes the same way as a WM_COMMAND.
    if (QAction* chosen = menu.exec(QPoint(point.x, point.y)))
        OnCommand(chosen->data().toUInt());
}

// ---- commands

win::BOOL CHexView::OnCommand(win::UINT id) {
    // Commands from accelerators, the context menu and WM_COMMAND all end here. TRUE means that
    // the id belongs to the view, not that the command succeeded: a save that fails still gives
    // TRUE.
    switch (id) {
    case kHexEditClear: OnEditClear(); return win::TRUE;
    case kHexEditCopy: OnEditCopy(); return win::TRUE;
    case kHexEditCut: OnEditCut(); return win::TRUE;
    case kHexEditPaste: OnEditPaste(); return win::TRUE;
    case kHexEditSelectAll: OnEditSelectAll(); return win::TRUE;
    case kHexFilePrint: OnPrintCommand(); return win::TRUE;
    case kHexFontDecrease: OnFontDecrease(); return win::TRUE;
    case kHexFontIncrease: OnFontIncrease(); return win::TRUE;
    case kHexFirstPage: OnFirstPage(); return win::TRUE;
    case kHexLastPage: OnLastPage(); return win::TRUE;
    case kHexReadOnlyToggle: m_bReadOnly = !m_bReadOnly; return win::TRUE;
    case kHexOpenAssociated: OnOpenAssociated(); return win::TRUE;
    case kHexQuickPublishCommand: m_pDocument->OnQuickPublish(); return win::TRUE;
    case kHexSendCommand: m_pDocument->OnSend(); return win::TRUE;
    case kFileSaveCommand: m_pDocument->DoFileSave(); return win::TRUE;
    case kFileSaveAsCommand: m_pDocument->DoSaveAs(); return win::TRUE;
    default: return win::FALSE;
    }
}

win::BOOL CHexView::OnUpdateCommand(win::UINT id, win::BOOL& enabled, int* checked) {
    // The return value says whether the id is known here; enabled carries the state itself. The
    // cases cover the same ids as OnCommand, so an id added there needs one here.
    const std::uint32_t size = Size();
    switch (id) {
    case kHexEditClear:
    case kHexEditCopy:
    case kHexEditCut: enabled = HasSelection() ? win::TRUE : win::FALSE; return win::TRUE;
    case kHexEditPaste:
        enabled = win::IsClipboardFormatAvailable(win::CF_TEXT) || win::IsClipboardFormatAvailable(BinaryDataFormat())
                      ? win::TRUE
                      : win::FALSE;
        return win::TRUE;
    case kHexFirstPage: enabled = m_nTopOffset != 0 ? win::TRUE : win::FALSE; return win::TRUE;
    case kHexLastPage:
        // Signed 64-bit values let the right side go below zero when a page holds more than the
        // document. With 1000 bytes and 30 rows to a page, the command is on while the top is
        // below 1000 - 480 = 520.
        enabled = static_cast<std::int64_t>(m_nTopOffset) <
                          static_cast<std::int64_t>(size) - static_cast<std::int64_t>(m_nLinesPerPage) * 16
                      ? win::TRUE
                      : win::FALSE;
        return win::TRUE;
    case kHexReadOnlyToggle:
        enabled = win::TRUE;
        if (checked)
            *checked = m_bReadOnly ? 1 : 0;
        return win::TRUE;
    case kHexQuickPublishCommand: enabled = m_pDocument->CanQuickPublish() ? win::TRUE : win::FALSE; return win::TRUE;
    case kHexSendCommand:
    case kHexOpenAssociated: enabled = m_pDocument->GetPathName().empty() ? win::FALSE : win::TRUE; return win::TRUE;
    case kHexEditSelectAll:
    case kHexFilePrint:
    case kHexFontDecrease:
    case kHexFontIncrease:
    case kFileSaveCommand:
    case kFileSaveAsCommand: enabled = win::TRUE; return win::TRUE;
    default: return win::FALSE;
    }
}

win::LRESULT CHexView::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
    case win::WM_SIZE: OnSize(win::LOWORD(static_cast<std::uintptr_t>(lParam)), win::HIWORD(static_cast<std::uintptr_t>(lParam))); break;
    case win::WM_SETFOCUS: OnSetFocus(); return 0;
    case win::WM_VSCROLL: OnVScroll(win::LOWORD(wParam), static_cast<short>(win::HIWORD(wParam))); return 0;
    case win::WM_HSCROLL: OnHScroll(win::LOWORD(wParam), static_cast<short>(win::HIWORD(wParam))); return 0;
    case win::WM_MOUSEMOVE:
        // Through short, so that a position left of or above the window during a capture comes out
        // negative and not near 65535.
        OnMouseMove(win::POINT{static_cast<short>(win::LOWORD(static_cast<std::uintptr_t>(lParam))),
                               static_cast<short>(win::HIWORD(static_cast<std::uintptr_t>(lParam)))});
        return 0;
    case 0x0202: OnLButtonUp(); return 0; // WM_LBUTTONUP
    case win::WM_COMMAND: return OnCommand(win::LOWORD(wParam)) ? 0 : 1;
    default: break;
    }
    return win::CWnd::WindowProc(message, wParam, lParam);
}

// ---- printing

std::string CHexView::PrintLine(std::uint32_t offset) const {
    const std::uint32_t size = Size();
    const std::uint32_t count = offset < size ? std::min<std::uint32_t>(16, size - offset) : 0;
    const std::uint8_t* data = m_pDocument->m_pData + offset;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X    ", offset);
    std::string line = buffer;
    for (std::uint32_t k = 0; k < 16; ++k) {
        // The middle gap has a dash only if bytes follow it, but three characters in both cases,
        // and a missing byte leaves two blanks. The text at the end therefore lines up on a short
        // last row.
        if (k == 8)
            line += count > 8 ? " - " : "   ";
        else if (k > 0)
            line += ' ';
        if (k < count) {
            std::snprintf(buffer, sizeof buffer, "%02X", data[k]);
            line += buffer;
        } else {
            line += "  ";
        }
    }
    line += "    ";
    // As the screen shows them: a byte the font has no plain letter for
    // would print as some code page's letter.
    for (std::uint32_t k = 0; k < count; ++k)
        line += Printable(data[k]) ? static_cast<char>(data[k]) : '.';
    return line;
}

int CHexView::PrintOn(win::HDC dc) {
    if (!dc)
        return 0;
    // Beginning: the print font and the page metrics.
    win::LOGFONTA font{};
    // Ten points at the printer's resolution: 600 dpi gives 600 * -10 / 72 = -83.
    font.lfHeight = win::GetDeviceCaps(dc, win::LOGPIXELSY) * -10 / 72;
    font.lfWeight = 400;
    const std::string face = HexText(kHexFontFaceText);
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", face.c_str());
    m_hPrintFont = win::CreateFontIndirectA(&font);
    win::HGDIOBJ oldFont = win::SelectObject(dc, m_hPrintFont);
    win::TEXTMETRICA metrics{};
    win::GetTextMetricsA(dc, &metrics);
    m_nPrintLineHeight = std::max<int>(1, metrics.tmHeight + metrics.tmExternalLeading);
    win::SIZE ruler{};
    win::GetTextExtentPoint32A(dc, kPrintRuler, kPrintColumns, &ruler);
    m_nPrintTextWidth = ruler.cx;
    const int pageWidth = win::GetDeviceCaps(dc, win::HORZRES), pageHeight = win::GetDeviceCaps(dc, win::VERTRES);
    // Seven rows of the page's height are kept free: five above the data for the margin, the
    // header and the rule, and two below.
    m_nPrintLinesPerPage = std::max(1, (pageHeight - 7 * m_nPrintLineHeight) / m_nPrintLineHeight);
    const std::uint32_t size = Size();
    m_nLinesToPrint = static_cast<int>((static_cast<std::uint64_t>(size) + 15) / 16);
    // Rounded up: 100 rows with 40 to a page make (100 + 39) / 40 = 3 pages. An empty document
    // still gets one page with its header.
    const int pages = std::max(1, (m_nLinesToPrint + m_nPrintLinesPerPage - 1) / m_nPrintLinesPerPage);
    m_nPrintLeftMargin = (pageWidth - m_nPrintTextWidth) / 2;

    const std::string path = m_pDocument->GetPathName();
    const std::string name = path.size() > 68 ? m_pDocument->GetTitle() : path;
    win::DOCINFOA info{sizeof(win::DOCINFOA), name.c_str(), nullptr, nullptr, 0};
    int printed = 0;
    // A long file prints page by page with a box that counts the pages and
    // can cancel the job; the window answers between pages.
    std::unique_ptr<QProgressDialog> progress;
    if (pages > 1) {
        progress = std::make_unique<QProgressDialog>(QString(), QStringLiteral("Cancel"), 0, pages,
                                                     GetWidget() ? GetWidget()->window() : nullptr);
        progress->setWindowTitle(QStringLiteral("Printing"));
        progress->setObjectName(QStringLiteral("hex-printing"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setAutoClose(false);
        progress->setAutoReset(false);
    }
    bool cancelled = false;
    if (win::StartDocA(dc, &info) > 0) {
        for (int page = 0; page < pages; ++page) {
            if (progress) {
                progress->setLabelText(QString::fromUtf8(name.c_str()) + "\n" +
                                       QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
                progress->setValue(page);
                // Lets Qt handle a click on Cancel and repaint, as the loop would otherwise keep
                // the GUI thread busy until the job ends. The window-modal box holds off the
                // user's input to the viewer's window meanwhile.
                QCoreApplication::processEvents();
                if (progress->wasCanceled()) {
                    cancelled = true;
                    break;
                }
            }
            if (win::StartPage(dc) <= 0)
                break;
            win::SelectObject(dc, m_hPrintFont);
            char pageText[32];
            std::snprintf(pageText, sizeof pageText, HexText(kHexPageText).c_str(), page + 1);
            std::string header = name;
            // Pads the name so that the page number ends at column 81: "Page 12" has 7 characters,
            // so the name is filled up to 74. A longer name still gets one space.
            const std::size_t room = kPrintColumns - std::strlen(pageText);
            header.resize(std::max(header.size() + 1, room), ' ');
            header += pageText;
            const int lh = m_nPrintLineHeight;
            win::TextOutA(dc, m_nPrintLeftMargin, 2 * lh, header.data(), static_cast<int>(header.size()));
            win::MoveToEx(dc, m_nPrintLeftMargin, lh * 7 / 2, nullptr);
            win::LineTo(dc, m_nPrintLeftMargin + m_nPrintTextWidth, lh * 7 / 2);
            for (int i = 0; i < m_nPrintLinesPerPage; ++i) {
                const std::int64_t line = static_cast<std::int64_t>(page) * m_nPrintLinesPerPage + i;
                if (line >= m_nLinesToPrint)
                    break;
                const std::string text = PrintLine(static_cast<std::uint32_t>(line * 16));
                win::TextOutA(dc, m_nPrintLeftMargin, (5 + i) * lh, text.data(), static_cast<int>(text.size()));
            }
            if (win::EndPage(dc) <= 0)
                break;
            ++printed;
        }
        if (cancelled) {
            win::AbortDoc(dc);
            printed = 0;
        } else {
            win::EndDoc(dc);
        }
    }
    // Ending: the print font goes.
    win::SelectObject(dc, oldFont);
    // Comes after the old font is back in dc, since a GDI object must not be deleted while a
    // device context has it selected.
    win::DeleteObject(m_hPrintFont);
    m_hPrintFont = nullptr;
    return printed;
}

void CHexView::OnPrintCommand() {
    QPrinter printer(QPrinter::HighResolution);
    if (win::RunPrintDialog(printer, m_hWnd) != win::IDOK)
        return;
    const std::string output = printer.outputFileName().toStdString();
    // An output file name means printing to a file, which the PDF device writes; otherwise the
    // chosen printer is opened. The context is made here, so it is also deleted here, after
    // PrintOn has put its old font back.
    win::HDC dc = output.empty() ? win::CreateDCA(nullptr, printer.printerName().toStdString().c_str(), nullptr, nullptr)
                                 : win::CreateDCA(nullptr, "PDF", output.c_str(), nullptr);
    if (!dc)
        return;
    PrintOn(dc);
    win::DeleteDC(dc);
}
