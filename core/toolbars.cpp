// The program's bars over the platform's toolbar and rebar.
#include "core/toolbars.h"

#include <cstdio>
#include <sstream>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

#include "core/options.h"
#include "core/uiresources.h"
#include "platform/base/winapp.h"
#include "platform/ui/shellnotify.h"

namespace {

// Builds the main toolbar from a static table, lays out rebar bands and remembers their layout,
// shows an icon in the status bar and creates dialog bars. MainToolBarTemplate hands out one
// shared, writable template; CTransToolBar1 reads it and writes label indices back into its rows.
// CChevBar gives toolbar bands the id that SaveState writes and LoadState looks up, so the bands
// must be added before the layout is loaded. The layout travels through the application profile as
// text.
ToolBarButtonTemplate g_mainToolbarButtons[] = {
    {4, 43886, win::TBSTATE_ENABLED, 0, 43886, 1, 0}, {7, 43104, win::TBSTATE_ENABLED, 0, 43104, 1, 0},
    {11, 43105, win::TBSTATE_ENABLED, 0, 43105, 1, 0}, {12, 43656, win::TBSTATE_ENABLED, 0, 43656, 1, 0},
    {15, 43895, win::TBSTATE_ENABLED, 0, 43895, 1, 0}, {14, 43894, win::TBSTATE_ENABLED, 0, 43894, 1, 0},
    {3, 43785, win::TBSTATE_ENABLED, 0, 43785, 1, 0},  {1, 43690, win::TBSTATE_ENABLED, 0, 43690, 1, 0},
    {0, 43523, win::TBSTATE_ENABLED, 0, 43523, 1, 0},  {13, 41049, win::TBSTATE_ENABLED, 0, 41049, 1, 0},
};

} // namespace

ToolBarTemplate& MainToolBarTemplate() {
    // One object for the whole run, so a change made through the returned reference is still there
    // at the next build. The first 10 is buttonCount, which bounds the build loop, so it must
    // match the rows of g_mainToolbarButtons.
    static ToolBarTemplate tmpl{0x8820, 43033, 288, 22923, 10, 10, 32, 32, 0, g_mainToolbarButtons};
    return tmpl;
}

bool CTransToolBar1::CreateFromTemplate(win::CFrameWnd* parent, ToolBarTemplate* tmpl) {
    if (!tmpl)
        return false;
    // Only the pointer is kept and Template() returns it, so the template has to outlive the bar.
    m_pTemplate = tmpl;
    if (!CreateEx(parent, tmpl->controlStyle, win::CBRS_TOP, tmpl->barId))
        return false;
    SetBitmapSize(tmpl->imageWidth, tmpl->imageHeight);
    if (tmpl->indent)
        Bar()->setContentsMargins(tmpl->indent, 0, 0, 0);
    std::vector<QIcon> normal = LoadUiImageList(tmpl->imageBitmap, tmpl->imageWidth);
    SetImageLists(normal, normal, LoadUiImageList(tmpl->disabledBitmap, tmpl->imageWidth));

    int mode = g_optAPPTextLabelToolbar;
    // Entry 0 is the empty text, so index 0 means "no label" and real labels count from 1. With
    // all ten rows labelled the indices run from 1 to 10 and the pool holds 11 texts.
    std::vector<std::string> texts{""};
    std::vector<win::TBBUTTON> buttons;
    int next = 1;
    for (int i = 0; i < tmpl->buttonCount; ++i) {
        ToolBarButtonTemplate& b = tmpl->buttons[i];
        // Mode 0 leaves the choice to each row's showLabel; any other mode labels every row that
        // has a label id.
        bool labelled = b.labelId != 0 && (b.showLabel || mode != 0);
        b.labelIndex = labelled ? next++ : 0;
        if (labelled)
            texts.push_back(UiText(b.labelId));
        buttons.push_back({b.imageIndex, b.commandId, b.state, static_cast<win::BYTE>(b.style | win::BTNS_AUTOSIZE),
                           b.labelIndex});
    }
    if (mode >= 2) {
        // No labels: the texts stay out of the pool.
        for (win::TBBUTTON& b : buttons)
            b.iString = 0;
        SetLabels(win::ToolbarLabels::None);
        m_nButtonWidth = 30;
    } else {
        SetTextPool(texts);
        // The side comes from the list-style bit, not from the mode, so that bit has to be set
        // before the build to get labels on the right.
        SetLabels(tmpl->controlStyle & win::TBSTYLE_LIST ? win::ToolbarLabels::Right : win::ToolbarLabels::Below);
        // 32-pixel images give 64-pixel buttons.
        m_nButtonWidth = tmpl->imageWidth + 32;
    }
    SetButtonWidth(m_nButtonWidth, m_nButtonWidth);
    AddButtons(buttons);
    return true;
}

void CTransToolBar1::OnDropDown(win::UINT command, QMenu* menu) {
    if (command != 42800 || !menu)
        return;
    // The view menu (resource 281).
    const std::pair<win::UINT, const char*> items[] = {
        {40961, "Lar&ge Icons"}, {40962, "S&mall Icons"}, {40963, "&List"}, {40964, "&Details"}};
    win::HWND frame = GetDockingFrame() ? GetDockingFrame()->m_hWnd : nullptr;
    for (auto [id, text] : items) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // Using the action as context ends the connection with the menu item. The command is
        // posted, so the frame handles it after this handler has returned. The id is copied by
        // name because a structured binding could not be captured directly before C++20.
        QObject::connect(action, &QAction::triggered, action,
                         [frame, id = id] { win::PostMessage(frame, win::WM_COMMAND, id, 0); });
    }
}

bool CChevBar::AddBar(win::CWnd* child, win::UINT id, const std::string& text, win::UINT style) {
    auto* toolbar = dynamic_cast<win::CToolBar*>(child);
    // Anything that is not a toolbar, or has id -1, loses the chevron flag even when the caller
    // passed it.
    bool chevron = toolbar && id != static_cast<win::UINT>(-1);
    if (chevron)
        style |= win::RBBS_USECHEVRON;
    else
        style &= ~win::RBBS_USECHEVRON;
    win::REBARBANDINFO band;
    band.child = child;
    band.text = text;
    band.style = style;
    if (chevron) {
        win::SIZE max = toolbar->GetMaxSize();
        // A minimum of 0 lets the band shrink below its buttons; the rebar shows the chevron once
        // the band is narrower than cxIdeal.
        band.cxMinChild = 0;
        band.cyMinChild = max.cy;
        band.cx = band.cxIdeal = max.cx;
        band.wID = id;
    }
    return InsertBand(-1, band) != win::FALSE;
}

void CChevBar::SaveState(const char* section) {
    win::CWinApp* app = win::AfxGetApp();
    if (!app || !section)
        return;
    std::string text;
    // Line order is band order. Id 1000, width 250 and style 0x200 give
    // "wID=03E8,cx=250,fStyle=00000200".
    for (int i = 0; i < GetBandCount(); ++i) {
        win::REBARBANDINFO band = GetBandInfo(i);
        char line[64];
        std::snprintf(line, sizeof line, "wID=%04X,cx=%d,fStyle=%08X", band.wID, band.cx, band.style);
        if (i)
            text += '\n';
        text += line;
    }
    app->WriteProfileString(section, "RebarStateInfo", text.c_str());
}

void CChevBar::LoadState(const char* section) {
    win::CWinApp* app = win::AfxGetApp();
    if (!app || !section)
        return;
    std::string text = app->GetProfileString(section, "RebarStateInfo", "");
    if (text.empty() || GetBandCount() == 0)
        return;
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line, '\n');)
        lines.push_back(line);
    unsigned id = 0, style = 0;
    int cx = 0;
    for (int i = 0; i < GetBandCount(); ++i) {
        // A missing line scans as nothing: the previous line's values stay.
        if (std::size_t(i) < lines.size())
            std::sscanf(lines[std::size_t(i)].c_str(), "wID=%X,cx=%d,fStyle=%X", &id, &cx, &style);
        // Line i belongs at position i. With saved ids 5, 7 and bands now 7, 5, the first pass
        // moves band 5 from 1 to 0, and the second finds 7 already in place.
        int from = IdToIndex(id);
        if (from >= 0 && from != i)
            MoveBand(from, i);
        win::REBARBANDINFO band = GetBandInfo(i);
        band.cx = cx;
        // Break and hidden are replaced by the saved bits, while other bits can only be added.
        // Current 0x201 with saved 0x208 gives 0x208.
        band.style = (band.style & ~(win::RBBS_BREAK | win::RBBS_HIDDEN)) | style;
        SetBandInfo(i, band);
    }
}

void CMyStatusBar::SetIcon(win::HICON icon) {
    m_hIcon = icon;
    QLabel* pane = PaneLabel(2);
    if (!pane)
        return;
    // A square one pixel in from the pane's corner, the pane's height less 2.
    int side = std::max(1, pane->height() - 2);
    // A pane 20 high gets an 18-pixel icon, leaving one pixel free above and below.
    pane->setContentsMargins(1, 1, 0, 0);
    pane->setPixmap(icon ? win::IconOfHandle(icon).pixmap(side, side) : QPixmap());
}

bool CInitDialogBar::Create(win::CFrameWnd* parent, win::UINT templateId, win::DWORD style, win::UINT id) {
    // Id 102 becomes "#102". The other Create is virtual, so a derived override of it also serves
    // this form.
    return Create(parent, "#" + std::to_string(templateId), style, id);
}

bool CInitDialogBar::Create(win::CFrameWnd* parent, const std::string& templateName, win::DWORD style,
                            win::UINT id) {
    QMainWindow* window = parent ? parent->MainWindow() : nullptr;
    if (!window)
        return false;
    auto* bar = new QWidget(window);
    bar->setObjectName(QString("bar-%1").arg(id));
    // The widget is already a child of the main window, so a failed attach must delete it or it
    // would stay there.
    if (!AttachBar(parent, bar, id, style)) {
        delete bar;
        return false;
    }
    // Set before the hook, so that OnInitDialogBar can already ask for TemplateName().
    m_strTemplate = templateName;
    return OnInitDialogBar();
}
