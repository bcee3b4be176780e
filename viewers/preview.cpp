/*
 * Runs the quick-view pane, which shows one file at a time. OpenFile fills a fresh record, then
 * tries the viewer library, the media players, the metafile and clipboard code and the text views
 * in turn until one takes the type. Painting, sizing and closing then read that record: PaneState
 * comes first, FileType decides the rest. Window messages enter through WindowProc, while sizes
 * and menu requests come from the Qt widget. A reload closes what is shown but keeps the record,
 * then posts a command that frees it and opens the file again.
 */
#include "viewers/preview.h"

#include <cstdio>
#include <cstring>
#include <map>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/docframes.h"
#include "core/localpath.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/media/mci.h"
#include "platform/ui/docview.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/dropfiles.h"
#include "shared/viewercontext.h"
#include "viewers/activemovie.h"
#include "viewers/mediaplayback.h"
#include "viewers/mediaplayers.h"
#include "viewers/panecommands.h"
#include "viewers/panedocument.h"
#include "viewers/panemessage.h"
#include "viewers/panerecord.h"
#include "viewers/panestatus.h"
#include "viewers/webbrowser.h"

using namespace win;

namespace {

// Panes by window handle, built on first use. Create and CreateChild add the entries that
// FromHandle looks up, and they are erased when the pane or its widget goes.
std::map<HWND, CPreview*>& Panes() {
    static std::map<HWND, CPreview*> panes;
    return panes;
}

// Wider than what MediaDispatch opens: type 106 counts as media for the menu and the commands, yet
// no player is tried for it.
bool IsMedia(std::uint16_t type) {
    return type >= 100 && type <= 199;
}

int ProfileInt(const char* entry, int fallback) {
    return static_cast<int>(TheApp().GetProfileInt(DefaultSectionName().c_str(), entry, fallback));
}

// Destroys a child window of the pane with its widget: a destroyed child
// window leaves the widget to its parent, which would keep showing it.
void DestroyChild(PaneHandle& child) {
    if (child.value) {
        const HWND hwnd = child.Get<HWND>(PaneHandle::Kind::Window);
        CWnd* wnd = CWnd::FromHandle(hwnd);
        // The widget is looked up while the window still exists. The QPointer turns null if
        // destroying the window also deletes the widget, so the delete below cannot free it twice.
        QPointer<QWidget> widget = wnd ? wnd->GetWidget() : nullptr;
        ::win::DestroyWindow(hwnd);
        delete widget.data();
    }
    child.Clear();
}

// The pane's widget: sizes, repaints and the context-menu request reach the pane.
class PreviewClient : public QWidget {
public:
    explicit PreviewClient(QWidget* parent) : QWidget(parent) {
        setObjectName("quick-view");
        // Tells Qt not to erase the background itself; the pane fills and draws its area through
        // its own device context.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }
    // Null until Attach has succeeded, so sizes and menu requests that arrive earlier are ignored.
    CPreview* m_pPane = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (m_pPane) {
            // Sizing comes before painting, so that a child window or player already has its new
            // extent when the pane is drawn again.
            m_pPane->OnSize();
            m_pPane->OnPaint();
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!m_pPane)
            return;
        QPoint at = event->globalPos();
        // From the keyboard: the client area's corner plus 5 pixels.
        if (event->reason() == QContextMenuEvent::Keyboard)
            at = mapToGlobal(QPoint(5, 5));
        m_pPane->OnContextMenu(POINT{at.x(), at.y()});
    }
};

} // namespace

// What the media players need of the pane and its frame.
class PreviewMediaHost final : public MediaPaneHost {
public:
    explicit PreviewMediaHost(CPreview& pane) : m_pane(pane) {}
    HWND Pane() override { return m_pane.m_hWnd; }
    void SetStatusText(int part, const std::string& text) override { m_pane.SetStatusPane(part, text); }
    void SetTimer(UINT id, UINT milliseconds) override { ::win::SetTimer(m_pane.m_hWnd, id, milliseconds, nullptr); }
    void KillTimer(UINT id) override { ::win::KillTimer(m_pane.m_hWnd, id); }
    int SliderPosition() override {
        QSlider* slider = Slider();
        // Without a slider the last position set is returned, so the players still get a usable
        // value.
        return slider ? slider->value() : m_slider;
    }
    void SetSliderPosition(int position) override {
        m_slider = position;
        // A slider the user is holding is left alone, or playback would pull it out of the user's
        // hand; the position is still remembered above.
        if (QSlider* slider = Slider(); slider && !slider->isSliderDown()) {
            // Without the blocker, setValue would emit valueChanged, and the handler connected in
            // MediaDispatch would send the player's own progress back to the pane as a move by the
            // user.
            const QSignalBlocker quiet(slider);
            slider->setValue(position);
        }
    }
    // The frame's position slider (range 0-100); null without the media bar.
    QSlider* Slider() {
        // The slider is looked up on each call instead of being kept, so a bar that is created or
        // removed later leaves no stale pointer here.
        QWidget* frame = m_pane.m_pFrame ? static_cast<QWidget*>(m_pane.m_pFrame->Inner()) : nullptr;
        auto* slider = frame ? frame->findChild<QSlider*>(QString("bar-%1").arg(kSliderId)) : nullptr;
        if (slider && slider->maximum() != 100)
            slider->setRange(0, 100);
        return slider;
    }
    bool SoundOff() override { return ProfileInt("sound off", 0) != 0; }
    void SetSoundOff(bool off) override {
        TheApp().WriteProfileInt(DefaultSectionName().c_str(), "sound off", off ? 1 : 0);
    }
    int Speed() override { return ProfileInt("speed", 8); }
    bool ResizeAviWindow() override { return ProfileInt("resize AVI window", 0) == 1; }
    bool AutoViewRunning() override { return FileManager().AutoViewRunning(); }
    void RestartAutoView() override { FileManager().RestartAutoView(); }

private:
    CPreview& m_pane;
    int m_slider = 0;
};

CPreview::CPreview() = default;

CPreview::~CPreview() {
    // Close reads the record to know what to release, so it must run before FreeRecord; Close
    // itself leaves the record allocated.
    if (m_pRecord)
        Close();
    FreeRecord();
    if (GetSafeHwnd())
        Panes().erase(m_hWnd);
}

// Makes a pane that fills a frame. The pane belongs to its widget and is deleted when that is
// destroyed, so callers must not delete it themselves. Null when the frame has no inner widget or
// the window cannot be attached.
CPreview* CPreview::Create(CMDIChildWnd* frame) {
    if (!frame || !frame->Inner())
        return nullptr;
    auto* pane = new CPreview;
    pane->m_pFrame = frame;
    // A frame of another class leaves the status bar null, and SetFrameStatusText then drops the
    // texts.
    if (auto* dock = dynamic_cast<CDocFrame*>(frame))
        pane->m_pStatusBar = qobject_cast<QStatusBar*>(dock->EditorStatusBar());
    auto* client = new PreviewClient(frame->Inner());
    if (!pane->Attach(client, WindowKind::MessageOnly)) {
        // The destroyed handler is not connected yet, so both objects have to be deleted by hand
        // here.
        delete pane;
        delete client;
        return nullptr;
    }
    client->m_pPane = pane;
    Panes()[pane->m_hWnd] = pane;
    // The pane goes with its widget.
    QObject::connect(client, &QObject::destroyed, [pane] { delete pane; });
    frame->SetCentralWidget(client);
    frame->AddView(pane->m_hWnd);
    return pane;
}

// Gives an existing pane object its window, inside the parent or as a top-level window when the
// parent has no wrapper. Unlike Create, the widget does not delete the pane, which stays with its
// owner.
BOOL CPreview::CreateChild(HWND parent, QStatusBar* statusBar) {
    m_pStatusBar = statusBar;
    CWnd* owner = CWnd::FromHandle(parent);
    auto* client = new PreviewClient(owner ? owner->GetWidget() : nullptr);
    if (!Attach(client, owner ? WindowKind::MessageOnly : WindowKind::TopLevel))
        return FALSE;
    client->m_pPane = this;
    Panes()[m_hWnd] = this;
    // The handler captures the handle and not the pane, so it still works when the pane object was
    // deleted before its widget.
    QObject::connect(client, &QObject::destroyed, [hwnd = m_hWnd] { Panes().erase(hwnd); });
    return TRUE;
}

CPreview* CPreview::FromHandle(HWND hwnd) {
    auto it = Panes().find(hwnd);
    return it == Panes().end() ? nullptr : it->second;
}

// Gives the text of the second status part. A type without an entry, such as 103 or 300, yields
// "Unknown".
const char* CPreview::KindText(std::uint16_t type) {
    switch (type) {
    case 1: return "Windows Icon";
    case 2: return "Windows Cursor";
    case 3: return "Windows Animated Cursor";
    case 5: return "Program";
    case 6: return "Archive or E-mail";
    case 7: return "True Type Font";
    case 10: return "Database";
    case 12: return "Outlook Express E-mail";
    case 20: return "Windows Clipboard";
    case 21: return "Windows Metafile";
    case 22: return "Windows Enhanced Metafile";
    case 23: return "Computer Graphics Metafile";
    case 24: return "WordPerfect Graphics";
    case 100: return "AVI Movie Clip";
    case 101: return "Animator Pro";
    case 102: return "QuickTime Movie";
    case 104: return "Wave Sound";
    case 105: return "MIDI Sequence";
    case 106: return "Vivo";
    case 107: return "Advanced Streaming";
    default: return "Unknown";
    }
}

// Opens a file by its type. A pane that already has a record returns TRUE without looking at the
// path, so another file needs FreeRecord first. After a failed open the record stays attached, so
// a message can be repainted and a reload tried.
BOOL CPreview::OpenFile(const std::string& path, const std::string& caption, int mode, std::uint16_t type) {
    if (m_pRecord)
        return TRUE;
    if (!GetSafeHwnd())
        return FALSE;
    m_pRecord = AttachPaneRecord(m_hWnd, &m_hRecord);
    if (!m_pRecord)
        return FALSE;
    PreviewData& r = *m_pRecord;
    ViewerContext* ctx = g_pViewerContext;
    r.WordWrap = ProfileInt("wrap", 1);
    r.WrapMode = ProfileInt("text wrap", 0);
    r.ViewColor = ProfileInt("view color", 0);
    r.SheetViewState = 6;
    r.Zoom = 1;
    r.Scale = 1.0f;
    // This type lasts only when the path is empty; otherwise the type argument replaces it a few
    // lines below.
    if (ctx)
        r.FileType = ctx->FileType;
    // The requested type is kept apart from the record's, which the dispatchers may change. A
    // clipboard file of type 20 that holds text becomes 300 in the record, but a reload has to
    // start from 20 again.
    m_nOpenType = type;
    m_strMessage.clear();
    if (path.empty())
        return FALSE;
    r.FileType = type;

    r.OpenMode = static_cast<std::int16_t>(mode);
    // A path longer than the field is cut to fit, with its terminating zero kept.
    std::snprintf(r.FilePath, sizeof r.FilePath, "%s", path.c_str());
    // ThirdPath carries the caption, which OnCommand reads back when it opens the file again.
    std::snprintf(r.ThirdPath, sizeof r.ThirdPath, "%s", caption.c_str());
    SetWindowText(caption);
    if (mode == 2)
        std::snprintf(r.SecondPath, sizeof r.SecondPath, "%s", path.c_str());
    ShowStatusTexts();

    if (type == 500) {
        if (CreateActiveMoviePane(m_hWnd, r))
            return TRUE;
        // The failed attempt may have altered the type, so it is set back. Neither 500 nor 501 is
        // taken by the dispatchers below, so OpenFile then returns FALSE.
        r.FileType = type;
    }
    if (type == 501) {
        if (CreateWebBrowserPane(m_hWnd, r))
            return TRUE;
        r.FileType = type;
    }
    // The drawing size must be in the record before the dispatchers run, since LibraryDispatch
    // fits the library's child window to it.
    LayoutDrawingArea();
    // The first step that returns true ends the chain. MediaDispatch returns true for its types
    // even when the player fails, so such an open counts as done and leaves a message in the pane.
    return LibraryDispatch() || MediaDispatch() || MetafileDispatch() || ShowPaneDocument(m_hWnd, r) ? TRUE : FALSE;
}

// Copies the pane's client size into the record and, when there is one, into the shared viewer
// context. It needs a record; painting and sizing call it again so that both follow the window.
void CPreview::LayoutDrawingArea() {
    PreviewData& r = *m_pRecord;
    RECT client{0, 0, 0, 0};
    ::win::GetClientRect(m_hWnd, &client);
    r.DrawOriginX = r.DrawOriginY = 0;
    r.DrawWidth = client.right;
    r.DrawHeight = client.bottom;
    if (ViewerContext* ctx = g_pViewerContext) {
        ctx->PreviewWidth = r.DrawWidth;
        ctx->PreviewHeight = r.DrawHeight;
        ctx->PreviewOriginX = 0;
        ctx->PreviewOriginY = 0;
    }
}

void CPreview::SetStatusPane(int index, const std::string& text) {
    SetFrameStatusText(m_pStatusBar, index, text);
}

void CPreview::ShowStatusTexts() {
    const char* path = m_pRecord->FilePath;
    const char* slash = std::strrchr(path, '/');
    // The first part is the bare file name: "/home/docs/a.ico" gives "a.ico", and a path without a
    // slash is shown whole.
    SetStatusPane(0, slash ? slash + 1 : path);
    SetStatusPane(1, KindText(m_pRecord->FileType));
}

void CPreview::ShowMessage(const char* text) {
    // The text is kept so that OnPaint can draw it again after the pane has been cleared.
    m_strMessage = text;
    DrawPaneMessage(m_hWnd, text);
}

// Starts the animated cursor from its first frame. OnPaint calls this, so each repaint of such a
// file restarts the animation. The timer is armed only after the library has drawn, and OnTimer
// carries on from there.
void CPreview::StartCursor() {
    m_pRecord->CurrentFrame = 0;
    KillTimer(m_hWnd, kCursorTimer);
    if (lumen::Library::Get<61>()(m_hWnd, m_pRecord->FilePath))
        SetTimer(m_hWnd, kCursorTimer, 100, nullptr);
}

void CPreview::FontStep() {
    // The pane does not scroll: the library leaves its drawing's extent in
    // these two, which would push the next step off the pane.
    m_pRecord->ScrollX = m_pRecord->ScrollY = 0;
    lumen::Library::Get<59>()(m_hWnd, m_pRecord->FilePath);
}

// Tries the library's own views for types 1, 2, 3, 5, 7 and 10, and sends 50 to 79 to
// ViewerPlugin. False lets OpenFile go on to the next dispatcher.
bool CPreview::LibraryDispatch() {
    ViewerContext* ctx = g_pViewerContext;
    if (ctx)
        ctx->CurrentBitmap = nullptr;
    PreviewData& r = *m_pRecord;
    const std::uint16_t type = r.FileType;
    if ((type >= 50 && type <= 79))
        return ViewerPlugin();
    if (type != 1 && type != 2 && type != 3 && type != 5 && type != 7 && type != 10)
        return false;
    if (!lumen::Library::Load())
        return false;
    int shown = 0;
    switch (type) {
    case 1: shown = lumen::Library::Get<60>()(m_hWnd, r.FilePath); break;
    case 2: shown = lumen::Library::Get<61>()(m_hWnd, r.FilePath); break;
    case 3:
        r.CurrentFrame = 0;
        // A timer left from an earlier start is stopped first, so none keeps running when this
        // draw fails.
        KillTimer(m_hWnd, kCursorTimer);
        shown = lumen::Library::Get<61>()(m_hWnd, r.FilePath);
        if (shown)
            SetTimer(m_hWnd, kCursorTimer, 100, nullptr);
        break;
    // This call gets no path; the library finds the pane's record through the window's user-data
    // slot.
    case 5: shown = lumen::Library::Get<15>()(m_hWnd); break;
    case 7:
        r.ScrollX = r.ScrollY = 0;
        shown = lumen::Library::Get<59>()(m_hWnd, r.FilePath);
        break;
    case 10: shown = lumen::Library::Get<10>()(m_hWnd, r.FilePath); break;
    default: break;
    }
    // In state 6 the view is a child window, which is stretched over the whole drawing area.
    if (shown && r.PaneState == 6 && r.ChildWindow.value)
        ::win::MoveWindow(r.ChildWindow.Get<HWND>(PaneHandle::Kind::Window), 0, 0, r.DrawWidth, r.DrawHeight, TRUE);
    return shown != 0;
}

// Nothing fills the plug-in table, so no plug-in is ever found.
bool CPreview::ViewerPlugin() {
    // The message stays in m_strMessage for repaints, while the false below makes OpenFile fail,
    // as no later step takes types 50 to 79.
    ShowMessage(kFilterMissingText);
    return false;
}

// Does for types 80 to 99 what ViewerPlugin does for its range: the message is shown and the open
// fails.
bool CPreview::MetafilePlugin() {
    ShowMessage(kFilterMissingText);
    return false;
}

// Hands types 100, 101, 102, 104 and 105 to the media players. False means the type is not one of
// these; a player that cannot open its file still gives true, with an error text in the pane.
bool CPreview::MediaDispatch() {
    PreviewData& r = *m_pRecord;
    if (ViewerContext* ctx = g_pViewerContext)
        ctx->FilePath[0] = 0;
    const std::uint16_t type = r.FileType;
    if (type != 100 && type != 101 && type != 102 && type != 104 && type != 105)
        return false;
    // Both objects are made at the first media file and kept for later ones. The host comes first
    // because the players are built on a reference to it.
    if (!m_pMediaHost) {
        m_pMediaHost = std::make_unique<PreviewMediaHost>(*this);
        m_pMedia = std::make_unique<MediaPlayers>(*m_pMediaHost);
    }
    bool soundOff = false;
    const bool opened = m_pMedia->Open(r, soundOff);
    if (soundOff)
        ShowMessage(kSoundOffText);
    if (opened) {
        // The bars are shown before the slider is looked up, since the slider is part of the media
        // bar.
        if (auto* dock = dynamic_cast<CDockChildWnd*>(m_pFrame); dock && dock->BarsKind() != 1)
            dock->ShowBarsForType(1);
        // The user's moves of the slider reach the pane as its scroll messages.
        if (QSlider* slider = m_pMediaHost->Slider()) {
            // The old connection is removed first; otherwise each reload would add another, and
            // one move of the slider would send several messages.
            QObject::disconnect(slider, &QSlider::valueChanged, GetWidget(), nullptr);
            QObject::connect(slider, &QSlider::valueChanged, GetWidget(), [hwnd = m_hWnd](int value) {
                // The value travels in the high word and the scroll code in the low one, where
                // WindowProc takes them apart: with SB_THUMBPOSITION being 4, position 40 is sent
                // as 0x280004.
                SendMessage(hwnd, WM_HSCROLL, static_cast<WPARAM>(SB_THUMBPOSITION | (value & 0xFFFF) << 16), 0);
            });
        }
    } else {
        ShowMessage(kPreviewErrorText);
    }
    return true;
}

// Shows types 20 to 24. For 20, 21 and 22 the library may draw nothing itself and instead leave a
// bitmap or a text file's path in the viewer context; this method then shows what was left.
bool CPreview::MetafileDispatch() {
    PreviewData& r = *m_pRecord;
    ViewerContext* ctx = g_pViewerContext;
    if (ctx) {
        ctx->CurrentBitmap = nullptr;
        ctx->FilePath[0] = 0;
    }
    const std::uint16_t type = r.FileType;
    if (type >= 80 && type <= 99)
        return MetafilePlugin();
    if (type < 20 || type > 24 || !lumen::Library::Load())
        return false;
    if (type == 23)
        return lumen::Library::Get<9>()(m_hWnd, r.FilePath) != 0;
    if (type == 24)
        return lumen::Library::Get<7>()(m_hWnd, r.FilePath) != 0;
    if (ctx) {
        // Both results are cleared beforehand, so whatever is found in them afterwards came from
        // this call.
        ctx->CurrentDib = nullptr;
        ctx->DocumentPath[0] = 0;
    }
    if (lumen::Library::Get<16>()(m_hWnd, r.FilePath))
        return true;
    if (ctx && ctx->CurrentDib) {
        // A clipboard file holding a bitmap: the pane keeps the DIB and shows it.
        r.PaneState = 2;
        // With 201 the record no longer counts as a clipboard file or as media; painting and
        // closing go by PaneState 2 and the Dib kind instead.
        r.FileType = 201;
        r.ChildWindow.Set(PaneHandle::Kind::Dib, ctx->CurrentDib);
        // Ownership moves to the pane: the context lets go of the block, and Close frees it.
        ctx->CurrentDib = nullptr;
        OnPaint();
        return true;
    }
    if (ctx && ctx->DocumentPath[0]) {
        r.FileType = 300;
        std::snprintf(ctx->FilePath, sizeof ctx->FilePath, "%s", ctx->DocumentPath);
        // The result is not used: the file counts as opened whether or not the text appears, and
        // the text file is deleted either way.
        ShowClipboardText(m_hWnd, ctx->FilePath);
        return true;
    }
    return false;
}

// Draws the pane's current content. PaneState is checked before FileType, because child windows
// and a clipboard bitmap are handled alike whatever the type says. Without a record or the library
// nothing is drawn.
void CPreview::OnPaint() {
    if (!m_pRecord || !lumen::Library::Load())
        return;
    PreviewData& r = *m_pRecord;
    LayoutDrawingArea();
    if (r.PaneState == 8)
        return;
    if (r.PaneState == 6 || r.PaneState == 15) {
        // The child window paints itself, so the pane just asks it to.
        if (r.ChildWindow.value)
            InvalidateRect(r.ChildWindow.Get<HWND>(PaneHandle::Kind::Window), nullptr, TRUE);
        return;
    }
    if (r.PaneState == 2 && r.ChildWindow.kind == PaneHandle::Kind::Dib) {
        // The clipboard file's bitmap, at the pane's corner.
        auto block = r.ChildWindow.Get<HGLOBAL>(PaneHandle::Kind::Dib);
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
        if (header) {
            HDC dc = GetDC(m_hWnd);
            PatBlt(dc, 0, 0, r.DrawWidth, r.DrawHeight, WHITENESS);
            // Counts the four-byte entries between header and pixels. A 4-bit bitmap with
            // biClrUsed 0 has 1 << 4 = 16, so after a 40-byte header its pixels start at byte 104.
            // Above 8 bits there are none, except the three masks of BI_BITFIELDS.
            const int colours = header->biBitCount <= 8
                                    ? (header->biClrUsed ? static_cast<int>(header->biClrUsed) : 1 << header->biBitCount)
                                    : (header->biCompression == BI_BITFIELDS ? 3 : 0);
            const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + header->biSize + colours * 4;
            // A negative height marks a bitmap stored top-down; the drawing extent needs its
            // absolute value.
            const int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
            StretchDIBits(dc, 0, 0, header->biWidth, height, 0, 0, header->biWidth, height, bits,
                          reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
            ReleaseDC(m_hWnd, dc);
            GlobalUnlock(block);
        }
        return;
    }
    if (r.FileType != 501) {
        // The background is erased before each paint, as a window's is.
        HDC dc = GetDC(m_hWnd);
        PatBlt(dc, 0, 0, r.DrawWidth, r.DrawHeight, WHITENESS);
        ReleaseDC(m_hWnd, dc);
    }
    switch (r.FileType) {
    case 1: lumen::Library::Get<60>()(m_hWnd, r.FilePath); break;
    case 2: lumen::Library::Get<61>()(m_hWnd, r.FilePath); break;
    case 3: StartCursor(); break;
    case 7: FontStep(); break;
    case 20:
    case 21:
    case 22: lumen::Library::Get<16>()(m_hWnd, r.FilePath); break;
    case 23: lumen::Library::Get<9>()(m_hWnd, r.FilePath); break;
    case 24: lumen::Library::Get<7>()(m_hWnd, r.FilePath); break;
    case 10: lumen::Library::Get<10>()(m_hWnd, r.FilePath); break;
    case 501: PaintWebBrowserPane(r); break;
    case 500: PaintActiveMoviePane(r); break;
    case 100:
    case 102:
        // A movie that did not open falls through to the default case, which repaints the error
        // text MediaDispatch stored.
        if (r.MediaOpen && m_pMedia) {
            m_pMedia->Paint(r);
            break;
        }
        [[fallthrough]];
    default:
        if (!m_strMessage.empty())
            ShowMessage(m_strMessage.c_str());
        break;
    }
}

// Fits the content to the new client area: a child window is moved, while types 500, 501, 100 and
// 102 go to their own sizing calls. Content drawn directly needs nothing here, since the widget's
// resize handler repaints afterwards.
void CPreview::OnSize() {
    if (!m_pRecord)
        return;
    PreviewData& r = *m_pRecord;
    LayoutDrawingArea();
    if ((r.PaneState == 6 || r.PaneState == 15) && r.ChildWindow.value) {
        ::win::MoveWindow(r.ChildWindow.Get<HWND>(PaneHandle::Kind::Window), 0, 0, r.DrawWidth, r.DrawHeight, TRUE);
        return;
    }
    if (r.FileType == 501)
        SizeWebBrowserPane(r, r.DrawWidth, r.DrawHeight);
    else if (r.FileType == 500)
        SizeActiveMoviePane(r, r.DrawWidth, r.DrawHeight);
    else if ((r.FileType == 100 || r.FileType == 102) && m_pMedia)
        m_pMedia->Size(r);
}

void CPreview::OnTimer(UINT id) {
    if (!m_pRecord)
        return;
    if (id == kCursorTimer) {
        // The timer is stopped while the library draws and armed again only on success. The 100 ms
        // thus count from the end of a draw, and a failed draw ends the animation. Unlike
        // StartCursor, this leaves CurrentFrame as it stands.
        KillTimer(m_hWnd, kCursorTimer);
        if (lumen::Library::Load() && lumen::Library::Get<61>()(m_hWnd, m_pRecord->FilePath))
            SetTimer(m_hWnd, kCursorTimer, 100, nullptr);
    } else if ((id == kMediaTimerId || id == kVideoFrameTimerId) && m_pMedia) {
        m_pMedia->OnTimer(*m_pRecord, id);
    }
}

// Releases what the pane shows but keeps the record, whose path, caption and mode a reload still
// needs. ChildWindow and TypeData are cleared once released, so a pane destroyed while its reload
// is pending does not release them a second time.
void CPreview::Close() {
    if (!m_pRecord)
        return;
    PreviewData& r = *m_pRecord;
    // Only a temporary copy the program made is deleted, never the user's file.
    ReleaseSecondPath(r);
    r.UseSecondPath = 0;
    if (r.PaneState == 6) {
        // In state 6 the block goes back through the library's own call. Clearing TypeData
        // afterwards keeps it away from the GlobalFree at the end of this method.
        if (r.TypeData.kind == PaneHandle::Kind::Block && lumen::Library::Load())
            lumen::Library::Get<28>()(r.TypeData.Get<lumen::ExeInfo*>(PaneHandle::Kind::Block));
        r.TypeData.Clear();
        DestroyChild(r.ChildWindow);
    } else if (r.PaneState == 15) {
        // The text view goes too, or a reload would open a second one over it.
        DestroyChild(r.ChildWindow);
    } else if (r.PaneState == 2 && r.ChildWindow.kind == PaneHandle::Kind::Dib) {
        // This is the block MetafileDispatch took over from the viewer context.
        GlobalFree(r.ChildWindow.Get<HGLOBAL>(PaneHandle::Kind::Dib));
        r.ChildWindow.Clear();
    } else if (r.FileType == 3) {
        KillTimer(m_hWnd, kCursorTimer);
    } else if (IsMedia(r.FileType) && m_pMedia) {
        m_pMedia->Close(r);
    } else if (r.FileType == 501) {
        CloseWebBrowserPane(r);
    } else if (r.FileType == 500) {
        CloseActiveMoviePane(r);
    }
    // A value still held here was not released by the branches above and is freed as a global
    // memory block.
    if (r.TypeData.value) {
        GlobalFree(reinterpret_cast<HGLOBAL>(r.TypeData.value));
        r.TypeData.Clear();
    }
}

// Sets the record pointer to null as well, which OpenFile requires before it loads another file.
// Call Close first, because the handles to the content are lost with the record.
void CPreview::FreeRecord() {
    DetachPaneRecord(GetSafeHwnd(), &m_hRecord, &m_pRecord);
}

// Picks the menu by type: 5 has its own, 100 to 199 share the media menu, and 1, 2 and 20 to 26
// share one with Copy. Type 3 or 300 gets 10166, which adds nothing to the two common items.
UINT CPreview::ContextMenuId(std::uint16_t type) {
    if (type == 5)
        return 10167;
    if (IsMedia(type))
        return 10159;
    if (type == 1 || type == 2 || (type >= 20 && type <= 26))
        return 10161;
    return 10166;
}

std::vector<CPreview::MenuItem> CPreview::ContextMenuItems(std::uint16_t type) {
    std::vector<MenuItem> items{{ID_NEW_HEX, "New Hex Window"}, {ID_OPEN_ASSOCIATED, "Open Associated Application"}};
    switch (ContextMenuId(type)) {
    case 10167:
        items.insert(items.end(), {{ID_COPY, "Copy"}, {ID_EXTRACT_ICON, "Extract Icon..."}, {ID_PRINT, "Print..."}});
        break;
    case 10159:
        items.insert(items.end(),
                     {{ID_COPY, "Copy"}, {ID_PLAY, "Play"}, {ID_STOP, "Stop"}, {ID_PAUSE, "Pause"}, {ID_SOUND, "Sound"}});
        break;
    case 10161: items.push_back({ID_COPY, "Copy"}); break;
    default: break;
    }
    return items;
}

// Builds the menu from the record's present type, so a clipboard file shown as text gets the menu
// of type 300. Whether an item is enabled comes from OnUpdateCommand, which keeps those rules in
// one place.
void CPreview::OnContextMenu(POINT screen) {
    if (!m_pRecord)
        return;
    std::vector<PaneMenuItem> items;
    for (const MenuItem& item : ContextMenuItems(m_pRecord->FileType))
        items.push_back({item.id, item.text});
    RunPaneMenu(GetWidget(), m_hWnd, ContextMenuId(m_pRecord->FileType), items,
                [this](UINT id) {
                    BOOL enabled = TRUE;
                    OnUpdateCommand(id, enabled);
                    return enabled != FALSE;
                },
                screen);
}

// Gives the kind PrintPaneFile is called with, or 0 when there is nothing to print. The order
// counts: an open video wins over the type, and a text view over the type ranges. Type 306 in
// state 15 gives 1, type 21 outside that state 2, and type 7 without video 0.
int CPreview::PrintKind() const {
    if (!m_pRecord)
        return 0;
    const PreviewData& r = *m_pRecord;
    const std::uint16_t type = r.FileType;
    if (r.VideoOpen)
        return 2;
    if (type >= 400 && type <= 403)
        return 3;
    if (r.PaneState == 15)
        return 1;
    if ((type >= 20 && type <= 26) || (type >= 80 && type <= 99) || type == 1 || type == 2 || type == 5)
        return 2;
    return 0;
}

void CPreview::Print() {
    const int kind = PrintKind();
    if (!kind)
        return;
    // While this handle is set, OnUpdateCommand reports Print as disabled.
    m_hPrintDialog = PrintPaneFile(m_pFrame ? m_pFrame->m_hWnd : m_hWnd, *m_pRecord, kind);
}

void CPreview::NewHexWindow() {
    OpenPaneInHexWindow(*m_pRecord);
}

// Writes the icon of the shown file to the target and returns the library's result. Results 0 and
// -2 also bring up an error box; 0 is returned without one when there is no record or library.
int CPreview::ExtractIconTo(const std::string& target) {
    if (!m_pRecord || !lumen::Library::Load())
        return 0;
    if (ViewerContext* ctx = g_pViewerContext)
        std::snprintf(ctx->FilePath, sizeof ctx->FilePath, "%s", m_pRecord->FilePath);
    // The buffer holds 259 characters and the terminating zero; a longer target is cut.
    char destination[260];
    std::snprintf(destination, sizeof destination, "%s", target.c_str());
    int replace = 1;
    const int result = lumen::Library::Get<42>()(m_pRecord->FilePath, destination, &replace);
    if (result == 0)
        MessageBox(m_hWnd, kExtractIconErrorText, "", MB_OK | MB_ICONERROR);
    else if (result == -2)
        MessageBox(m_hWnd, kMissingFiltersText, "", MB_OK | MB_ICONERROR);
    return result;
}

void CPreview::ExtractIcon() {
    const QString folder = QString::fromStdString(GetPathFolder(m_pRecord->FilePath));
    QFileDialog dialog(m_pFrame && m_pFrame->GetWidget() ? m_pFrame->GetWidget() : GetWidget(), "Get File Name",
                       folder, "Icons (*.ICO) (*.ico)");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one: "logo" becomes "logo.ico".
    dialog.setDefaultSuffix("ico");
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile("*.ico");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ExtractIconTo(dialog.selectedFiles().front().toStdString());
}

// Type 501 opened as 557 is refreshed in place and keeps its record. Other content is closed at
// once and opened again by a posted command, after the current message has been handled.
void CPreview::Reload() {
    PreviewData& r = *m_pRecord;
    if (r.FileType == 501 && m_nOpenType == 557) {
        RefreshWebBrowserPane(r);
        return;
    }
    Close();
    // Marks the posted command as wanted. If two reloads are posted before the first runs, that
    // one clears the flag and the second does nothing.
    m_bReloadPending = true;
    PostMessage(m_hWnd, WM_COMMAND, kReopen, 0);
}

// Tells whether a command is available now. The return value says whether the id is known here,
// and enabled is left untouched when it is not. Without a record everything but Sound is disabled.
BOOL CPreview::OnUpdateCommand(UINT id, BOOL& enabled) {
    const PreviewData* r = m_pRecord;
    switch (id) {
    case ID_PRINT: enabled = r && !m_hPrintDialog; return TRUE;
    case ID_COPY: enabled = r != nullptr; return TRUE;
    case ID_NEW_HEX: enabled = r && !IsMedia(r->FileType); return TRUE;
    case ID_OPEN_ASSOCIATED:
    case ID_RELOAD: enabled = r != nullptr; return TRUE;
    case ID_EXTRACT_ICON: enabled = r && r->FileType == 5; return TRUE;
    case ID_DECREASE_FONT:
    case ID_INCREASE_FONT: enabled = r && (r->FileType == 7 || (r->FileType == 501 && m_nOpenType == 557)); return TRUE;
    case ID_PLAY: enabled = r && !r->Playing; return TRUE;
    case ID_STOP:
    case ID_PAUSE: enabled = r && IsMedia(r->FileType) && r->Playing; return TRUE;
    case ID_SOUND: enabled = TRUE; return TRUE;
    default: return FALSE;
    }
}

BOOL CPreview::OnCommand(UINT id) {
    if (id == kReopen) {
        if (!m_bReloadPending || !m_pRecord)
            return TRUE;
        m_bReloadPending = false;
        // The strings are copied out because FreeRecord releases the memory they are read from.
        const std::string path = m_pRecord->FilePath, caption = m_pRecord->ThirdPath;
        const int mode = m_pRecord->OpenMode;
        FreeRecord();
        // The type first asked for is used, since the record's own may have been changed while the
        // file was shown.
        OpenFile(path, caption, mode, m_nOpenType);
        OnPaint();
        return TRUE;
    }
    if (!m_pRecord)
        return FALSE;
    PreviewData& r = *m_pRecord;
    switch (id) {
    case ID_PRINT: Print(); return TRUE;
    case ID_COPY:
        if (lumen::Library::Load())
            lumen::Library::Get<24>()(m_hWnd);
        return TRUE;
    case ID_NEW_HEX:
        // The test is repeated here because a command can arrive without passing through the menu
        // that would have disabled it.
        if (!IsMedia(r.FileType))
            NewHexWindow();
        return TRUE;
    case ID_OPEN_ASSOCIATED: ShellOpenFile(r.FilePath); return TRUE;
    case ID_EXTRACT_ICON: ExtractIcon(); return TRUE;
    case ID_RELOAD: Reload(); return TRUE;
    case ID_DECREASE_FONT:
    case ID_INCREASE_FONT: {
        const bool up = id == ID_INCREASE_FONT;
        if (r.FileType == 7) {
            // OpenFile sets Zoom to 1, so the first increase makes it 3.
            r.Zoom += up ? 2 : -2;
            if (lumen::Library::Load()) {
                HDC dc = GetDC(m_hWnd);
                // FontStep does not erase, so the old sample is cleared first; otherwise the new
                // size would be drawn over it.
                PatBlt(dc, 0, 0, r.DrawWidth, r.DrawHeight, WHITENESS);
                ReleaseDC(m_hWnd, dc);
                FontStep();
            }
        } else if (r.FileType == 501 && m_nOpenType == 557) {
            ZoomWebBrowserPane(r, up ? +1 : -1);
        }
        return TRUE;
    }
    case ID_PLAY:
        // The players exist only once a media file has been dispatched; before that the command is
        // accepted and does nothing.
        if (m_pMedia)
            m_pMedia->Play(r);
        return TRUE;
    case ID_STOP:
        if (m_pMedia)
            m_pMedia->Stop(r);
        return TRUE;
    case ID_PAUSE:
        if (m_pMedia)
            m_pMedia->Pause(r);
        return TRUE;
    case ID_SOUND:
        if (m_pMedia)
            m_pMedia->OnSoundCommand(r);
        return TRUE;
    case kCreateActiveMovieCommand:
        // A record that already has a movie object keeps it, so repeating the command does not
        // create a second one.
        if (!ActiveMovieOf(r))
            CreateActiveMoviePane(m_hWnd, r);
        return TRUE;
    default: return FALSE;
    }
}

// Routes timer, command, scroll and end-of-play messages to the pane's handlers. Commands
// OnCommand does not know, and scrolling outside media files, go on to the base class.
LRESULT CPreview::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER: OnTimer(static_cast<UINT>(wParam)); return 0;
    case WM_COMMAND:
        if (OnCommand(LOWORD(wParam)))
            return 0;
        break;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The media slider, inert while playing.
        if (m_pRecord && m_pMedia && IsMedia(m_pRecord->FileType)) {
            // These are the messages the slider handler in MediaDispatch sends: the low word is
            // the scroll code, the high word the position.
            m_pMedia->OnSlider(*m_pRecord, LOWORD(wParam), HIWORD(wParam));
            return 0;
        }
        break;
    case MM_MCINOTIFY:
        // Playback may end after the record is gone, so the notification is then swallowed without
        // reaching the players.
        if (m_pRecord && m_pMedia)
            m_pMedia->OnEndOfPlay(*m_pRecord, wParam);
        return 0;
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
