// The queue bar's window, its tabs and the queue list's columns and
// images; the lookups over the rows and the fillers that show an item.
#include "ftpclient/queuebar.h"

#include <strings.h>

#include <QApplication>
#include <QDockWidget>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/options.h"
#include "core/programlog.h"
#include "core/schedulerlink.h"
#include "core/textutil.h"
#include "platform/ui/desktopfont.h"
#include "filemanager/services.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"

namespace {

// Builds and runs a bar with four tabs: two session views, the transfer queue as a tree with
// columns, and the transfer log. CreateBar sets up the pages and then publishes the object through
// the pointer that TheQueueBar returns; DestroyWindow withdraws it first and saves the column
// widths. A queue row carries a QueueItem pointer as its data, and the fillers read that item to
// write the row's cells. Deleting a row sends a notification whose handler frees the item, so code
// must not touch an item after its row is deleted.
constexpr win::UINT kCancelModeMessage = 0x001F; // WM_CANCELMODE

// Set at the end of a successful CreateBar and cleared at the start of DestroyWindow, so it never
// shows a half-built bar.
CBriskSearchListView* g_pQueueBar = nullptr;

constexpr const char* kTabTitles[4] = {"Browse Session", "Transfer Session", "FTP Queue", "Transfer Log"};
constexpr const char* kColumnTitles[kQueueColumnCount] = {"Name",  "Account", "Type",   "Size",  "Local",
                                                          "Remote", "Start",  "Finish", "Status"};
// Indexed by column like the titles; these are base widths, which DefaultColumnWidth still adapts
// to the desktop font.
constexpr int kDefaultColumnWidths[kQueueColumnCount] = {100, 100, 60, 60, 135, 135, 60, 60, 135};
// Must equal the colour QueueImageStrip fills its background with, since the image list makes
// pixels of this colour transparent.
constexpr win::COLORREF kMaskColour = 0xFF00FF;
constexpr int kImageSize = 16;

// The queue's 21 images in one strip on magenta: the eight states, the
// type and schedule marks, seven unused and an empty one.
QImage QueueImageStrip() {
    QImage strip(kImageSize * kQueueImageCount, kImageSize, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    // Turns a position inside one image into a position in the strip: image 2, x 3 lies at 2 * 16
    // + 3 = 35.
    auto at = [](int index, int x, int y) { return QPoint(index * kImageSize + x, y); };
    // Leaves its own pen set in the painter, so a shape drawn after it has to choose a pen again.
    auto arrow = [&](int index, QColor colour, bool down) {
        p.setPen(QPen(colour, 2));
        p.drawLine(at(index, 8, 2), at(index, 8, 13));
        if (down) {
            p.drawLine(at(index, 4, 9), at(index, 8, 13));
            p.drawLine(at(index, 12, 9), at(index, 8, 13));
        } else {
            p.drawLine(at(index, 4, 6), at(index, 8, 2));
            p.drawLine(at(index, 12, 6), at(index, 8, 2));
        }
    };
    p.setBrush(QColor(255, 140, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(at(kQueueWaiting, 4, 4), QSize(8, 8)));
    p.setPen(QPen(QColor(0, 90, 200), 2));
    p.drawLine(at(kQueueStarted, 3, 8), at(kQueueStarted, 13, 8));
    p.drawLine(at(kQueueStarted, 3, 8), at(kQueueStarted, 6, 5));
    p.drawLine(at(kQueueStarted, 13, 8), at(kQueueStarted, 10, 11));
    // Two chevrons, starting at x 3 and x 8, in the blue pen still set from the image before.
    for (int x : {3, 8}) {
        p.drawLine(at(kQueueRunning, x, 4), at(kQueueRunning, x + 4, 8));
        p.drawLine(at(kQueueRunning, x + 4, 8), at(kQueueRunning, x, 12));
    }
    p.setPen(QPen(QColor(120, 60, 160), 2));
    p.drawText(QRect(at(3, 0, 0), QSize(kImageSize, kImageSize)), Qt::AlignCenter, "?");
    p.setPen(QPen(QColor(0, 150, 0), 2));
    p.drawLine(at(kQueueDone, 3, 8), at(kQueueDone, 7, 12));
    p.drawLine(at(kQueueDone, 7, 12), at(kQueueDone, 13, 3));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    for (int y : {4, 8, 12})
        p.drawLine(at(kQueueOtherEnd, 2, y), at(kQueueOtherEnd, 9, y));
    p.drawLine(at(kQueueOtherEnd, 10, 8), at(kQueueOtherEnd, 14, 8));
    p.setPen(QPen(QColor(200, 120, 0), 2));
    p.drawLine(at(kQueueStopped, 3, 4), at(kQueueStopped, 7, 8));
    p.drawLine(at(kQueueStopped, 7, 8), at(kQueueStopped, 3, 12));
    p.drawLine(at(kQueueStopped, 12, 3), at(kQueueStopped, 12, 13));
    p.setPen(QPen(QColor(210, 0, 0), 2));
    p.drawLine(at(kQueueFailed, 3, 3), at(kQueueFailed, 13, 13));
    p.drawLine(at(kQueueFailed, 13, 3), at(kQueueFailed, 3, 13));
    arrow(kQueueImageDownload, QColor(0, 120, 0), true);
    arrow(kQueueImageUpload, QColor(0, 0, 180), false);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    // The white brush fills the clock face; without it the orange brush from the first image would
    // still apply.
    p.setBrush(Qt::white);
    p.drawEllipse(QRect(at(kQueueImageScheduled, 2, 2), QSize(12, 12)));
    p.drawLine(at(kQueueImageScheduled, 8, 8), at(kQueueImageScheduled, 8, 4));
    p.drawLine(at(kQueueImageScheduled, 8, 8), at(kQueueImageScheduled, 11, 8));
    arrow(kQueueImageMirrorDownload, QColor(160, 0, 160), true);
    arrow(kQueueImageMirrorUpload, QColor(160, 0, 160), false);
    return strip;
}

// strcasecmp folds single bytes, so in a UTF-8 locale letters outside ASCII must match exactly.
bool SameTextNoCase(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

} // namespace

// Null until CreateBar has succeeded and again once DestroyWindow has begun, so callers have to
// test the result.
CBriskSearchListView* TheQueueBar() {
    return g_pQueueBar;
}

// A FILETIME counts steps of 100 ns from 1601, ten million to the second. For example,
// 116444736000000000 ticks give 11644473600 seconds, which leaves 0 after the subtraction:
// midnight on 1 January 1970. Zero ticks stand for no time and give an empty text.
std::string FormatQueueTime(const win::FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks == 0)
        return {};
    constexpr std::int64_t kSecondsFrom1601 = 11644473600;
    // The engine's times are local already: no zone is applied here.
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000) - kSecondsFrom1601;
    std::tm parts{};
    if (!::gmtime_r(&seconds, &parts))
        return {};
    win::SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
    // from 1: December 2000 arrives as 100 and 11.
    st.wYear = static_cast<win::WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<win::WORD>(parts.tm_mon + 1);
    st.wDayOfWeek = static_cast<win::WORD>(parts.tm_wday);
    st.wDay = static_cast<win::WORD>(parts.tm_mday);
    st.wHour = static_cast<win::WORD>(parts.tm_hour);
    st.wMinute = static_cast<win::WORD>(parts.tm_min);
    st.wSecond = static_cast<win::WORD>(parts.tm_sec);
    return win::FormatLocalDate(&st, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG) + " " +
           win::FormatLocalTime(&st, win::LOCALE_NOUSEROVERRIDE_FLAG);
}

// A time column's default holds a whole date and time in the desktop font
// (the list's), with room for the cell's margins.
static int DefaultColumnWidth(int column) {
    const int width = win::WidenForDesktopFont(kDefaultColumnWidths[column]);
    // Only the two time columns are measured; the others keep the table's width as adapted to the
    // font.
    if (column != kQueueColStart && column != kQueueColFinish)
        return width;
    // The sample is 28 December 2000, 20:58:58, so that day, month, hour, minute and second all
    // take two digits.
    std::tm widest{};
    widest.tm_year = 100;
    widest.tm_mon = 11;
    widest.tm_mday = 28;
    widest.tm_hour = 20;
    widest.tm_min = 58;
    widest.tm_sec = 58;
    constexpr std::uint64_t kSecondsFrom1601 = 11644473600;
    // timegm reads the fields without a time zone, the exact reverse of gmtime_r in
    // FormatQueueTime, so the sample's digits come back unshifted. Here 978037138 + 11644473600
    // seconds make 126225107380000000 ticks.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(::timegm(&widest)) + kSecondsFrom1601) * 10000000;
    // The first cast keeps the low 32 bits and the shift supplies the high ones, in the field
    // order FormatQueueTime joins again.
    const win::FILETIME sample{static_cast<win::DWORD>(ticks), static_cast<win::DWORD>(ticks >> 32)};
    constexpr int kCellMargins = 16;
    const QFontMetrics metrics(QApplication::font());
    return std::max(width, metrics.horizontalAdvance(QString::fromStdString(FormatQueueTime(sample))) + kCellMargins);
}

CBriskSearchListView::CBriskSearchListView() = default;

// Covers an owner that never destroyed the window: the widths are still saved and the rows still
// free their items.
CBriskSearchListView::~CBriskSearchListView() {
    if (GetSafeHwnd())
        DestroyWindow();
}

// The map is static, so it is built on the first call only; messages it does not list go on to the
// base class's map.
const win::MessageMap* CBriskSearchListView::GetMessageMap() const {
    static const win::MessageMapOf<CBriskSearchListView> map(
        {{win::WM_NOTIFY, &CBriskSearchListView::OnNotify},
         {win::WM_MOUSEMOVE, &CBriskSearchListView::OnMouseMove},
         {win::WM_LBUTTONUP, &CBriskSearchListView::OnLButtonUp},
         {kCancelModeMessage, &CBriskSearchListView::OnCancelMode},
         {WM_FILE_EVENT, &CBriskSearchListView::OnFileEventMessage, FreeFileEventPayload}},
        win::CWnd::GetMessageMap());
    return &map;
}

// The parent handle is not used: the root widget starts without a parent. A second call while the
// window exists changes nothing and returns FALSE.
win::BOOL CBriskSearchListView::CreateBar(win::HWND) {
    if (GetSafeHwnd())
        return win::FALSE;
    auto* root = new QWidget;
    if (!Attach(root)) {
        delete root;
        return win::FALSE;
    }
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pTabs = new QTabWidget(root);
    m_pTabs->setObjectName(QString("tabs-%1").arg(kQueueTabsId));
    layout->addWidget(m_pTabs);
    const win::UINT ids[4] = {kBrowseSessionViewId, kTransferSessionViewId, kQueueListId, kTransferLogListId};
    for (int tab = 0; tab < 4; ++tab) {
        // A page has no parent yet; addTab below gives it to the tab widget once its content has
        // been created.
        auto* page = new QWidget;
        page->setObjectName(QString("view-%1").arg(ids[tab]));
        m_pViews[tab] = page;
    }
    if (!CreateQueueList(m_pViews[kTabQueue]) || !CreateLogViews()) {
        CWnd::DestroyWindow();
        return win::FALSE;
    }
    for (int tab = 0; tab < 4; ++tab) {
        const std::string label = "      " + std::string(kTabTitles[tab]) + "   ";
        m_pTabs->addTab(m_pViews[tab], QString::fromStdString(label));
    }
    // Connected after the tabs are added, because adding the first one already emits
    // currentChanged. With root as the context object, the connection ends when root is destroyed.
    QObject::connect(m_pTabs, &QTabWidget::currentChanged, root, [this](int) { RefreshTab(); });
    g_pQueueBar = this;
    // Adding the first tab has already made it current, so ShowTab finds no change to make there
    // and refreshes directly.
    ShowTab(kTabBrowseSession);
    return win::TRUE;
}

bool CBriskSearchListView::CreateLogViews() {
    // The order has to match the tab indices, because the same index picks the page in m_pViews.
    CStatusView* views[2] = {&m_browseView, &m_transferView};
    for (int tab = 0; tab < 2; ++tab) {
        if (!views[tab]->Create(m_pViews[tab]))
            return false;
        auto* layout = new QVBoxLayout(m_pViews[tab]);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(views[tab]->List());
    }
    m_pTransferLog = new QTreeWidget(m_pViews[kTabTransferLog]);
    m_pTransferLog->setObjectName(QString("list-%1").arg(kTransferLogListId));
    m_pTransferLog->setRootIsDecorated(false);
    m_pTransferLog->setUniformRowHeights(true);
    m_pTransferLog->setHeaderLabels({"Description"});
    m_pTransferLog->setColumnWidth(0, 800);
    m_pTransferLog->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_pTransferLog, &QWidget::customContextMenuRequested, m_pTransferLog,
                     [this](const QPoint&) { ShowTransferLogMenu(); });
    auto* layout = new QVBoxLayout(m_pViews[kTabTransferLog]);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pTransferLog);
    // The follower gets its list before it starts to follow; its file events then come through
    // this window to OnFileEventMessage. DestroyWindow undoes both steps.
    m_logFollower.SetList(m_pTransferLog);
    m_logFollower.FollowThrough(GetSafeHwnd());
    return true;
}

bool CBriskSearchListView::CreateQueueList(QWidget* page) {
    const win::DWORD style = win::TVS_HASBUTTONS | win::TVS_HASLINES | win::TVS_LINESATROOT | win::TVS_FULLROWSELECT;
    // Created as a child of the bar, not of the page, with the id that OnNotify checks; the layout
    // below then moves its widget into the page.
    if (!m_queueList.Create(style, {0, 0, 400, 120}, this, kQueueListId))
        return false;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_queueList.GetWidget());

    // The strip added next is cut into images of 16 pixels each, so its width has to stay a
    // multiple of that.
    m_hImages = win::ImageList_Create(kImageSize, kImageSize, win::ILC_COLORDDB | win::ILC_MASK, kQueueImageCount, 10);
    win::ImageList_AddMasked(m_hImages, QueueImageStrip(), kMaskColour);
    m_queueList.SetImageList(m_hImages, win::TVSIL_NORMAL);

    const std::string section = DefaultSectionName();
    for (int column = 0; column < kQueueColumnCount; ++column) {
        const std::string key = "qtab " + std::to_string(column);
        // Widths are stored per column as "qtab 0", "qtab 1" and so on; a missing entry yields the
        // default. DestroyWindow has to write the same section and keys.
        m_columnWidths[column] = static_cast<int>(
            TheApp().GetProfileInt(section.c_str(), key.c_str(), DefaultColumnWidth(column)));
        m_queueList.InsertColumn(column, kColumnTitles[column], win::LVCFMT_LEFT, m_columnWidths[column]);
    }
    m_queueList.SetExtendedStyle(kQueueListExStyle);
    return true;
}

win::BOOL CBriskSearchListView::DestroyWindow() {
    // Compared with this, so that destroying one bar does not withdraw another that has been
    // published since.
    if (g_pQueueBar == this)
        g_pQueueBar = nullptr;
    if (m_hDragRow)
        EndDrag(); // the capture must not outlive the window
    // The follower has to let go of the list before the widgets are destroyed, or a late file
    // event could write to a list that is gone.
    m_logFollower.StopWatching();
    m_logFollower.SetList(nullptr);
    m_pTransferLog = nullptr;
    if (m_browseView.GetSafeHwnd())
        m_browseView.DestroyWindow();
    if (m_transferView.GetSafeHwnd())
        m_transferView.DestroyWindow();
    if (m_queueList.GetSafeHwnd()) {
        // The widths are read while the list still exists; after its DestroyWindow there would be
        // nothing to ask.
        const std::string section = DefaultSectionName();
        for (int column = 0; column < kQueueColumnCount; ++column) {
            const std::string key = "qtab " + std::to_string(column);
            TheApp().WriteProfileInt(section.c_str(), key.c_str(), m_queueList.GetColumnWidth(column));
        }
        // This is the list's own method, not the one of this class: it asks no questions, takes no
        // locks and leaves schedules in place. It has to run while this window can still receive
        // the notifications that free the items.
        m_queueList.DeleteAllItems(); // the rows free their items
        m_queueList.DestroyWindow();
    }
    // Only after the list is destroyed, since its rows draw from these images.
    if (m_hImages) {
        win::ImageList_Destroy(m_hImages);
        m_hImages = nullptr;
    }
    // With the pointers cleared, CurrentTab answers -1, and ShowTab and RefreshTab return at once.
    m_pTabs = nullptr;
    for (QWidget*& view : m_pViews)
        view = nullptr;
    return CWnd::DestroyWindow();
}

// ---- tabs

void CBriskSearchListView::ShowTab(int tab) {
    if (!m_pTabs || tab < 0 || tab > 3)
        return;
    // Qt emits currentChanged only for a real change, so asking for the tab already shown needs
    // the direct refresh.
    if (m_pTabs->currentIndex() != tab)
        m_pTabs->setCurrentIndex(tab); // refreshes through the tab change
    else
        RefreshTab();
}

int CBriskSearchListView::CurrentTab() const {
    return m_pTabs ? m_pTabs->currentIndex() : -1;
}

// Gives the title without the blanks that pad the tab's label; empty when no tab is current.
std::string CBriskSearchListView::TabTitle() const {
    const int tab = CurrentTab();
    return tab >= 0 && tab < 4 ? kTabTitles[tab] : std::string();
}

void CBriskSearchListView::RefreshTab() {
    const int tab = CurrentTab();
    if (tab < 0)
        return;
    for (int n = 0; n < 4; ++n)
        m_pViews[n]->setVisible(n == tab);
    m_pViews[tab]->update();
    // The log is loaded when its tab is first shown, and again later only if the list is still
    // empty; rows already there are kept.
    if (tab == kTabTransferLog && m_pTransferLog && m_pTransferLog->topLevelItemCount() == 0)
        m_logFollower.Load(g_strLogPath);
    // The bar's caption names the tab.
    for (QWidget* up = GetWidget() ? GetWidget()->parentWidget() : nullptr; up; up = up->parentWidget()) {
        // Walks up from the bar and renames the nearest dock only; a bar outside any dock changes
        // no title.
        if (auto* dock = qobject_cast<QDockWidget*>(up)) {
            dock->setWindowTitle(kTabTitles[tab]);
            break;
        }
    }
}

// ---- rows

win::HTREEITEM CBriskSearchListView::InsertRow(const std::string& text, win::HTREEITEM parent, int image,
                                               QueueItem* item) {
    // The item pointer becomes the row's data, and from here on the row owns it: OnNotify frees it
    // when the row is deleted. A null item is allowed, and GetQueueItem then returns null. Normal
    // and selected state share one image.
    return m_queueList.InsertItem(win::TVIF_TEXT | win::TVIF_IMAGE | win::TVIF_SELECTEDIMAGE | win::TVIF_PARAM,
                                  text.c_str(), image, image, 0, 0, reinterpret_cast<win::LPARAM>(item), parent,
                                  win::TVI_LAST);
}

void CBriskSearchListView::SetCell(win::HTREEITEM row, int column, const std::string& text) {
    // The mask names the text alone, so an image already in the cell stays.
    m_queueList.SetItem(row, column, win::TVIF_TEXT, text.c_str(), 0, 0, 0, 0, 0);
}

void CBriskSearchListView::SetCellImage(win::HTREEITEM row, int column, int image) {
    // The counterpart of SetCell: the mask leaves out the text, so the null pointer does not clear
    // the cell.
    m_queueList.SetItem(row, column, win::TVIF_IMAGE | win::TVIF_SELECTEDIMAGE, nullptr, image, image, 0, 0, 0);
}

void CBriskSearchListView::SetRowImage(win::HTREEITEM row, int image) {
    m_queueList.SetItemImage(row, image, image);
}

// A zero time formats as an empty text, which also clears a time shown earlier.
void CBriskSearchListView::ShowTime(win::HTREEITEM row, int column, const win::FILETIME& time) {
    SetCell(row, column, FormatQueueTime(time));
}

// Direction 1 is a download; any other value is shown as an upload, here and in the path fillers.
void CBriskSearchListView::ShowType(win::HTREEITEM row, int direction, bool mirror) {
    if (mirror) {
        SetCell(row, kQueueColType, direction == 1 ? "Mirror Download" : "Mirror Upload");
        SetCellImage(row, kQueueColType, direction == 1 ? kQueueImageMirrorDownload : kQueueImageMirrorUpload);
        return;
    }
    SetCell(row, kQueueColType, direction == 1 ? "Download" : "Upload");
    SetCellImage(row, kQueueColType, direction == 1 ? kQueueImageDownload : kQueueImageUpload);
}

// Source and target belong to the transfer, local and remote to the columns. In a download the
// source is the remote side, so the two swap places.
void CBriskSearchListView::ShowFolderPaths(win::HTREEITEM row, const FolderEntry& folder) {
    const bool download = folder.Direction == 1;
    SetCell(row, kQueueColLocal, download ? folder.TargetPath : folder.SourcePath);
    SetCell(row, kQueueColRemote, download ? folder.SourcePath : folder.TargetPath);
}

// The file's name is joined to both folder paths, the local one with the platform's separator and
// the remote one with the server's. An upload whose name starts with a local separator is already
// a full path and is not joined to the source folder.
void CBriskSearchListView::ShowFilePaths(win::HTREEITEM row, const FolderEntry& folder, const FileEntry& file) {
    std::string local, remote;
    if (folder.Direction == 1) {
        local = JoinPath(folder.TargetPath, file.Name);
        remote = JoinPathParts(folder.SourcePath, file.Name, kRemotePathSeparator);
    } else if (!file.Name.empty() && file.Name.front() == kLocalPathSeparator) {
        // Dropped files carry their full local path as the name.
        local = file.Name;
        // Only the part after the last separator goes to the server: with '/' as separator,
        // "/home/u/a.txt" is placed in the target folder as "a.txt".
        remote = JoinPathParts(folder.TargetPath, file.Name.substr(file.Name.rfind(kLocalPathSeparator) + 1),
                               kRemotePathSeparator);
    } else {
        local = JoinPath(folder.SourcePath, file.Name);
        remote = JoinPathParts(folder.TargetPath, file.Name, kRemotePathSeparator);
    }
    SetCell(row, kQueueColLocal, local);
    SetCell(row, kQueueColRemote, remote);
}

void CBriskSearchListView::ShowAccount(win::HTREEITEM row, const QueueItem& item) {
    std::string account = item.Site ? item.Site->FullName : std::string();
    if (IsUnknownAccountSite(item.Site))
        account += kUnknownAccountSuffix;
    SetCell(row, kQueueColAccount, account);
    // The empty image is set on purpose: it replaces a schedule mark left from an earlier fill.
    SetCellImage(row, kQueueColAccount, item.Scheduled ? kQueueImageScheduled : kQueueImageEmpty);
}

// A result of 0 leaves the status blank; other values are turned into their error text.
void CBriskSearchListView::ShowTimesAndStatus(win::HTREEITEM row, const QueueItem& item) {
    ShowTime(row, kQueueColStart, item.StartedAt);
    ShowTime(row, kQueueColFinish, item.FinishedAt);
    SetCell(row, kQueueColStatus, item.Result ? GetTransferErrorText(item.Result) : std::string());
}

void CBriskSearchListView::FillTaskRow(win::HTREEITEM row, bool mirror) {
    QueueItem* item = GetQueueItem(row);
    if (!item)
        return;
    // The account is shown on the top row only; rows below belong to the same task.
    if (!m_queueList.GetParentItem(row))
        ShowAccount(row, *item);
    if (item->Folder) {
        ShowType(row, item->Folder->Direction, mirror);
        ShowFolderPaths(row, *item->Folder);
    }
    ShowTimesAndStatus(row, *item);
}

// The file's item supplies name, size and times, while direction and both base paths come from the
// folder passed in. A row without a file entry is left as it is.
void CBriskSearchListView::FillFileRow(win::HTREEITEM row, const FolderEntry& parentFolder) {
    QueueItem* item = GetQueueItem(row);
    if (!item || !item->File)
        return;
    ShowType(row, parentFolder.Direction, false);
    SetCell(row, kQueueColSize, FormatNumberWithCommas64(static_cast<win::ULONGLONG>(item->File->Size)));
    ShowFilePaths(row, parentFolder, *item->File);
    ShowTimesAndStatus(row, *item);
}

// For a row whose item holds both the folder and the file, so its own folder serves as the parent.
// If the file is missing, FillFileRow returns and only the account is shown.
void CBriskSearchListView::FillSingleFileRow(win::HTREEITEM row) {
    QueueItem* item = GetQueueItem(row);
    if (!item || !item->Folder)
        return;
    ShowAccount(row, *item);
    FillFileRow(row, *item->Folder);
}

// ---- lookups

QueueItem* CBriskSearchListView::GetQueueItem(win::HTREEITEM row) {
    if (!row || !m_queueList.GetSafeHwnd())
        return nullptr;
    // The list owns the item through its row, so the pointer is good only until that row is
    // deleted.
    return reinterpret_cast<QueueItem*>(m_queueList.GetItemData(row));
}

QueueItem* CBriskSearchListView::GetFirstQueueItem() {
    return m_queueList.GetSafeHwnd() ? GetQueueItem(m_queueList.GetItemOfRow(0)) : nullptr;
}

win::HTREEITEM CBriskSearchListView::GetTopLevelItem(win::HTREEITEM row) {
    // Climbs until a row has no parent; a null row ends the loop at once and is returned as null.
    while (win::HTREEITEM parent = row ? m_queueList.GetParentItem(row) : nullptr)
        row = parent;
    return row;
}

// Joins the row texts from the top down with backslashes, as in "Task\sub\more", the form
// FindRowByStoredPath splits again.
std::string CBriskSearchListView::GetItemTreePath(win::HTREEITEM row) {
    std::string path = m_queueList.GetItemText(row);
    for (win::HTREEITEM up = m_queueList.GetParentItem(row); up; up = m_queueList.GetParentItem(up))
        path = m_queueList.GetItemText(up) + "\\" + path;
    return path;
}

// Looks at top-level rows only and compares case exactly, unlike FindRow, which ignores case.
win::BOOL CBriskSearchListView::FindTaskByName(const std::string& name) {
    for (win::HTREEITEM row = m_queueList.GetRootItem(); row; row = m_queueList.GetNextSiblingItem(row)) {
        if (m_queueList.GetItemText(row) == name)
            return win::TRUE;
    }
    return win::FALSE;
}

// Matches one path level per call: with '/' as separator, "a/b/c" splits into head "a" and rest
// "b/c", and the rest is searched among the children of each row named "a". The task id is
// compared only at the last level, so rows of equal name are told apart there. If one branch
// fails, the search goes on with the next sibling.
win::HTREEITEM CBriskSearchListView::FindRow(win::HTREEITEM first, const std::string& path, std::int64_t taskId,
                                             char separator) {
    const std::size_t cut = path.find(separator);
    const std::string head = path.substr(0, cut);
    const std::string rest = cut == std::string::npos ? std::string() : path.substr(cut + 1);
    for (win::HTREEITEM row = first; row; row = m_queueList.GetNextSiblingItem(row)) {
        QueueItem* item = GetQueueItem(row);
        // File rows are passed over, so only task and folder rows can be found or descended into.
        if (!item || item->RowKind == kQueueRowFile || !SameTextNoCase(m_queueList.GetItemText(row), head))
            continue;
        if (!rest.empty()) {
            if (win::HTREEITEM found = FindRow(m_queueList.GetChildItem(row), rest, taskId, separator))
                return found;
        } else if (item->TaskId == taskId) {
            return row;
        }
    }
    return nullptr;
}

// The path is the transfer's source, so a download is split at the server's separator and an
// upload at the local one.
win::HTREEITEM CBriskSearchListView::FindRowByPath(win::HTREEITEM first, const std::string& path, std::int64_t taskId,
                                                   int direction) {
    return FindRow(first, path, taskId, direction == 1 ? kRemotePathSeparator : kLocalPathSeparator);
}

// Stored paths use backslashes whichever way the transfer goes, so no direction is needed.
win::HTREEITEM CBriskSearchListView::FindRowByStoredPath(win::HTREEITEM first, const std::string& path,
                                                         std::int64_t taskId) {
    return FindRow(first, path, taskId, '\\');
}

// ---- task names

std::string CBriskSearchListView::MakeTaskNameFromPath(const std::string& path, int direction, bool unique) {
    std::string name;
    if (direction == 1) {
        // The root has no last component to take a name from.
        if (path == "/") {
            name = "<root>";
        } else {
            std::size_t slash = path.rfind('/');
            name = slash == std::string::npos ? path : path.substr(slash + 1);
            // A path that ends in a slash has nothing after it, so the component before is used:
            // "/pub/files/" is cut to "/pub/files" and gives "files".
            if (name.empty() && slash != std::string::npos && slash > 0) {
                const std::string before = path.substr(0, slash);
                const std::size_t previous = before.rfind('/');
                name = previous == std::string::npos ? before : before.substr(previous + 1);
            }
        }
    } else {
        const std::size_t separator = path.rfind(kLocalPathSeparator);
        name = separator == std::string::npos ? path : path.substr(separator + 1);
    }
    if (!unique || !FindTaskByName(name))
        return name;
    // Tries "name (1)", "name (2)" and so on until no top-level row has that text; the rows are
    // finite, so the loop ends.
    for (int n = 1;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!FindTaskByName(candidate))
            return candidate;
    }
}

std::string CBriskSearchListView::MakeTaskName(const FolderEntry& folder, bool unique) {
    return MakeTaskNameFromPath(folder.SourcePath, folder.Direction, unique);
}

// ---- session views and logs

CStatusView* CBriskSearchListView::StatusViewOf(win::HWND view) {
    // The handle is tested first because a session view that is not created has a null handle,
    // which a null argument would otherwise match.
    if (view && view == m_browseView.GetSafeHwnd())
        return &m_browseView;
    if (view && view == m_transferView.GetSafeHwnd())
        return &m_transferView;
    return nullptr;
}

void CBriskSearchListView::SaveSessionLogs() {
    // Each log needs both its option and a path; the text is appended, so earlier sessions stay in
    // the file.
    if (g_optFtpBrowseLog && !g_strBrowseLogPath.empty())
        m_browseView.AppendToLogFile(g_strBrowseLogPath);
    if (g_optFtpTransferLog && !g_strTransferLogPath.empty())
        m_transferView.AppendToLogFile(g_strTransferLogPath);
}

win::LRESULT CBriskSearchListView::OnFileEventMessage(win::WPARAM flags, win::LPARAM path) {
    return m_logFollower.OnFileEventMessage(flags, path);
}

// ---- deleting

win::LRESULT CBriskSearchListView::OnNotify(win::WPARAM id, win::LPARAM lParam) {
    auto* header = reinterpret_cast<win::NMHDR*>(lParam);
    if (id != kQueueListId || !header)
        return 0;
    // Notification codes are negative numbers kept in an unsigned field, hence the cast before
    // comparing.
    if (static_cast<int>(header->code) == win::NM_RCLICK) {
        ShowContextMenu();
        return 0;
    }
    if (static_cast<int>(header->code) == win::TVN_BEGINDRAGA) {
        OnBeginDrag(*reinterpret_cast<win::NMTREEVIEWA*>(lParam));
        return 0;
    }
    if (header->code != win::TVN_DELETEITEMA)
        return 0;
    auto* view = reinterpret_cast<win::NMTREEVIEWA*>(lParam);
    // itemOld carries the data of the row being deleted. The two lists are freed first, because
    // the item holds the only pointers used to reach them here.
    if (auto* item = reinterpret_cast<QueueItem*>(view->itemOld.lParam)) {
        FreeFileList(item->File);
        FreeFolderList(item->Folder);
        delete item;
    }
    return 0;
}

void CBriskSearchListView::DeleteChildRows(win::HTREEITEM row) {
    // Asks for the first child anew each time, since a deleted row's handle cannot lead to its
    // sibling.
    while (win::HTREEITEM child = m_queueList.GetChildItem(row))
        m_queueList.DeleteItem(child);
}

// Empties the queue task by task, passing over busy ones. Child rows are not locked separately;
// the lock on the top row's item stands for the task.
void CBriskSearchListView::DeleteAllItems() {
    win::HTREEITEM row = m_queueList.GetSafeHwnd() ? m_queueList.GetRootItem() : nullptr;
    while (row) {
        // Fetched before the row may be deleted, as its handle is of no use afterwards.
        win::HTREEITEM next = m_queueList.GetNextSiblingItem(row);
        QueueItem* item = GetQueueItem(row);
        if (item && !LockQueueItem(item)) {
            const std::string text = "The \"" + m_queueList.GetItemText(row) + "\"is busy.  Please try later.";
            // OK skips the busy task and goes on; Cancel stops here, with the tasks deleted before
            // it already gone.
            if (win::AfxMessageBox(text.c_str(), win::MB_OKCANCEL | win::MB_ICONEXCLAMATION) == win::IDCANCEL)
                return;
        } else {
            // The schedule goes first, because its name is stored in the item, which is freed
            // together with the row.
            if (item && item->TaskName[0] && ScheduleExists(item->TaskName, item->SystemSession != 0))
                DeleteSchedule(item->TaskName, item->SystemSession != 0);
            // Has to come before DeleteItem: that call frees the item through OnNotify, and
            // unlocking afterwards would use freed memory.
            UnlockQueueItem(item);
            m_queueList.DeleteItem(row);
        }
        row = next;
    }
}
