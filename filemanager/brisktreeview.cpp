// The local browser bar: building it, the caption, the address box and its
// history, the slider, view-mode switching, the tree's menu and keys.
#include "filemanager/brisktreeview.h"

#include "filemanager/propertiesdlg.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/browserbarparts.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/propertiesdlg.h"
#include "filemanager/shellcontextmenu.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/shellitemid.h"
#include "platform/gdi/imagelist.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/controlbars.h"

namespace {

// Set by CreateBar as soon as its widget is attached and cleared by the destructor. A non-null
// value therefore does not prove that the tree and the list exist: both are gone after
// DestroyWindow, while this pointer stays until the object dies.
CBriskTreeView* g_pLocalBar = nullptr;

// Shown until the first folder is selected; OnFolderSelected then puts the folder's text behind
// the name.
constexpr const char* kCaption = " Local Browser ";
constexpr const char* kRebarSection = "ListRebar0";
constexpr const char* kHistorySection = "MyFolder";
constexpr const char* kHistoryPrefix = "MyRecent Folder List";
constexpr win::UINT kToolBarId = 0xE801;
constexpr win::UINT kRebarId = 10841;
constexpr int kAddressWidth = 350;
constexpr int kAddressDropWidth = 220;
// The notification code for a choice in the drop-down list. SetUpAddressBox is given it and
// OnCommandMessage compares it with the high word of WM_COMMAND, so both must use the same value.
constexpr int kAddressSelected = 9;

QIcon SystemIcon(int index) {
    win::HIMAGELIST list = win::GetSystemImageList(win::FALSE);
    // An index outside the list gives an empty icon: with 40 images, 0 to 39 are valid, and -1 or
    // 40 returns QIcon(). Callers can pass the result of a failed lookup without checking it
    // first.
    if (!list || index < 0 || index >= win::ImageList_GetImageCount(list))
        return QIcon();
    return QIcon(QPixmap::fromImage(win::ImageList_GetImage(list, index)));
}

// Del and Shift+Del in the tree (not with Alt) post its delete commands.
class TreeKeys : public QObject {
public:
    // Holds the tree's window handle, to which the commands are posted. CreateBar makes the tree
    // widget the parent, so the filter is deleted together with the widget it watches.
    TreeKeys(win::HWND tree, QObject* parent) : QObject(parent), m_hTree(tree) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() & Qt::AltModifier)
                return QObject::eventFilter(watched, event);
            if (key->key() == Qt::Key_Delete) {
                // Posted, not sent: the command runs after this key event has returned, so the
                // tree's items are not deleted or a dialog opened while Qt is still delivering the
                // key.
                win::PostMessage(m_hTree, win::WM_COMMAND,
                                 (key->modifiers() & Qt::ShiftModifier) ? kCmdDeletePermanent : kCmdDelete, 0);
                // True swallows the key, so the tree widget does not handle it a second time.
                return true;
            }
            // The context-menu key (and Shift+F10): the selected item's menu.
            if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
                win::PostMessage(m_hTree, win::WM_COMMAND, kCmdItemContextMenu, 0);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    win::HWND m_hTree;
};

} // namespace

CBriskTreeView* TheLocalBrowserBar() {
    return g_pLocalBar;
}

CBriskTreeView::CBriskTreeView() = default;

CBriskTreeView::~CBriskTreeView() {
    // The members still exist here, so the widths, the history and the slider position can be
    // saved. If DestroyWindow was called earlier, the handle is null and nothing is saved twice.
    if (GetSafeHwnd())
        DestroyWindow();
    if (g_pLocalBar == this)
        g_pLocalBar = nullptr;
}

bool CBriskTreeView::IsShown() const {
    QWidget* widget = GetWidget();
    // Qt reports a widget as visible when its ancestors are shown too, so a bar inside a hidden
    // parent counts as not shown.
    return widget && widget->isVisible();
}

win::BOOL CBriskTreeView::CreateBar() {
    // The widget is deleted here when Attach fails. Any later failure returns FALSE and leaves the
    // half-built bar to DestroyWindow, which copes with a missing tree or list.
    auto* widget = new QWidget;
    widget->setObjectName("LocalBrowserBar");
    if (!Attach(widget)) {
        delete widget;
        return win::FALSE;
    }
    g_pLocalBar = this;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The caption strip.
    const BarCaption caption = AddBarCaption(widget, layout, SystemIcon(win::kSysImageComputer));
    m_pCaption = caption.frame;
    m_pCaptionIcon = caption.icon;
    m_pCaptionText = caption.text;
    m_pCaption->setObjectName("LocalCaption");
    m_pCaptionText->setObjectName("LocalCaptionText");
    SetCaption(kCaption);

    CBriskBApp& app = TheApp();
    const int listX0 = static_cast<int>(app.GetProfileInt("Local", "ListX0", 150));
    const int listX1 = static_cast<int>(app.GetProfileInt("Local", "ListX1", 150));
    // Clamped to the slider's range, so a stored 40 becomes 15 and a stored -3 becomes 0.
    m_nSliderPosition =
        std::clamp(static_cast<int>(app.GetProfileInt(DefaultSectionName().c_str(), "slider0", 6)), 0, 15);

    // The rebar: the toolbar, the address box and the slider.
    if (!m_wndReBar.CreateChild(widget, win::RBS_BANDBORDERS, kRebarId) ||
        !m_wndToolBar.CreateChild(widget, m_hWnd, 0x8800, kToolBarId) || !m_wndAddress.Create(m_wndToolBar.Bar()))
        return win::FALSE;
    QStyle* style = QApplication::style();
    AddBarButtons(m_wndToolBar,
                  {{QIcon::fromTheme("go-up", style->standardIcon(QStyle::SP_FileDialogToParent)), kCmdUpOneLevel,
                    "Move up One Level", "Goes up one level."},
                   {QIcon::fromTheme("emblem-default", style->standardIcon(QStyle::SP_DialogApplyButton)),
                    kCmdToggleMarks, "Toggle Mark On and Off", "Toggles to mark item on and off."},
                   {QIcon::fromTheme("view-preview", style->standardIcon(QStyle::SP_FileDialogContentsView)),
                    kCmdToggleThumbnails, "Toggle Thumbnail View", "Toggles Thumbnail view on and off."}});
    QComboBox* combo = m_wndAddress.Combo();
    combo->setObjectName("LocalAddressBox");
    combo->view()->setMinimumWidth(kAddressDropWidth);
    combo->setIconSize(QSize(16, 16));
    SetUpAddressBox(m_wndAddress, m_wndToolBar,
                    {m_hWnd, kCmdLocalAddressGo, kLocalAddressBoxId, kAddressSelected, kAddressWidth,
                     "A folder: /home/you/Documents or Desktop\\Home"});
    // Published for code outside the bar; DestroyWindow takes it back if it still refers to this
    // box.
    g_hLocalAddressEdit = m_wndAddress.GetSafeHwnd();
    m_pSlider = new QSlider(Qt::Horizontal, m_wndToolBar.Bar());
    m_pSlider->setObjectName("ThumbnailSlider");
    m_pSlider->setRange(0, 15);
    m_pSlider->setTickPosition(QSlider::NoTicks);
    m_pSlider->setFixedSize(100, 18);
    // Set before valueChanged is connected, so restoring the stored position does not run
    // SetSliderPosition while there is no list yet.
    m_pSlider->setValue(m_nSliderPosition);
    m_pSlider->setToolTip("Thumbnail size");
    m_wndToolBar.Bar()->addWidget(m_pSlider);
    QObject::connect(m_pSlider, &QSlider::valueChanged, m_pSlider, [this](int value) { SetSliderPosition(value); });
    m_wndReBar.AddBar(&m_wndToolBar, kToolBarId, std::string(), win::RBBS_BREAK);
    // Loaded after the toolbar is added, so the saved layout meets the band it describes.
    // DestroyWindow saves under the same section.
    m_wndReBar.LoadState(kRebarSection);
    layout->addWidget(m_wndReBar.GetWidget());

    // The splitter with the tree and the list.
    if (!m_wndSplitter.CreateFlat(widget, 1, 2))
        return win::FALSE;
    m_wndSplitter.Splitter()->setObjectName("LocalSplitter");
    m_pTree = std::make_unique<CFolderTreeView>(this);
    m_pList = std::make_unique<CFileListView>(this);
    if (!m_pTree->CreateTree(nullptr) || !m_pList->CreateList(nullptr))
        return win::FALSE;
    m_wndSplitter.SetPane(0, 0, m_pTree->GetWidget());
    m_wndSplitter.SetPane(0, 1, m_pList->GetWidget());
    // Only the list's pane has a stretch factor, so when the bar is resized the list takes up the
    // change and the tree keeps its width.
    m_wndSplitter.Splitter()->setStretchFactor(1, 1);
    // The list gets at least 150, so a stored 40 still opens a usable pane. Qt treats the sizes as
    // proportions when their sum differs from the width available.
    m_wndSplitter.Splitter()->setSizes({listX0, std::max(listX1, 150)});
    layout->addWidget(m_wndSplitter.GetWidget(), 1);
    m_pTree->GetWidget()->installEventFilter(new TreeKeys(m_pTree->GetSafeHwnd(), m_pTree->GetWidget()));
    m_pTree->GetWidget()->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_pTree->GetWidget(), &QWidget::customContextMenuRequested, widget, [this](const QPoint& at) {
        // A scroll area reports the point in its viewport; the hit test takes
        // the tree's own coordinates.
        QWidget* tree = m_pTree->GetWidget();
        auto* area = qobject_cast<QAbstractScrollArea*>(tree);
        const QPoint client = area ? area->viewport()->mapTo(tree, at) : at;
        const QPoint global = tree->mapToGlobal(client);
        win::UINT flags = 0;
        win::HTREEITEM item = m_pTree->HitTest(win::POINT{client.x(), client.y()}, &flags);
        // A click beside the items falls back to the current item. If there is none either,
        // ShowTreeMenu ignores the null item.
        if (!item || !(flags & win::TVHT_ONITEM))
            item = m_pTree->GetCurrentItem();
        ShowTreeMenu(item, win::POINT{global.x(), global.y()});
    });
    if (m_pList->GetViewMode() == kViewThumbnails) {
        // OnViewModeMessage skips the setup when the flag is already set. Clearing it first makes
        // sure that a list starting in thumbnail mode gets its icon style, images and layout.
        m_bThumbnails = 0;
        OnViewModeMessage(kViewThumbnails, 0);
    }
    EnableSlider(m_pList->GetViewMode() == kViewThumbnails);

    // The sender is the application object, which outlives the bar. The connection is kept so that
    // DestroyWindow can cut it before the list goes away.
    m_focusWatch =
        QObject::connect(qApp, &QApplication::focusChanged, widget, [this](QWidget*, QWidget*) { UpdateStates(); });
    // The toolbar depends on the list's selection and view mode, which change without a focus
    // change. Polling every 300 ms picks up such changes.
    auto* idle = new QTimer(widget);
    m_pIdleTimer = idle;
    QObject::connect(idle, &QTimer::timeout, widget, [this] { UpdateStates(); });
    idle->start(300);
    return win::TRUE;
}

win::BOOL CBriskTreeView::DestroyWindow() {
    // The focus watch and the timer go first, since both call UpdateStates, which reads the list.
    // The settings are saved next, while the splitter, rebar and address box still exist, and the
    // panes are destroyed last.
    QObject::disconnect(m_focusWatch);
    delete m_pIdleTimer.data();
    // A second call finds no handle and skips the saving, so stored settings are not overwritten
    // from widgets that are gone.
    if (GetSafeHwnd()) {
        SavePaneWidths();
        SaveFolderHistory();
        TheApp().WriteProfileInt(DefaultSectionName().c_str(), "slider0", m_nSliderPosition);
        m_wndReBar.SaveState(kRebarSection);
    }
    if (m_pList)
        m_pList->DestroyWindow();
    if (m_pTree)
        m_pTree->DestroyWindow();
    m_pList.reset();
    m_pTree.reset();
    if (g_hLocalAddressEdit == m_wndAddress.GetSafeHwnd())
        g_hLocalAddressEdit = nullptr;
    return CWnd::DestroyWindow();
}

const win::MessageMap* CBriskTreeView::GetMessageMap() const {
    using F = CBriskTreeView;
    // Built once, at the first call, and shared by all instances. CWnd's map is passed as the base
    // for messages not listed here.
    static const win::MessageMapOf<CBriskTreeView> map(
        {
            {win::WM_COMMAND, &F::OnCommandMessage},
            {WM_LIST_VIEWMODE, &F::OnViewModeMessage},
            {WM_LIST_SELECTITEM, &F::OnSelectItemMessage},
        },
        CWnd::GetMessageMap());
    return &map;
}

void CBriskTreeView::SavePaneWidths() {
    QSplitter* splitter = m_wndSplitter.Splitter();
    // A hidden splitter has no meaningful sizes; returning here leaves the widths stored earlier
    // as they are.
    if (!splitter || !splitter->isVisible())
        return;
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2)
        return;
    TheApp().WriteProfileInt("Local", "ListX0", sizes[0]);
    TheApp().WriteProfileInt("Local", "ListX1", sizes[1]);
}

// ---- caption and states

void CBriskTreeView::SetCaption(const std::string& text) {
    // Kept even when there is no caption widget yet, because UpdateStates passes it back in to
    // recolour the strip when the focus changes.
    m_strCaption = text;
    if (!m_pCaption || !m_pCaptionText)
        return;
    m_pCaptionText->setText(QString::fromStdString(text));
    QPalette palette = m_pCaption->palette();
    // Darker while the focus is inside the bar, lighter otherwise.
    palette.setColor(QPalette::Window, m_bFocus ? QColor(88, 92, 98) : QColor(138, 142, 148));
    palette.setColor(QPalette::WindowText, QColor(239, 243, 255));
    m_pCaption->setPalette(palette);
    m_pCaptionText->setPalette(palette);
    m_pCaption->update();
}

void CBriskTreeView::UpdateStates() {
    QWidget* widget = GetWidget();
    if (!widget || !m_pList)
        return;
    QWidget* focus = QApplication::focusWidget();
    // isAncestorOf is true for descendants in the same window, so a dialog opened from the bar
    // counts as outside and the caption turns light.
    const int inside = focus && widget->isAncestorOf(focus) ? 1 : 0;
    // The caption is redone on a change of focus only; otherwise the timer would repaint it at
    // every tick.
    if (inside != m_bFocus) {
        m_bFocus = inside;
        SetCaption(m_strCaption);
    }
    for (QAction* action : m_wndToolBar.Bar() ? m_wndToolBar.Bar()->actions() : QList<QAction*>()) {
        if (action->data().toUInt() == kCmdToggleMarks)
            action->setEnabled(m_pList->GetSelectedCount() > 0);
        if (action->data().toUInt() == kCmdToggleThumbnails) {
            // Must come before setChecked, as Qt does not check an action that is not checkable.
            // The mark follows the list's real mode, so it is right even when the mode was changed
            // elsewhere.
            action->setCheckable(true);
            action->setChecked(m_pList->GetViewMode() == kViewThumbnails);
        }
    }
}

void CBriskTreeView::EnableSlider(bool enable) {
    if (!m_pSlider)
        return;
    m_pSlider->setEnabled(enable);
    QPalette palette = m_pSlider->palette();
    const QColor colour = enable ? QColor(82, 142, 181) : QColor(192, 192, 192);
    palette.setColor(QPalette::Highlight, colour);
    palette.setColor(QPalette::Button, colour);
    m_pSlider->setPalette(palette);
}

// ---- the tree's selection

void CBriskTreeView::ClearList() {
    if (m_pList && m_pList->GetSafeHwnd())
        m_pList->ClearFolder();
    // The item may be about to disappear from the tree, so the handle is dropped along with the
    // list's contents.
    m_hCurrentItem = nullptr;
}

void CBriskTreeView::OnFolderSelected(win::HTREEITEM item) {
    if (!m_pTree || !m_pList)
        return;
    const FolderTreeItem* record = m_pTree->GetRecord(item);
    // An item without a record leaves the list, address and caption unchanged.
    if (!record)
        return;
    ShowListStatus(dynamic_cast<win::CStatusBar*>(win::CWnd::FromHandle(g_hStatusBar)), 0, 0, kStatusScanning);
    std::string text;
    std::string path;
    m_bDesktopShown = 0;
    // Chooses the text for the address box, caption and frame title. The root is "Desktop". A
    // folder with a path shows that path, unless it sits directly below the root. Such an item,
    // like a virtual folder without a path, shows its tree label: "Home" for Desktop\Home, but
    // /home/you/Documents for the folder beneath it.
    if (record->flags & kFolderDesktopRoot) {
        text = "Desktop";
        m_bDesktopShown = 1;
    } else if (win::SHGetPathFromIDList(record->absolute, path) && !path.empty() &&
               m_pTree->GetParentItem(item) != m_pTree->GetRootItem()) {
        text = path;
    } else {
        text = m_pTree->GetItemText(item);
    }
    m_strFolderText = text;
    m_hCurrentItem = item;
    // Greyed while the folder is being shown; the last line sets it again from the view mode the
    // list has by then.
    EnableSlider(false);
    m_pList->ShowFolder(text, record->parent, record->relative, record->absolute, record->flags);
    // Both forms are passed: the text is displayed, and the tree's text path lets the entry lead
    // back to this very item.
    SetAddress(text, m_pTree->GetItemTextPath(item));
    SetCaption(" Local Browser - " + text);
    SetMainFrameTitle(text);
    EnableSlider(m_pList->GetViewMode() == kViewThumbnails);
}

win::LRESULT CBriskTreeView::OnSelectItemMessage(win::WPARAM wParam, win::LPARAM path) {
    return m_pList ? win::SendMessage(m_pList->GetSafeHwnd(), WM_LIST_SELECTITEM, wParam, path) : 0;
}

// ---- view modes and the slider

win::LRESULT CBriskTreeView::OnViewModeMessage(win::WPARAM wParam, win::LPARAM) {
    if (!m_pList)
        return 0;
    // Modes 0 to 3 equal the list control's own view type bits and can be put into the style
    // directly. Any other value except thumbnails changes nothing but the slider, which is
    // disabled.
    const int mode = int(wParam);
    if (mode == kViewThumbnails) {
        if (!m_bThumbnails) {
            m_pList->SetRedraw(win::FALSE);
            m_bThumbnails = 1;
            m_pList->m_nThumbnailStyle = 1;
            // Thumbnails are an icon view without auto-arrange, because LayoutThumbnails positions
            // the cells and the control would otherwise move them. The images are rebuilt before
            // the layout, since the cell size follows from them.
            m_pList->ModifyStyle(win::LVS_TYPEMASK | win::LVS_AUTOARRANGE, win::LVS_ICON);
            m_pList->RebuildThumbnailImages();
            m_pList->LayoutThumbnails();
            m_pList->SetRedraw(win::TRUE);
        }
    } else if (mode >= 0 && mode <= 3) {
        if (m_bThumbnails) {
            m_pList->SetRedraw(win::FALSE);
            m_bThumbnails = 0;
            m_pList->m_nThumbnailStyle = 0;
            // The system's large icons replace the thumbnail images before the rows are told to
            // ask for their image again.
            m_pList->SetImageList(win::GetSystemImageList(win::TRUE), win::LVSIL_NORMAL);
            m_pList->ModifyStyle(win::LVS_TYPEMASK, win::DWORD(mode) | win::LVS_AUTOARRANGE);
            for (int row = 0; row < m_pList->GetItemCount(); ++row) {
                win::LVITEM item;
                item.mask = win::LVIF_IMAGE;
                item.iItem = row;
                // The rows' image numbers belong to the thumbnail list and would pick wrong icons
                // from the system list. I_IMAGECALLBACK makes the control request each number when
                // it needs to draw the row.
                item.iImage = win::I_IMAGECALLBACK;
                m_pList->SetItem(&item);
            }
            m_pList->SetRedraw(win::TRUE);
        } else if ((m_pList->GetStyle() & win::LVS_TYPEMASK) != win::DWORD(mode)) {
            // Between two plain modes the image lists stay valid, so changing the view type is
            // enough, and it is skipped when the type is already right.
            m_pList->ModifyStyle(win::LVS_TYPEMASK, win::DWORD(mode));
        }
    }
    EnableSlider(mode == kViewThumbnails);
    return 0;
}

void CBriskTreeView::SetSliderPosition(int position) {
    position = std::clamp(position, 0, 15);
    // setValue emits valueChanged, which calls this method again. Going from 6 to 9, the inner
    // call finds the slider at 9, stores 9 and rebuilds the images; back in the outer call, 9
    // equals the stored position and it returns without a second rebuild.
    if (m_pSlider && m_pSlider->value() != position)
        m_pSlider->setValue(position);
    if (position == m_nSliderPosition)
        return;
    m_nSliderPosition = position;
    if (m_pList && m_pList->GetViewMode() == kViewThumbnails) {
        // Changing the cell size moves the rows, so the first visible one is remembered and
        // scrolled back into view. A negative value means there is none.
        const int top = m_pList->FindFirstVisibleRow();
        // The control's cells follow its image list's size.
        m_pList->RebuildThumbnailImages();
        m_pList->LayoutThumbnails();
        if (top >= 0)
            m_pList->EnsureVisible(top, win::FALSE);
    }
}

// ---- address box

void CBriskTreeView::SetAddress(const std::string& text, const std::string& textPath) {
    // When both texts agree, or the text is empty, the text path is the whole entry and carries no
    // data. Otherwise the entry shows the text, such as /home/you/Documents, and keeps the text
    // path, such as Desktop\Home\Documents, as data for OnHistoryChosen.
    const int index = text.empty() || text == textPath ? m_wndAddress.AddString(textPath, std::string())
                                                       : m_wndAddress.AddString(text, textPath);
    if (QComboBox* combo = m_wndAddress.Combo(); combo && index >= 0)
        combo->setItemIcon(index, HistoryIcon(m_wndAddress.GetItemText(index), m_wndAddress.GetItemData(index)));
}

QIcon CBriskTreeView::HistoryIcon(const std::string& text, const std::string& data) {
    // Data containing this character gets the plain folder icon without any lookup.
    if (data.find('|') != std::string::npos)
        return SystemIcon(win::kSysImageFolder);
    if (text.find('/') == std::string::npos && m_pTree) {
        // A special folder: the icon of the tree item of that text.
        win::HTREEITEM root = m_pTree->GetRootItem();
        // The search covers the root and its direct children and stops at the first match.
        // "Desktop" is matched exactly, the children's labels without regard to case.
        win::HTREEITEM found = text == "Desktop" ? root : nullptr;
        for (win::HTREEITEM child = root ? m_pTree->GetChildItem(root) : nullptr; child && !found;
             child = m_pTree->GetNextSiblingItem(child)) {
            if (QString::fromStdString(m_pTree->GetItemText(child)).compare(QString::fromStdString(text),
                                                                           Qt::CaseInsensitive) == 0)
                found = child;
        }
        // Remains the plain folder when no item matches, for instance because the tree has not
        // been filled yet.
        int image = win::kSysImageFolder, selected = 0;
        if (found)
            m_pTree->GetItemImage(found, image, selected);
        return SystemIcon(image);
    }
    // For these drives the icon comes from the directory attribute, and the path is not turned
    // into an item ID list.
    if (IsRemovableOrCdromPath(text.c_str()))
        return SystemIcon(GetIconIndexByAttributes(text.c_str(), win::FILE_ATTRIBUTE_DIRECTORY));
    // The list belongs to this method and is freed below, once the icon index has been read. A
    // path that yields no list gets the plain folder icon.
    win::LPITEMIDLIST list = PathToItemIDList(text.c_str());
    const int index = list ? GetSmallIconIndex(list) : win::kSysImageFolder;
    win::ILFree(list);
    return SystemIcon(index);
}

void CBriskTreeView::LoadFolderHistory() {
    m_wndAddress.SetImageList({SystemIcon(win::kSysImageFolder)});
    m_wndAddress.LoadHistory(kHistorySection, kHistoryPrefix, true, nullptr);
    // Allows SaveFolderHistory to write. Without this flag, a bar closed before its history was
    // loaded would replace the stored one with a nearly empty list.
    m_bHistoryLoaded = true;
}

void CBriskTreeView::RefreshHistoryIcons() {
    QComboBox* combo = m_wndAddress.Combo();
    if (!combo)
        return;
    // HistoryIcon looks up special folders among the tree's items, so entries added before the
    // tree was filled can get their proper icon on a later pass.
    for (int i = 0; i < m_wndAddress.GetCount(); ++i)
        combo->setItemIcon(i, HistoryIcon(m_wndAddress.GetItemText(i), m_wndAddress.GetItemData(i)));
}

void CBriskTreeView::SaveFolderHistory() {
    if (m_bHistoryLoaded)
        m_wndAddress.SaveHistory(false);
}

void CBriskTreeView::OnGo() {
    const std::string text = TrimBlanks(m_wndAddress.GetWindowText());
    if (text.empty() || !m_pTree)
        return;
    // A path of the file system, or the tree's text path ("Desktop\...").
    if (text[0] == '/' || text[0] == '~') {
        std::string path = text;
        // The home directory takes the place of the first character: with HOME set to /home/you,
        // ~/Documents becomes /home/you/Documents.
        if (path[0] == '~') {
            const char* home = std::getenv("HOME");
            path = std::string(home ? home : "") + path.substr(1);
        }
        // A path of type 0 is reported at once, without asking the tree to select it.
        if (GetPathType(path) == 0 || !m_pTree->SelectLocalPath(path, true)) {
            const std::string message = "The folder " + path + " cannot be found.";
            win::MessageBox(GetSafeHwnd(), message.c_str(), "Local Browser", win::MB_OK | win::MB_ICONEXCLAMATION);
        }
        return;
    }
    win::HTREEITEM item = m_pTree->SelectFolder(text, true);
    // A returned item is not enough when a full text path was typed: if Desktop\Home\Nope ended at
    // Desktop\Home, the comparison reveals it and the message appears. A bare name such as "Home"
    // has no backslash and is not compared, since it would never equal the item's full path.
    if (!item || (text.find('\\') != std::string::npos &&
                  QString::fromStdString(m_pTree->GetItemTextPath(item))
                          .compare(QString::fromStdString(text), Qt::CaseInsensitive) != 0)) {
        const std::string message = "The folder " + text + " cannot be found.";
        win::MessageBox(GetSafeHwnd(), message.c_str(), "Local Browser", win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}

void CBriskTreeView::OnHistoryChosen(int index) {
    if (index < 0 || index >= m_wndAddress.GetCount() || !m_pTree)
        return;
    const std::string data = m_wndAddress.GetItemData(index);
    const std::string text = m_wndAddress.GetItemText(index);
    // The stored text path is preferred because it names the exact tree item. Entries without data
    // are sorted by their text: a leading slash means a file system path, anything else a text
    // path or a label.
    if (!data.empty())
        m_pTree->SelectFolder(data, false);
    else if (!text.empty() && text[0] == '/')
        m_pTree->SelectLocalPath(text, false);
    else
        m_pTree->SelectFolder(text, false);
}

win::LRESULT CBriskTreeView::OnCommandMessage(win::WPARAM wParam, win::LPARAM) {
    // The low word is the command, the high word the notification code, which matters for the
    // address box alone.
    const win::UINT id = win::LOWORD(wParam);
    const int code = win::HIWORD(wParam);
    switch (id) {
    case kCmdLocalAddressGo: OnGo(); break;
    case kLocalAddressBoxId:
        if (code == kAddressSelected)
            OnHistoryChosen(m_wndAddress.Combo() ? m_wndAddress.Combo()->currentIndex() : -1);
        break;
    case kCmdUpOneLevel:
        if (m_pTree)
            m_pTree->OnTreeCommand(kCmdUpOneLevel);
        break;
    case kCmdToggleMarks:
        if (m_pList)
            m_pList->ToggleMarks();
        break;
    case kCmdToggleThumbnails:
        // Leaving thumbnails returns to the list mode used before them, not to a fixed one.
        if (m_pList)
            m_pList->SetViewMode(m_pList->GetViewMode() == kViewThumbnails ? m_pList->GetPreviousListMode()
                                                                           : kViewThumbnails);
        break;
    default:
        // Commands the bar does not handle go on to the main frame, so a button here can carry a
        // frame command. The notification code is dropped on the way.
        if (g_hMainWnd)
            win::PostMessage(g_hMainWnd, win::WM_COMMAND, id, 0);
        break;
    }
    return 0;
}

// ---- the tree's menu and properties

void CBriskTreeView::ShowTreeMenu(win::HTREEITEM item, win::POINT screenPoint) {
    // The point is passed by address and stays valid for the duration of the call, being this
    // method's own parameter.
    if (m_pTree && item)
        m_pTree->InvokeItemCommand(item, &screenPoint, kShellCmdMenu);
}

void CBriskTreeView::ShowFolderProperties(win::HTREEITEM item) {
    const FolderTreeItem* record = m_pTree ? m_pTree->GetRecord(item) : nullptr;
    if (!record)
        return;
    std::string path;
    // The result is not needed: the path starts empty, and whether it was filled decides between
    // the dialog and the plain message.
    win::SHGetPathFromIDList(record->absolute, path);
    if (!path.empty()) {
        CPropertiesDlg({path}, GetSafeHwnd()).DoModal();
        return;
    }
    // A virtual folder (the computer, the trash): its name is all there is.
    const std::string text = "Name: " + m_pTree->GetItemText(item) + "\n";
    win::MessageBox(GetSafeHwnd(), text.c_str(), "Properties", win::MB_OK);
}
