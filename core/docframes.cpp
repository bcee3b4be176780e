// Document frames: their shared life (count, last created and activated,
// opening maximised by "Frame"/"MDI"), their bars by kind, the split frames
// and the stand-in views.
#include "core/docframes.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "core/app.h"
#include "core/mainframe.h"
#include "core/mainframe_commands.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "filemanager/viewoptions.h"
#include "editors/services.h"
#include "platform/base/winapp.h"
#include "platform/ui/shellnotify.h"
#include "viewers/services.h"

std::int16_t g_nOpenDocuments = 0;
// CResFrame takes its place from this frame, so it must read the handle before its own creation
// replaces it.
win::HWND g_hLastCreatedFrame = nullptr;
// WindowProc accepts a maximise or restore as the user's choice only from this frame.
win::HWND g_hLastActivatedFrame = nullptr;
// Noted when the only open frame is closed in its normal state. It stays all zeros until then,
// which CResFrame recognises by right not being greater than left.
win::RECT g_rectClosedFrame{};
// While set, WindowProc records neither the maximised state nor the closing rectangle.
bool g_bClosingAllFrames = false;
static bool g_bFrameCreating = false; // between a frame's creation and its first activation

namespace {

// A new frame lower than this is enlarged on its first activation, and this is also the least
// height it then gets.
constexpr int kSmallestFrameHeight = 100;

// Reads at most limit bytes and sets cut only when the file really has more. With a limit of
// 65536, a file of that size ends with an empty read and cut stays false; one byte more is read
// with no room left, so nothing is added and cut becomes true. A file that cannot be opened looks
// like an empty one.
std::string ReadFilePrefix(const std::string& path, std::size_t limit, bool* cut) {
    std::string data;
    *cut = false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return data;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        std::size_t room = limit - data.size();
        data.append(buffer, std::min(got, room));
        if (got > room) {
            *cut = true;
            break;
        }
    }
    std::fclose(file);
    return data;
}

QString HexDump(const std::string& data, bool cut) {
    QString text;
    // A full row takes 76 characters: 10 for the offset, 48 for the bytes, a space, 16 for the
    // text and the line break. The 78 reserved per row therefore cover it.
    text.reserve(int(data.size() / 16 + 1) * 78);
    char line[96];
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        int n = std::snprintf(line, sizeof line, "%08zX  ", offset);
        std::string ascii;
        for (std::size_t i = 0; i < 16; ++i) {
            if (offset + i < data.size()) {
                auto byte = static_cast<unsigned char>(data[offset + i]);
                n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02X ", byte);
                // Only printable ASCII, 0x20 to 0x7E, is shown as it is; other bytes become a dot
                // so that they cannot break the row.
                ascii += byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
            } else {
                // Blanks fill up a short last row to keep the text column aligned. Of 20 bytes,
                // the second row holds 4 and gets 12 of these fillers.
                n += std::snprintf(line + n, sizeof line - std::size_t(n), "   ");
            }
        }
        text += QString::fromLatin1(line) + ' ' + QString::fromLatin1(ascii.c_str()) + '\n';
    }
    if (cut)
        text += "...\n";
    return text;
}

std::string DefaultSection() {
    return DefaultSectionName();
}

// CreateToolbar turns an entry with command 0 into a separator and uses the text as both label and
// tip.
std::vector<std::pair<const char*, win::UINT>> TextButtons() {
    return {{"Save", 57603},        {"Publish", 43785},
            {"Print", 57607},       {"", 0},
            {"Find", 57636},        {"Find Next", 57640},
            {"", 0},                {"Increase Font Size", 41017},
            {"Decrease Font Size", 41024}, {"Word Wrap Switch", 10755},
            {"", 0},                {"Undo", 57643},
            {"Redo", 57644},        {"Cut", 43621},
            {"Copy", 43619},        {"Paste", 43620},
            {"Select All", 43618}};
}

// The split options of a kind: orientation and the two size pairs.
struct SplitOptions {
    // Start of the profile keys: "html" leads to "html size1 x" and "html orientation".
    const char* prefix;
    // These are pointers to the option variables themselves, so what one frame writes is what the
    // next frame of its kind loads. Zero means panes side by side, any other value one above the
    // other.
    int* orientation;
    int* x;
    int* y;
    // RememberSizes updates this pair even while a pane is collapsed, when it leaves x and y
    // alone.
    int* x1;
    int* y1;
};

// Kind 3 selects the resource viewer's options; any other kind, such as the 2 passed by
// CHtmlChildWnd, gets the HTML ones.
SplitOptions OptionsOf(int kind) {
    if (kind == 3)
        return {"res", &g_optViewResOrientation, &g_optViewResSize1X, &g_optViewResSize1Y, &g_optViewResSize1X1,
                &g_optViewResSize1Y1};
    return {"html", &g_optViewHtmlOrientation, &g_optViewHtmlSize1X, &g_optViewHtmlSize1Y, &g_optViewHtmlSize1X1,
            &g_optViewHtmlSize1Y1};
}

} // namespace

// ---- stand-in views

CPlaceholderView* CPlaceholderView::Create(win::CMDIChildWnd* frame, Mode mode, const std::string& path) {
    if (!frame || !frame->Inner())
        return nullptr;
    auto* editor = new QPlainTextEdit(frame->Inner());
    editor->setReadOnly(true);
    editor->setObjectName(mode == Mode::Hex ? "placeholder-hex" : "placeholder-text");
    editor->setLineWrapMode(mode == Mode::Hex ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    if (mode == Mode::Hex)
        editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* view = new CPlaceholderView;
    // The mode has to be set before Load, which chooses between hex dump and text by it.
    view->m_mode = mode;
    // When attaching fails, the view and the editor are still two separate objects, so both are
    // freed here.
    if (!view->Attach(editor, win::WindowKind::MessageOnly)) {
        delete view;
        delete editor;
        return nullptr;
    }
    view->Load(path);
    // The view is now in the frame's list; the split templates take it out again before passing it
    // to CreatePanes.
    frame->AddView(view->m_hWnd);
    return view;
}

CPlaceholderView* CPlaceholderView::FromHandle(win::HWND view) {
    return dynamic_cast<CPlaceholderView*>(win::CWnd::FromHandle(view));
}

QPlainTextEdit* CPlaceholderView::Editor() const {
    // The cast holds because Create attaches nothing but a QPlainTextEdit.
    return static_cast<QPlainTextEdit*>(GetWidget());
}

void CPlaceholderView::Load(const std::string& path) {
    QPlainTextEdit* editor = Editor();
    if (!editor)
        return;
    // A new document has no path yet and shows as an empty page.
    if (path.empty()) {
        editor->clear();
        return;
    }
    bool cut = false;
    if (m_mode == Mode::Hex) {
        editor->setPlainText(HexDump(ReadFilePrefix(path, kHexShownBytes, &cut), cut));
    } else {
        // Text mode reads 16 times as many bytes as the hex dump, which spends 76 characters on 16
        // bytes. A cut inside a multi-byte UTF-8 character may leave a replacement character
        // before the dots.
        std::string data = ReadFilePrefix(path, 16 * kHexShownBytes, &cut);
        editor->setPlainText(QString::fromUtf8(data.data(), int(data.size())) + (cut ? "\n..." : ""));
    }
}

void CPlaceholderView::SelectAll() {
    if (QPlainTextEdit* editor = Editor())
        editor->selectAll();
}

void CPlaceholderView::Copy() {
    if (QPlainTextEdit* editor = Editor())
        editor->copy();
}

bool CPlaceholderView::HasSelection() const {
    QPlainTextEdit* editor = Editor();
    return editor && editor->textCursor().hasSelection();
}

// ---- frame life

win::BOOL CDocFrame::OnCreateFrame() {
    // The program's mark, not the toolkit's, in the window's corner and,
    // when maximized, at the start of the menu bar.
    if (QMdiSubWindow* sub = SubWindow())
        sub->setWindowIcon(win::IconOfHandle(win::LoadAppIcon(800)));
    // Both flags last until OnActivated. The frame's own covers its first sizing, and the global
    // one covers the other frames, which the toolkit may resize while this one opens.
    m_bCreating = true;
    g_bFrameCreating = true;
    ++g_nOpenDocuments;
    g_hLastCreatedFrame = m_hWnd;
    return win::TRUE;
}

void CDocFrame::ActivateFrame(int showCmd) {
    // A value of -1 means the caller asks for no particular state, so the remembered choice
    // applies; an explicit state is left as it is.
    if (showCmd == -1 && g_optFrameMDI == 1)
        showCmd = win::SW_SHOWMAXIMIZED;
    // A frame that neither follows another nor the last one closed (after
    // Close All, say) would show as a bare title bar: two thirds of the
    // work area instead.
    if (QMdiSubWindow* sub = SubWindow(); sub && m_bCreating && showCmd != win::SW_SHOWMAXIMIZED &&
                                          sub->height() < kSmallestFrameHeight && sub->mdiArea()) {
        // In a work area of 900 by 600, a new frame of 300 by 40 becomes 600 by 400. The width is
        // never reduced.
        const QSize area = sub->mdiArea()->viewport()->size();
        sub->resize(std::max(area.width() * 2 / 3, sub->width()), std::max(area.height() * 2 / 3, kSmallestFrameHeight));
    }
    // The base call comes before OnActivated, so a size message it causes still finds the creating
    // flags set and is not taken for the user's choice.
    win::CMDIChildWnd::ActivateFrame(showCmd);
    OnActivated();
}

void CDocFrame::OnActivated() {
    g_hLastActivatedFrame = m_hWnd;
    m_bCreating = false;
    g_bFrameCreating = false;
}

win::LRESULT CDocFrame::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_SIZE && !m_bCreating && !g_bFrameCreating && !g_bClosingAllFrames &&
        g_hLastActivatedFrame == m_hWnd) {
        // The user's choice for the next frames: maximised or not. What the
        // toolkit does to the others while a frame opens or all close is
        // no choice.
        if (wParam == win::SIZE_MAXIMIZED)
            g_optFrameMDI = 1;
        else if (wParam == win::SIZE_RESTORED || wParam == win::SIZE_MINIMIZED)
            g_optFrameMDI = 0;

    }
    // Only the last open window in its normal state is noted, since a maximised or minimised
    // rectangle would be no use as a size for the next frame. This must happen before the base
    // class handles the close.
    if (message == win::WM_CLOSE && g_nOpenDocuments == 1 && !g_bClosingAllFrames && SubWindow() &&
        !SubWindow()->isMaximized() && !SubWindow()->isMinimized())
        GetWindowRect(&g_rectClosedFrame);
    return win::CMDIChildWnd::WindowProc(message, wParam, lParam);
}

void CDocFrame::OnDestroyFrame() {
    // A frame destroyed before its first activation never reaches OnActivated. Without this the
    // global flag would stay on and WindowProc would ignore size changes of the other frames.
    if (m_bCreating)
        g_bFrameCreating = false;
    if (g_nOpenDocuments > 0)
        --g_nOpenDocuments;
    // Cleared so that no later lookup uses the handle of a destroyed window. CResFrame then falls
    // back to the rectangle of the last closed frame.
    if (g_hLastCreatedFrame == m_hWnd)
        g_hLastCreatedFrame = nullptr;
    if (g_hLastActivatedFrame == m_hWnd)
        g_hLastActivatedFrame = nullptr;
}

void CDocFrame::CreateEditorStatusBar(const std::vector<std::string>& panes) {
    if (!Inner() || panes.empty())
        return;
    QStatusBar* bar = Inner()->statusBar();
    bar->setObjectName(QString("bar-%1").arg(kEditorStatusBarId));
    // The first pane takes the free width and the others sit at the right end at the size of their
    // text, so a sample such as "Ln 9999, Col 9999" reserves the room its real contents need.
    for (std::size_t i = 0; i < panes.size(); ++i) {
        auto* label = new QLabel(QString::fromUtf8(panes[i]), bar);
        if (i == 0)
            bar->addWidget(label, 1);
        else
            bar->addPermanentWidget(label);
    }
    m_pEditorStatus = bar;
    bar->setVisible(g_optViewEditorStatus != 0);
}

QToolBar* CDocFrame::CreateToolbar(win::UINT id, const std::vector<std::pair<const char*, win::UINT>>& buttons,
                                   bool shown) {
    if (!Inner())
        return nullptr;
    auto* bar = new QToolBar(Inner());
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const auto& [tip, command] : buttons) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        QAction* action = bar->addAction(QString::fromUtf8(tip));
        action->setIcon(CommandIcon(command)); // a button without one shows its text
        // ShowBarsForType finds the buttons that need a menu by this number.
        action->setData(command);
        action->setToolTip(QString::fromUtf8(tip));
        // Commands of the frame's buttons are the main window's routing.
        win::UINT cmd = command;
        // The lambda holds its own copy of the command because the loop variable is gone when the
        // button is clicked. The command is posted, not sent, so the click has been handled before
        // a command that may close this frame runs.
        QObject::connect(action, &QAction::triggered, bar, [cmd] {
            if (g_hMainWnd)
                win::PostMessage(g_hMainWnd, win::WM_COMMAND, cmd, 0);
        });
    }
    Inner()->addToolBar(Qt::TopToolBarArea, bar);
    bar->setVisible(shown);
    return bar;
}

// ---- CDockChildWnd

CDockChildWnd::CDockChildWnd() {
    // The settings are read at construction, so they are ready when ShowBarsForType decides which
    // bars start visible. Without stored values the colour palette is shown and the button bars
    // are hidden.
    const std::string d = DefaultSection();
    win::CWinApp& app = TheApp();
    m_bColorPalette = static_cast<int>(app.GetProfileInt(d.c_str(), "color palette", 1));
    m_bTextButtons = static_cast<int>(app.GetProfileInt(d.c_str(), "text buttons", 0));
    m_bImageButtons = static_cast<int>(app.GetProfileInt(d.c_str(), "image buttons", 0));
    m_bEditButtons = static_cast<int>(app.GetProfileInt(d.c_str(), "edit buttons", 0));
}

win::BOOL CDockChildWnd::OnCreateFrame() {
    CDocFrame::OnCreateFrame();
    CreateEditorStatusBar({"", "", ""});
    return win::TRUE;
}

void CDockChildWnd::ShowBarsForType(int kind) {
    // Kept because the format bar and colour menu commands are accepted only for kind 3.
    m_nBarsKind = kind;
    switch (kind) {
    case 0:
        m_pImageBar = CreateToolbar(kImageToolbarId,
                                    {{"Select Area Tool", 43639}, {"Pick a Color Tool", 43642}, {"Fit to Window", 43679},
                                     {"Zoom In Tool", 43643}, {"Rotate Image 90 CW", 43677}, {"Flip Image", 33002},
                                     {"Mirror Image", 33001}, {"Toggle Track Information Window", 32942}, {"", 0},
                                     {"Copy", 43619}},
                                    m_bImageButtons != 0);
        // The select and zoom tools drop down the area and zoom menus,
        // which belong to the main window like the menu bar's.
        for (QAction* action : m_pImageBar ? m_pImageBar->actions() : QList<QAction*>()) {
            // A separator carries no data, so its command reads as 0 and is skipped by the test
            // below.
            const win::UINT command = action->data().toUInt();
            if (!g_pMainFrame || (command != 43639 && command != 43643))
                continue;
            action->setMenu(g_pMainFrame->BuildPopup(ImageMenuResource(command == 43639 ? 329 : 324), m_pImageBar));
            // The button's main part still triggers its command; only the arrow beside it opens
            // the menu.
            if (auto* button = qobject_cast<QToolButton*>(m_pImageBar->widgetForAction(action)))
                button->setPopupMode(QToolButton::MenuButtonPopup);
        }
        // The palette is created even when it is switched off, and then merely hidden.
        if (win::HWND palette = Viewers().CreateColorPalette(m_hWnd); palette && !m_bColorPalette)
            win::ShowWindow(palette, win::SW_HIDE);
        break;
    case 1: {
        m_pPreviewBar = CreateToolbar(kPreviewToolbarId,
                                      {{"Play", 40999}, {"Stop", 41076}, {"Pause", 41077}, {"", 0}, {"Sound ", 43400}},
                                      true);
        if (m_pPreviewBar) {
            auto* track = new QSlider(Qt::Horizontal, m_pPreviewBar);
            track->setObjectName(QString("bar-%1").arg(kTrackBarId));
            track->setFixedSize(200, 23);
            // Inserted before the first action, so the slider stands to the left of Play.
            m_pPreviewBar->insertWidget(m_pPreviewBar->actions().value(0), track);
        }
        break;
    }
    case 2:
    case 3:
        m_pTextBar = CreateToolbar(kTextToolbarId, TextButtons(), m_bTextButtons != 0);
        // Kinds 2 and 3 share the text bar; only kind 3 adds the format bar and ruler. Both are
        // created even if their option is off, which gives kFormatBarCommand a window to show
        // later.
        if (kind == 3) {
            m_hFormatBar = Editors().CreateFormatBar(m_hWnd);
            if (m_hFormatBar && !g_optViewFormat)
                win::ShowWindow(m_hFormatBar, win::SW_HIDE);
            m_hRulerBar = Editors().CreateRulerBar(m_hWnd);
            if (m_hRulerBar && !g_optViewRuler)
                win::ShowWindow(m_hRulerBar, win::SW_HIDE);
        }
        break;
    default: break;
    }
}

bool CDockChildWnd::SwitchView(win::HWND view) {
    win::HWND active = GetActiveView();
    if (!active || !view)
        return false;
    if (active == view)
        return true;
    // The old view leaves the list before its window is destroyed, so the frame never lists a dead
    // handle. Callers must stop using the old handle after a true result, unless it was the same
    // view.
    RemoveView(active);
    win::DestroyWindow(active);
    AddView(view);
    if (win::CWnd* wnd = win::CWnd::FromHandle(view); wnd && wnd->GetWidget() && Inner())
        Inner()->setCentralWidget(wnd->GetWidget());
    SetActiveView(view);
    return true;
}

// ---- text editor frame

win::BOOL CLangChildWnd::OnCreateFrame() {
    CDocFrame::OnCreateFrame();
    CreateEditorStatusBar({"", "Ln 9999, Col 9999", "OVR", "Read", "AUTO", "CAP", "NUM", "SCRL"});
    // The setting is shared with the other frames that have a text bar, so switching it in one
    // decides how later ones open.
    m_bTextButtons = static_cast<int>(TheApp().GetProfileInt(DefaultSection().c_str(), "text buttons", 0));
    m_pTextBar = CreateToolbar(kTextToolbarId, TextButtons(), m_bTextButtons != 0);
    return win::TRUE;
}

// ---- frame commands

win::BOOL CDocFrame::OnFrameCommand(win::UINT id) {
    // A frame without the bar in question answers FALSE and leaves the command to others.
    if (id == kEditorStatusCommand && m_pEditorStatus) {
        // isHidden reports the bar's own state. isVisible would also be false while the window
        // around it is not shown, and the switch would then go the wrong way.
        m_pEditorStatus->setVisible(m_pEditorStatus->isHidden());
        // Read after the switch, so the option gets the new state.
        g_optViewEditorStatus = m_pEditorStatus->isHidden() ? 0 : 1;
        return win::TRUE;
    }
    if (id == kTextToolbarCommand && m_pTextBar) {
        m_bTextButtons = m_bTextButtons ? 0 : 1;
        m_pTextBar->setVisible(m_bTextButtons != 0);
        TheApp().WriteProfileInt(DefaultSection().c_str(), "text buttons", m_bTextButtons);
        return win::TRUE;
    }
    return win::FALSE;
}

win::BOOL CDocFrame::OnUpdateFrameCommand(win::CCmdUI& ui) {
    if (ui.m_nID == kEditorStatusCommand && m_pEditorStatus) {
        ui.SetCheck(m_pEditorStatus->isHidden() ? 0 : 1);
        return win::TRUE;
    }
    if (ui.m_nID == kTextToolbarCommand && m_pTextBar) {
        ui.SetCheck(m_bTextButtons ? 1 : 0);
        return win::TRUE;
    }
    return win::FALSE;
}

win::BOOL CDockChildWnd::OnFrameCommand(win::UINT id) {
    switch (id) {
    case kImageToolbarCommand:
        if (!m_pImageBar)
            return win::FALSE;
        m_bImageButtons = m_bImageButtons ? 0 : 1;
        m_pImageBar->setVisible(m_bImageButtons != 0);
        TheApp().WriteProfileInt(DefaultSection().c_str(), "image buttons", m_bImageButtons);
        return win::TRUE;
    case kFormatBarCommand:
        if (m_nBarsKind != 3)
            return win::FALSE;
        // The option changes even when no format bar could be created, so the choice still holds
        // for windows opened later.
        g_optViewFormat = g_optViewFormat ? 0 : 1;
        if (m_hFormatBar)
            win::ShowWindow(m_hFormatBar, g_optViewFormat ? win::SW_SHOW : win::SW_HIDE);
        TheApp().WriteProfileInt(DefaultSection().c_str(), "format", g_optViewFormat);
        return win::TRUE;
    case kColorMenuCommand: {
        if (m_nBarsKind != 3)
            return win::FALSE;
        QPoint at = QCursor::pos();
        Editors().TrackColorMenu(g_hMainWnd, at.x(), at.y());
        return win::TRUE;
    }
    // The status bar and text bar commands are handled by the base class.
    default: return CDocFrame::OnFrameCommand(id);
    }
}

win::BOOL CDockChildWnd::OnUpdateFrameCommand(win::CCmdUI& ui) {
    // The conditions must match those in OnFrameCommand, or a menu entry would show a state for a
    // command that the frame does not take.
    switch (ui.m_nID) {
    case kImageToolbarCommand:
        if (!m_pImageBar)
            return win::FALSE;
        ui.SetCheck(m_bImageButtons ? 1 : 0);
        return win::TRUE;
    case kFormatBarCommand:
        if (m_nBarsKind != 3)
            return win::FALSE;
        ui.SetCheck(g_optViewFormat ? 1 : 0);
        return win::TRUE;
    case kColorMenuCommand:
        if (m_nBarsKind != 3)
            return win::FALSE;
        return win::TRUE;
    default: return CDocFrame::OnUpdateFrameCommand(ui);
    }
}

// ---- split frames

win::HWND CSplitFrame::GetOtherPane() const {
    // CreatePanes adds the panes in order, so the second entry is the other pane. It is null when
    // only one could be made.
    return Views().size() > 1 ? Views()[1] : nullptr;
}

void CSplitFrame::LoadSplitOptions(int kind) {
    m_nKind = kind;
    SplitOptions o = OptionsOf(kind);
    // Reduced to 0 or 1 because it serves as the index into m_size. Only the slot of the stored
    // orientation is filled from the options; the other one gets its sizes from RememberSizes.
    m_nOrientation = *o.orientation ? 1 : 0;
    m_size[m_nOrientation] = {*o.x, *o.y};
    m_second = {*o.x1, *o.y1};
}

void CSplitFrame::SizesFor(int orientation, win::SIZE& first, win::SIZE& second) const {
    int width = m_pSplitter && m_pSplitter->width() > 1 ? m_pSplitter->width() : 600;
    int height = m_pSplitter && m_pSplitter->height() > 1 ? m_pSplitter->height() : 400;
    // Along the split only the panes count, not the handle between them.
    if (m_pSplitter && m_pSplitter->count() >= 2) {
        // With panes of 200 and 400 in a splitter 605 wide, the length to share out is 600 and not
        // 605.
        QList<int> sizes = m_pSplitter->sizes();
        int along = sizes[0] + sizes[1];
        if (along > 0)
            (m_pSplitter->orientation() == Qt::Horizontal ? width : height) = along;
    }
    const win::SIZE& remembered = m_size[orientation ? 1 : 0];
    // Both values at zero mean that nothing has been remembered for this orientation. The second
    // pane gets the rest, which turns negative when the window has shrunk: 500 remembered in a
    // width of 300 gives -200, and ApplySizes raises that to 0.
    if (remembered.cx != 0 || remembered.cy != 0) {
        first = remembered;
        second = {width - remembered.cx, height - remembered.cy};
    } else {
        // Without a remembered size, 600 by 400 gives panes 200 and 400 wide side by side, or 200
        // high each when stacked.
        first = {width / 3, height / 2};
        second = {width / 3 * 2, height / 2};
    }
}

void CSplitFrame::ApplySizes(win::SIZE first, win::SIZE second) {
    if (!m_pSplitter)
        return;
    // Only the measure along the split is used; the other one follows from the window.
    if (m_nOrientation == 0)
        m_pSplitter->setSizes({std::max(0, int(first.cx)), std::max(0, int(second.cx))});
    else
        m_pSplitter->setSizes({std::max(0, int(first.cy)), std::max(0, int(second.cy))});
}

void CSplitFrame::RememberSizes() {
    if (!m_pSplitter || m_pSplitter->count() < 2)
        return;
    QList<int> sizes = m_pSplitter->sizes();
    win::SIZE first = m_nOrientation == 0 ? win::SIZE{sizes[0], m_pSplitter->height()}
                                          : win::SIZE{m_pSplitter->width(), sizes[0]};
    SplitOptions o = OptionsOf(m_nKind);
    // The remembered size changes only while both panes show. A collapsed pane would otherwise
    // store 0 or the full length, and kShowBothViews could not bring the former split back.
    if (sizes[0] > 0 && sizes[1] > 0) {
        m_size[m_nOrientation] = first;
        *o.x = first.cx;
        *o.y = first.cy;
    }
    *o.x1 = first.cx;
    *o.y1 = first.cy;
}

bool CSplitFrame::CreatePanes(win::HWND first, win::HWND second, int orientation) {
    if (!Inner())
        return false;
    m_nOrientation = orientation ? 1 : 0;
    // The first view may have become the central widget: keep it from
    // being deleted when the splitter takes that place.
    if (Inner()->centralWidget())
        Inner()->takeCentralWidget();
    m_pSplitter = new QSplitter(m_nOrientation == 0 ? Qt::Horizontal : Qt::Vertical, Inner());
    m_pSplitter->setObjectName("TogSplitter");
    // The commands that show a single pane set the other to size 0, which needs collapsible panes.
    m_pSplitter->setChildrenCollapsible(true);
    SetCentralWidget(m_pSplitter); // first, so no view takes that place
    for (win::HWND view : {first, second}) {
        win::CWnd* wnd = win::CWnd::FromHandle(view);
        // A pane that could not be made is skipped, so the result is false only when the frame
        // ends up with no view at all.
        if (!wnd || !wnd->GetWidget())
            continue;
        m_pSplitter->addWidget(wnd->GetWidget());
        AddView(view);
    }
    win::SIZE a{}, b{};
    SizesFor(m_nOrientation, a, b);
    ApplySizes(a, b);
    return !Views().empty();
}

win::BOOL CSplitFrame::OnFrameCommand(win::UINT id) {
    // With a single pane there is nothing to split, so these commands go to the base class.
    if (!m_pSplitter || m_pSplitter->count() < 2)
        return CDocFrame::OnFrameCommand(id);
    win::SIZE a{}, b{};
    int total = m_nOrientation == 0 ? m_pSplitter->width() : m_pSplitter->height();
    switch (id) {
    case kShowBothViews:
        SizesFor(m_nOrientation, a, b);
        ApplySizes(a, b);
        return win::TRUE;
    case kFirstViewOnly:
        // Sizes are saved before the pane collapses; afterwards the former split could no longer
        // be read from the splitter.
        RememberSizes();
        m_pSplitter->setSizes({total, 0});
        return win::TRUE;
    case kSecondViewOnly:
        RememberSizes();
        m_pSplitter->setSizes({0, total});
        return win::TRUE;
    case kTurnSplit: {
        // The order matters: the sizes are saved under the old orientation, then the index flips
        // and SizesFor reads the slot of the new one. The second call below stores the result, so
        // the size options match the new orientation.
        RememberSizes();
        m_nOrientation = m_nOrientation ? 0 : 1;
        m_pSplitter->setOrientation(m_nOrientation == 0 ? Qt::Horizontal : Qt::Vertical);
        SizesFor(m_nOrientation, a, b);
        ApplySizes(a, b);
        *OptionsOf(m_nKind).orientation = m_nOrientation;
        RememberSizes();
        return win::TRUE;
    }
    default: return CDocFrame::OnFrameCommand(id);
    }
}

win::BOOL CSplitFrame::OnUpdateFrameCommand(win::CCmdUI& ui) {
    if (!m_pSplitter || m_pSplitter->count() < 2)
        return CDocFrame::OnUpdateFrameCommand(ui);
    QList<int> sizes = m_pSplitter->sizes();
    // A collapsed pane has size 0. Each command is enabled only if it would change something, so
    // with both panes visible kShowBothViews is disabled and the other two are enabled.
    bool firstShown = sizes[0] > 0, secondShown = sizes[1] > 0;
    switch (ui.m_nID) {
    case kShowBothViews: ui.Enable(!(firstShown && secondShown)); return win::TRUE;
    case kFirstViewOnly: ui.Enable(secondShown); return win::TRUE;
    case kSecondViewOnly: ui.Enable(firstShown); return win::TRUE;
    case kTurnSplit: ui.SetText(UiText(m_nOrientation == 1 ? 32775 : 32776)); return win::TRUE;
    default: return CDocFrame::OnUpdateFrameCommand(ui);
    }
}

void CSplitFrame::OnDestroyFrame() {
    // Must run while the splitter still has its panes; the base class comes last.
    RememberSizes();
    SplitOptions o = OptionsOf(m_nKind);
    const std::string d = DefaultSection();
    const std::string p = o.prefix;
    win::CWinApp& app = TheApp();
    const win::SIZE& kept = m_size[m_nOrientation];
    // Two sizes are saved: the last one with both panes visible under "x1" and "y1", and the one
    // at closing under "x" and "y". If the first of two side-by-side panes was 200 wide and then
    // collapsed, "x1" gets 200 and "x" gets 0.
    app.WriteProfileInt(d.c_str(), (p + " size1 x1").c_str(), kept.cx);
    app.WriteProfileInt(d.c_str(), (p + " size1 y1").c_str(), kept.cy);
    if (m_pSplitter && m_pSplitter->count() >= 2) {
        QList<int> sizes = m_pSplitter->sizes();
        win::SIZE now = m_nOrientation == 0 ? win::SIZE{sizes[0], m_pSplitter->height()}
                                            : win::SIZE{m_pSplitter->width(), sizes[0]};
        *o.x = now.cx;
        *o.y = now.cy;
    }
    *o.orientation = m_nOrientation;
    app.WriteProfileInt(d.c_str(), (p + " orientation").c_str(), m_nOrientation);
    app.WriteProfileInt(d.c_str(), (p + " size1 x").c_str(), *o.x);
    app.WriteProfileInt(d.c_str(), (p + " size1 y").c_str(), *o.y);
    CDocFrame::OnDestroyFrame();
}

win::BOOL CHtmlChildWnd::OnCreateFrame() {
    CDocFrame::OnCreateFrame();
    // The options must be loaded before the template's view factory calls CreatePanes with the
    // orientation.
    LoadSplitOptions(2);
    CreateEditorStatusBar({"", "Ln 9999, Col 9999", "OVR", "Read", "AUTO", "CAP", "NUM", "SCRL"});
    m_bTextButtons = static_cast<int>(TheApp().GetProfileInt(DefaultSection().c_str(), "text buttons", 0));
    m_pTextBar = CreateToolbar(kTextToolbarId, TextButtons(), m_bTextButtons != 0);
    return win::TRUE;
}

win::BOOL CResFrame::OnCreateFrame() {
    // Placed like the last frame made (same place too when one window at
    // a time is shown), or as big as the last frame closed.
    if (QMdiSubWindow* sub = SubWindow(); sub && g_optFrameMDI != 1) {
        // This has to come before the base OnCreateFrame, which makes this frame the last one
        // created; the lookup would then find the frame itself.
        if (auto* last = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(g_hLastCreatedFrame));
            last && last->SubWindow()) {
            QRect r = last->SubWindow()->geometry();
            if (g_optViewNumberOfView == 1)
                sub->setGeometry(r);
            else
                sub->resize(r.size());
        } else if (g_rectClosedFrame.right > g_rectClosedFrame.left) {
            sub->resize(g_rectClosedFrame.right - g_rectClosedFrame.left,
                        g_rectClosedFrame.bottom - g_rectClosedFrame.top);
        }
    }
    CDocFrame::OnCreateFrame();
    LoadSplitOptions(3);
    if (Inner()) {
        // This bar is not stored in m_pEditorStatus, as CreateEditorStatusBar would do, so the
        // status bar command does not act on it.
        QStatusBar* bar = Inner()->statusBar();
        bar->setObjectName(QString("bar-%1").arg(59393));
        bar->addWidget(new QLabel(bar), 1);
        for (const char* pane : {"CAP", "NUM", "SCRL"})
            bar->addPermanentWidget(new QLabel(pane, bar));
    }
    return win::TRUE;
}
