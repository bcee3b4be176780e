// Document frames: their shared life (count, last created and activated,
// opening maximised by "Frame"/"MDI"), their bars by kind, the split frames
// and the stand-in views.
#include "core/docframes.h"

#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include "core/app.h"
#include "core/options.h"
#include "editors/services.h"
#include "platform/base/winapp.h"
#include "viewers/services.h"

std::int16_t g_nOpenDocuments = 0;
win::HWND g_hLastCreatedFrame = nullptr;
win::HWND g_hLastActivatedFrame = nullptr;
win::RECT g_rectClosedFrame{};

namespace {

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
    text.reserve(int(data.size() / 16 + 1) * 78);
    char line[96];
    for (std::size_t offset = 0; offset < data.size(); offset += 16) {
        int n = std::snprintf(line, sizeof line, "%08zX  ", offset);
        std::string ascii;
        for (std::size_t i = 0; i < 16; ++i) {
            if (offset + i < data.size()) {
                auto byte = static_cast<unsigned char>(data[offset + i]);
                n += std::snprintf(line + n, sizeof line - std::size_t(n), "%02X ", byte);
                ascii += byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
            } else {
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
    view->m_mode = mode;
    if (!view->Attach(editor, win::WindowKind::MessageOnly)) {
        delete view;
        delete editor;
        return nullptr;
    }
    view->Load(path);
    frame->AddView(view->m_hWnd);
    return view;
}

CPlaceholderView* CPlaceholderView::FromHandle(win::HWND view) {
    return dynamic_cast<CPlaceholderView*>(win::CWnd::FromHandle(view));
}

QPlainTextEdit* CPlaceholderView::Editor() const {
    return static_cast<QPlainTextEdit*>(GetWidget());
}

void CPlaceholderView::Load(const std::string& path) {
    QPlainTextEdit* editor = Editor();
    if (!editor)
        return;
    if (path.empty()) {
        editor->clear();
        return;
    }
    bool cut = false;
    if (m_mode == Mode::Hex) {
        editor->setPlainText(HexDump(ReadFilePrefix(path, kHexShownBytes, &cut), cut));
    } else {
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
    m_bCreating = true;
    ++g_nOpenDocuments;
    g_hLastCreatedFrame = m_hWnd;
    return win::TRUE;
}

void CDocFrame::ActivateFrame(int showCmd) {
    if (showCmd == -1 && g_optFrameMDI == 1)
        showCmd = win::SW_SHOWMAXIMIZED;
    win::CMDIChildWnd::ActivateFrame(showCmd);
    OnActivated();
}

void CDocFrame::OnActivated() {
    g_hLastActivatedFrame = m_hWnd;
    m_bCreating = false;
}

win::LRESULT CDocFrame::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_SIZE && !m_bCreating && g_hLastActivatedFrame == m_hWnd) {
        // The user's choice for the next frames: maximised or not.
        if (wParam == win::SIZE_MAXIMIZED)
            g_optFrameMDI = 1;
        else if (wParam == win::SIZE_RESTORED || wParam == win::SIZE_MINIMIZED)
            g_optFrameMDI = 0;
    }
    if (message == win::WM_CLOSE && g_nOpenDocuments == 1 && SubWindow() && !SubWindow()->isMaximized())
        GetWindowRect(&g_rectClosedFrame);
    return win::CMDIChildWnd::WindowProc(message, wParam, lParam);
}

void CDocFrame::OnDestroyFrame() {
    if (g_nOpenDocuments > 0)
        --g_nOpenDocuments;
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
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const auto& [tip, command] : buttons) {
        if (command == 0) {
            bar->addSeparator();
            continue;
        }
        QAction* action = bar->addAction(QString::fromUtf8(tip));
        action->setData(command);
        action->setToolTip(QString::fromUtf8(tip));
        // Commands of the frame's buttons are the main window's routing.
        win::UINT cmd = command;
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
    m_nBarsKind = kind;
    switch (kind) {
    case 0:
        m_pImageBar = CreateToolbar(kImageToolbarId,
                                    {{"Select Area Tool", 43639}, {"Pick a Color Tool", 43642}, {"Fit to Window", 43679},
                                     {"Zoom In Tool", 43643}, {"Rotate Image 90 CW", 43677}, {"Flip Image", 33002},
                                     {"Mirror Image", 33001}, {"Toggle Track Information Window", 32942}, {"", 0},
                                     {"Copy", 43619}},
                                    m_bImageButtons != 0);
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
            m_pPreviewBar->insertWidget(m_pPreviewBar->actions().value(0), track);
        }
        break;
    }
    case 2:
    case 3:
        m_pTextBar = CreateToolbar(kTextToolbarId,
                                   {{"Save", 57603}, {"Publish", 43785}, {"Print", 57607}, {"", 0}, {"Find", 57636},
                                    {"Find Next", 57640}, {"", 0}, {"Increase Font Size", 41017},
                                    {"Decrease Font Size", 41024}, {"Word Wrap Switch", 10755}, {"", 0}, {"Undo", 57643},
                                    {"Redo", 57644}, {"Cut", 43621}, {"Copy", 43619}, {"Paste", 43620},
                                    {"Select All", 43618}},
                                   m_bTextButtons != 0);
        if (kind == 3) {
            if (win::HWND format = Editors().CreateFormatBar(m_hWnd); format && !g_optViewFormat)
                win::ShowWindow(format, win::SW_HIDE);
            if (win::HWND ruler = Editors().CreateRulerBar(m_hWnd); ruler && !g_optViewRuler)
                win::ShowWindow(ruler, win::SW_HIDE);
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
    int textButtons = static_cast<int>(TheApp().GetProfileInt(DefaultSection().c_str(), "text buttons", 0));
    CreateToolbar(kTextToolbarId,
                  {{"Save", 57603}, {"Print", 57607}, {"", 0}, {"Find", 57636}, {"Find Next", 57640}, {"", 0},
                   {"Undo", 57643}, {"Redo", 57644}, {"Cut", 43621}, {"Copy", 43619}, {"Paste", 43620},
                   {"Select All", 43618}},
                  textButtons != 0);
    return win::TRUE;
}

// ---- split frames

win::HWND CSplitFrame::GetOtherPane() const {
    return Views().size() > 1 ? Views()[1] : nullptr;
}

bool CSplitFrame::CreatePanes(win::HWND first, win::HWND second, int orientation) {
    if (!Inner())
        return false;
    m_nOrientation = orientation;
    m_pSplitter = new QSplitter(orientation == 0 ? Qt::Horizontal : Qt::Vertical, Inner());
    m_pSplitter->setObjectName("TogSplitter");
    for (win::HWND view : {first, second}) {
        win::CWnd* wnd = win::CWnd::FromHandle(view);
        if (!wnd || !wnd->GetWidget())
            continue;
        m_pSplitter->addWidget(wnd->GetWidget());
        AddView(view);
    }
    SetCentralWidget(m_pSplitter);
    // One third across and half down until the user sets sizes.
    int width = Inner()->width() > 0 ? Inner()->width() : 600;
    int height = Inner()->height() > 0 ? Inner()->height() : 400;
    if (orientation == 0)
        m_pSplitter->setSizes({width / 3, width / 3 * 2});
    else
        m_pSplitter->setSizes({height / 2, height / 2});
    return !Views().empty();
}

win::BOOL CHtmlChildWnd::OnCreateFrame() {
    CDocFrame::OnCreateFrame();
    m_nOrientation = g_optViewHtmlOrientation;
    CreateEditorStatusBar({"", "Ln 9999, Col 9999", "OVR", "Read", "AUTO", "CAP", "NUM", "SCRL"});
    return win::TRUE;
}

win::BOOL CResFrame::OnCreateFrame() {
    CDocFrame::OnCreateFrame();
    m_nOrientation = g_optViewResOrientation;
    if (Inner()) {
        QStatusBar* bar = Inner()->statusBar();
        bar->setObjectName(QString("bar-%1").arg(59393));
        bar->addWidget(new QLabel(bar), 1);
        for (const char* pane : {"CAP", "NUM", "SCRL"})
            bar->addPermanentWidget(new QLabel(pane, bar));
    }
    return win::TRUE;
}
