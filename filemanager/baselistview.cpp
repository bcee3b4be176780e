// CBaseListView: column sets, layout, the shared sort state, column
// commands and printing.
#include "filemanager/baselistview.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QFontMetrics>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QGuiApplication>
#include <QWidget>

#include "core/options.h"
#include "platform/base/localtime.h"
#include "platform/gdi/syscolors.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/desktopfont.h"
#include "platform/ui/docview.h"

using namespace win;

// Runs a sortable, printable list on top of CMyListView: it inserts the columns for the view's
// mode, applies and saves their widths and order, and answers the sort, column and print commands.
// Sorting goes through SortItems, where SetSortArrow moves the header arrow and copies the view's
// directions into the globals before the comparison runs. Those globals are shared between views,
// so they hold the state of the view sorted last. Printing needs OnBeginPrinting first, because it
// fixes the font, character size, line height and rows per page that OnPrint works with.
int g_sortDirections[kListColumnSlots] = {};
HIMAGELIST g_sortArrowImages = nullptr;

namespace {

struct ColumnSpec {
    const char* header;
    int format;
    // Starting width; DefaultColumnWidth passes it through WidenForDesktopFont before use.
    int width;
};

// By column index; the eighth slot is never inserted.
constexpr ColumnSpec kColumns[kListColumnSlots] = {
    {"Name", LVCFMT_LEFT, 135},      {"Type", LVCFMT_LEFT, 75},       {"Size", LVCFMT_RIGHT, 125},
    {"Modified", LVCFMT_LEFT, 125},  {"Attributes", LVCFMT_RIGHT, 65}, {"Owner", LVCFMT_RIGHT, 65},
    {"Group", LVCFMT_RIGHT, 65},     {"", LVCFMT_LEFT, 0},
};

// Width a hidden column gets when ToggleColumn shows it again. The earlier width is not
// remembered: a column dragged to 180, hidden and shown comes back at 100.
constexpr int kShownColumnWidth = 100;

// Counted in QString characters, as TextLength does, not in UTF-8 bytes.
constexpr int kTitleLimit = 68;
constexpr int kCellTextLimit = 511;

// The columns a mode inserts and, from that index on, may not be resized.
int ColumnLimit(int mode) {
    // Computer mode also gets five columns from InsertColumns, but ApplyColumnLayout forces column
    // 4 to zero width. The limit of 4 keeps that column from being toggled or dragged back into
    // view.
    return mode == kListModeComputer ? 4 : mode == kListModeFtp ? 7 : 5;
}

// Gives the column index in kColumns, which stays the same when the user drags columns into
// another order. The -1 for other ids lets OnCommand and OnUpdateCommand go on to the next group
// of commands.
int ColumnOfSortCommand(UINT id) {
    switch (id) {
    case ID_SORT_BY_NAME: return 0;
    case ID_SORT_BY_TYPE: return 1;
    case ID_SORT_BY_SIZE: return 2;
    case ID_SORT_BY_DATE: return 3;
    case ID_SORT_BY_ATTRIBUTES: return 4;
    case ID_SORT_BY_OWNER: return 5;
    case ID_SORT_BY_GROUP: return 6;
    default: return -1;
    }
}

int ColumnOfToggleCommand(UINT id) {
    switch (id) {
    case ID_COLUMN_NAME: return 0;
    case ID_COLUMN_TYPE: return 1;
    case ID_COLUMN_SIZE: return 2;
    case ID_COLUMN_MODIFIED: return 3;
    case ID_COLUMN_ATTRIBUTES: return 4;
    case ID_COLUMN_OWNER: return 5;
    case ID_COLUMN_GROUP: return 6;
    default: return -1;
    }
}

int ColumnFormatToDrawTextAlign(int format) {
    // The format can carry other flags beside the alignment, so only the justify bits are
    // compared; left alignment falls to the default.
    switch (format & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignTop;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignTop;
    default: return Qt::AlignLeft | Qt::AlignTop;
    }
}

int TextLength(const std::string& text) {
    return static_cast<int>(QString::fromStdString(text).size());
}

// Text in the rectangle, cut at its edges as the printer's DrawText does.
// A text wider than its cell starts at the cell's left edge whatever the
// alignment: a right-aligned one would lose its first letters, which name it.
void DrawClipped(QPainter* dc, const QRect& rect, int align, const std::string& text) {
    // The callers subtract gaps from column widths, so a narrow column can arrive here with
    // nothing left to draw in.
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QString shown = QString::fromStdString(text);
    if (dc->fontMetrics().horizontalAdvance(shown) > rect.width())
        align = (align & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft;
    dc->save();
    // Intersecting keeps a clip already set on the painter in force; save and restore then remove
    // this one before the next cell.
    dc->setClipRect(rect, Qt::IntersectClip);
    dc->drawText(rect, align | Qt::TextSingleLine, shown);
    dc->restore();
}

// Today as the lists show their dates: the desktop's short date.
std::string TodayAsListDate() {
    win::SYSTEMTIME now{};
    win::GetLocalTime(&now);
    return win::FormatLocalDate(&now, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG);
}

int ScreenDpiY() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

} // namespace

// Builds two 16 by 16 images from one 32 by 16 strip: index 0 is the up arrow and index 1 the down
// arrow, the numbers SetSortArrow puts into the header item. Returns null when the list can't be
// created or filled; otherwise the caller owns it.
HIMAGELIST CreateSortArrowImages() {
    constexpr int kSize = 16;
    HIMAGELIST images = ImageList_Create(kSize, kSize, ILC_MASK | ILC_COLORDDB, 2, 0);
    if (!images)
        return nullptr;
    QImage strip(2 * kSize, kSize, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    // Smoothed edges would blend grey into the magenta background, and those pixels would no
    // longer equal the mask colour and would show as a coloured fringe.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(96, 96, 96));
    // Up for ascending, down for descending.
    const QPoint up[3] = {QPoint(8, 5), QPoint(12, 10), QPoint(4, 10)};
    const QPoint down[3] = {QPoint(kSize + 4, 6), QPoint(kSize + 12, 6), QPoint(kSize + 8, 11)};
    painter.drawPolygon(up, 3);
    painter.drawPolygon(down, 3);
    painter.end();
    if (ImageList_AddMasked(images, strip, RGB(255, 0, 255)) < 0) {
        ImageList_Destroy(images);
        return nullptr;
    }
    return images;
}

// Formats a local date as three two-digit fields, where order 0 puts the month first, 1 the day
// and 2 the year. For 7 March 2024 the text starts as "03/07/24"; order 1 swaps the first two
// fields to "07/03/24", and order 2 rebuilds it as "24/03/07". The separators always sit at
// positions 2 and 5, so they can be replaced last.
std::string FormatDateByLocale(std::time_t when, int order, char separator) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d", (local.tm_mon + 1) % 100, local.tm_mday % 100,
                  local.tm_year % 100);
    std::string date(text, 8);
    if (order == 1) {
        std::swap(date[0], date[3]);
        std::swap(date[1], date[4]);
    } else if (order == 2) {
        date = date.substr(6, 2) + "/" + date.substr(0, 2) + "/" + date.substr(3, 2);
    }
    date[2] = separator;
    date[5] = separator;
    return date;
}

std::string FormatDateByLocale() {
    // The desktop's short date: which of day, month and year comes first,
    // and the first character between them.
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    // Month first with "/" stands when the format has no usable letter or separator. A format
    // "dd.MM.yyyy" gives order 1 and ".", while "yyyy-MM-dd" gives order 2 and "-".
    int order = 0;
    char separator = '/';
    for (QChar c : format) {
        if (c == 'd' || c == 'M' || c == 'y') {
            order = c == 'd' ? 1 : c == 'y' ? 2 : 0;
            break;
        }
    }
    for (QChar c : format) {
        if (!c.isLetter() && c != '\'' && c.unicode() < 0x80 && !c.isSpace()) {
            separator = static_cast<char>(c.unicode());
            break;
        }
    }
    return FormatDateByLocale(std::time(nullptr), order, separator);
}

CBaseListView::CBaseListView() {
    for (int i = 0; i < kListColumnSlots; ++i) {
        m_nColumnWidths[i] = DefaultColumnWidth(i);
        m_nColumnOrder[i] = i;
        m_nSortDirections[i] = 1;
    }
    // A new view starts from the column sorted last in any view. A stored -1 becomes 65535 here,
    // which ReverseSort's range check keeps away from the direction array.
    m_nSortColumn = static_cast<std::uint16_t>(g_optViewSort);
}

CBaseListView::~CBaseListView() {
    // Done here and not left to the base destructor, so that WM_DESTROY still reaches this class's
    // WindowProc and SaveColumnLayout runs while the members exist.
    DestroyWindow();
}

int CBaseListView::DefaultColumnWidth(int column) {
    if (column < 0 || column >= kListColumnSlots)
        return 0;
    // Widened so that "drwxr-xr-x" still fits its column.
    return WidenForDesktopFont(kColumns[column].width);
}

int CBaseListView::GetSortDirection(int column) const {
    return column >= 0 && column < kListColumnSlots ? m_nSortDirections[column] : 0;
}

BOOL CBaseListView::InsertColumns() {
    int count = m_nMode == kListModeFtp ? 7 : 5;
    for (int i = 0; i < count; ++i) {
        // Column numbers are used as fixed indexes throughout, so a column landing elsewhere
        // counts as failure. The columns already inserted are then removed and the count stays 0,
        // which lets OnInitialUpdate try again.
        if (InsertColumn(i, kColumns[i].header, kColumns[i].format, DefaultColumnWidth(i)) != i) {
            while (GetHeaderCtrl() && GetHeaderCtrl()->GetItemCount() > 0)
                DeleteColumn(0);
            m_nColumnCount = 0;
            return FALSE;
        }
    }
    m_nColumnCount = count;
    if (m_nMode != kListModeFtp) {
        m_nColumnWidths[5] = 0;
        m_nColumnWidths[6] = 0;
    }
    return TRUE;
}

void CBaseListView::ApplyColumnLayout(BOOL reset) {
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT)
        return;
    // Directions return to ascending even when the saved widths and order are kept. The shared
    // copy and the header arrow follow only at the next SetSortArrow.
    for (int i = 0; i < m_nColumnCount; ++i)
        m_nSortDirections[i] = 1;
    if (reset) {
        for (int i = 0; i < kListColumnSlots; ++i) {
            m_nColumnOrder[i] = i;
            m_nColumnWidths[i] = DefaultColumnWidth(i);
        }
    }
    for (int i = 0; i < m_nColumnCount; ++i)
        SetColumnWidth(i, m_nColumnWidths[i]);
    // Must come after the width loop, which has just given column 4 its stored width.
    if (m_nMode == kListModeComputer)
        SetColumnWidth(4, 0);
    // An order that is not one of the columns (a damaged profile) is refused
    // by the control and the header keeps its own.
    SetColumnOrderArray(m_nColumnCount, m_nColumnOrder);
}

void CBaseListView::SaveColumnLayout() {
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT || m_nColumnCount == 0)
        return;
    for (int i = 0; i < kListColumnSlots; ++i) {
        // Column 4 is held at zero width in this mode, so reading it back would overwrite the
        // stored width with 0.
        if (m_nMode == kListModeComputer && i == 4)
            continue;
        m_nColumnWidths[i] = GetColumnWidth(i);
    }
    GetColumnOrderArray(m_nColumnOrder, m_nColumnCount);
}

void CBaseListView::SortItems(int column) {
    // Must precede the sort: the comparison is handed only the column number, so the directions
    // have to be in g_sortDirections by then.
    SetSortArrow(column);
    if (PFNLVCOMPARE compare = GetCompareRoutine())
        GetListCtrl().SortItems(compare, column);
}

void CBaseListView::ReverseSort() {
    // Flipped before SortItems, which both draws the arrow and publishes the directions from this
    // array.
    if (m_nSortColumn < kListColumnSlots)
        m_nSortDirections[m_nSortColumn] = -m_nSortDirections[m_nSortColumn];
    SortItems(m_nSortColumn);
}

void CBaseListView::SetSortArrow(int column) {
    CHeaderCtrl* header = GetHeaderCtrl();
    auto show = [&](int item, bool on) {
        if (!header || item < 0)
            return;
        if (g_sortArrowImages)
            header->SetImageList(g_sortArrowImages);
        HDITEM info;
        info.mask = HDI_FORMAT;
        // The current format is read first so that only the arrow bits change and the header's
        // text alignment survives.
        if (!header->GetItem(item, &info))
            return;
        if (on) {
            info.mask = HDI_FORMAT | HDI_IMAGE;
            info.fmt |= HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
            // Image 1 is the down arrow, for a direction of -1; ascending shows image 0.
            info.iImage = GetSortDirection(item) < 0 ? 1 : 0;
        } else {
            info.fmt &= ~(HDF_IMAGE | HDF_BITMAP_ON_RIGHT);
        }
        header->SetItem(item, &info);
    };
    // The old arrow goes first. When the same column is sorted again, the opposite order would
    // erase the arrow just drawn. -1 means no arrow has been shown yet.
    if (m_nArrowColumn != -1)
        show(m_nArrowColumn, false);
    m_nSortColumn = static_cast<std::uint16_t>(column);
    show(column, true);
    m_nArrowColumn = column;
    // Only this view's columns are copied; slots beyond its count keep what another view left
    // there.
    for (int i = 0; i < m_nColumnCount; ++i)
        g_sortDirections[i] = m_nSortDirections[i];
    g_optViewSort = static_cast<std::int16_t>(column & 0xFFFF);
}

void CBaseListView::ClearSelection() {
    CListCtrl& list = GetListCtrl();
    // Each search starts after the item just cleared, so changing its state does not upset the
    // walk.
    for (int i = list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list.GetNextItem(i, LVNI_SELECTED))
        list.SetItemState(i, 0, LVIS_SELECTED);
}

void CBaseListView::OnInvertSelection() {
    CListCtrl& list = GetListCtrl();
    if (QWidget* widget = GetWidget())
        widget->setFocus();
    // Exclusive-or flips the selected bit, and the mask limits the write to it, so the focused
    // item stays focused.
    for (int i = 0; i < list.GetItemCount(); ++i)
        list.SetItemState(i, list.GetItemState(i, LVIS_SELECTED) ^ LVIS_SELECTED, LVIS_SELECTED);
}

void CBaseListView::ToggleColumn(int column) {
    // Column 0 can't be hidden, and the lower of the two bounds keeps out columns not inserted or
    // locked by the mode.
    if (column < 1 || column >= std::min(m_nColumnCount, ColumnLimit(m_nMode)))
        return;
    SetRedraw(FALSE);
    int width = GetColumnWidth(column) != 0 ? 0 : kShownColumnWidth;
    SetColumnWidth(column, width);
    m_nColumnWidths[column] = width;
    SetRedraw(TRUE);
}

// A click on the sorted column reverses it; a click on another sorts by the direction that column
// last had in this view.
void CBaseListView::OnColumnClick(int column) {
    if (column == m_nSortColumn)
        ReverseSort();
    else
        SortItems(column);
}

BOOL CBaseListView::OnCommand(UINT id) {
    if (int column = ColumnOfSortCommand(id); column >= 0) {
        SortItems(column);
        return TRUE;
    }
    if (int column = ColumnOfToggleCommand(id); column >= 0) {
        ToggleColumn(column);
        return TRUE;
    }
    switch (id) {
    case ID_SORT_REVERSE: ReverseSort(); return TRUE;
    case ID_COLUMN_DEFAULT:
        ApplyColumnLayout(TRUE);
        // Reads the layout back from the control, so the stored arrays hold what it actually
        // accepted.
        SaveColumnLayout();
        return TRUE;
    case ID_INVERT_SELECTION: OnInvertSelection(); return TRUE;
    case ID_PRINT_FILE_LIST:
    case ID_LIST_FILE_PRINT: OnFilePrint(); return TRUE;
    case ID_PRINT_FILE_LIST_PREVIEW:
    case ID_LIST_FILE_PRINT_PREVIEW: OnFilePrintPreview(); return TRUE;
    default: return FALSE;
    }
}

BOOL CBaseListView::OnUpdateCommand(CCmdUI& ui) {
    if (int column = ColumnOfSortCommand(ui.m_nID); column >= 0) {
        // Sorting by a hidden column is not offered, as its arrow could not be seen; the name
        // column is always available.
        ui.Enable(column == 0 || (column < m_nColumnCount && GetColumnWidth(column) != 0));
        return TRUE;
    }
    if (int column = ColumnOfToggleCommand(ui.m_nID); column >= 0) {
        // A hidden column's item stays enabled, so it can be shown again.
        bool shown = column < m_nColumnCount && GetColumnWidth(column) != 0;
        ui.Enable(column != 0 && column < std::min(m_nColumnCount, ColumnLimit(m_nMode)));
        ui.SetCheck(column == 0 || shown ? 1 : 0);
        return TRUE;
    }
    switch (ui.m_nID) {
    case ID_SORT_REVERSE:
    case ID_PRINT_FILE_LIST:
    case ID_LIST_FILE_PRINT:
    case ID_PRINT_FILE_LIST_PREVIEW:
    case ID_LIST_FILE_PRINT_PREVIEW:
    case ID_COLUMN_DEFAULT: ui.Enable(TRUE); return TRUE;
    case ID_INVERT_SELECTION: OnUpdateHasItems(ui); return TRUE;
    default: return FALSE;
    }
}

void CBaseListView::OnUpdateHasItems(CCmdUI& ui) const {
    ui.Enable(GetListCtrl().GetItemCount() > 0);
}

void CBaseListView::OnInitialUpdate() {
    CMyListView::OnInitialUpdate();
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_HEADERDRAGDROP);
    // The zero count guards against inserting the columns a second time if this runs again for the
    // same window.
    if (m_nColumnCount == 0 && InsertColumns())
        ApplyColumnLayout(FALSE);
}

LRESULT CBaseListView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (OnCommand(LOWORD(wParam)))
            return 0;
        break;
    // Saved before the base handles the message, while the control and its header can still be
    // asked for widths.
    case WM_DESTROY: SaveColumnLayout(); break;
    case WM_SETTINGCHANGE: {
        LRESULT result = CMyListView::WindowProc(message, wParam, lParam);
        // The base handles the change first, then the system image lists are fetched again.
        OnSettingChange();
        return result;
    }
    default: break;
    }
    return CMyListView::WindowProc(message, wParam, lParam);
}

int CBaseListView::OnCreate() {
    if (CMyListView::OnCreate() == -1)
        return -1;
    OnSettingChange();
    return 0;
}

void CBaseListView::OnSettingChange() {
    // The shell's lists, the mark as overlay 4; shared, never destroyed here.
    SetImageList(GetSystemImageList(FALSE), LVSIL_SMALL);
    SetImageList(GetSystemImageList(TRUE), LVSIL_NORMAL);
}

BOOL CBaseListView::OnHeaderBeginTrack(int item) {
    return item >= ColumnLimit(m_nMode) ? TRUE : FALSE;
}

// ---- printing

void CBaseListView::CreatePrintFont(QPainter* dc) {
    // The list's font at the printer's resolution: a size in points is one
    // already, a size in pixels grows by the printer's over the screen's.
    QFont font = GetWidget() ? GetWidget()->font() : QFont();
    // Qt reports -1 for a font sized in points, which skips this. As an example, 13 pixels on a 96
    // dpi screen become 13 * 1200 / 96 = 162 at 1200 dpi.
    if (font.pixelSize() > 0) {
        int printerDpi = dc->device() ? dc->device()->logicalDpiY() : ScreenDpiY();
        font.setPixelSize(std::max(1, font.pixelSize() * printerDpi / std::max(1, ScreenDpiY())));
    }
    // Letters print one by one: no ligatures, so the PDF's text is the list's.
    font.setStyleStrategy(QFont::PreferNoShaping);
    m_printFont = font;
    m_bPrintFont = true;
}

RECT CBaseListView::ComputePrintArea(QPainter* dc) const {
    QPaintDevice* device = dc->device();
    RECT area{0, 0, device ? device->width() : 0, device ? device->height() : 0};
    int dpiX = device ? device->logicalDpiX() : 96;
    int dpiY = device ? device->logicalDpiY() : 96;
    auto* printer = dynamic_cast<QPrinter*>(device);
    bool landscape = printer && printer->pageLayout().orientation() == QPageLayout::Landscape;
    // 0.6 inch of margin on the binding side.
    if (landscape)
        area.top += dpiX * 15 / 25;
    else
        area.left += dpiX * 15 / 25;
    if (printer && printer->paperSource() == QPrinter::Tractor) {
        area.top += dpiY;
        area.bottom -= dpiY;
    }
    // The spare character lets the date and page number use a clip one character wider than their
    // text. It relies on m_nPrintCharWidth, so OnBeginPrinting measures the font before calling
    // this.
    area.right -= m_nPrintCharWidth;
    return area;
}

std::string CBaseListView::PageTitle() const {
    // A longer title gives way to the document's own, whatever its length. Without a document,
    // "..." and the last 65 characters make exactly 68.
    if (TextLength(m_strPrintTitle) <= kTitleLimit)
        return m_strPrintTitle;
    if (CDocument* document = GetDocument())
        return document->GetTitle();
    // No document: the end of the title, which names the folder itself.
    QString title = QString::fromStdString(m_strPrintTitle);
    return "..." + title.right(kTitleLimit - 3).toStdString();
}

void CBaseListView::OnBeginPrinting(QPainter* dc, CPrintInfo* info) {
    if (!m_bPrintFont)
        CreatePrintFont(dc);
    OnPrepareDC(dc, info);
    dc->setFont(m_printFont);
    QFontMetrics metrics(m_printFont, dc->device());
    m_nPrintLineHeight = std::max(1, metrics.height());
    m_nPrintCharWidth = std::max(1, metrics.averageCharWidth());
    m_nPageHeight = dc->device() ? dc->device()->height() : 0;

    RECT area = ComputePrintArea(dc);
    m_nPageHeight = area.bottom - area.top;
    // Eight lines go to the title, the header and the footer; a page
    // too small for them still prints one row, so the page count below
    // never divides by zero.
    m_nLinesPerPage = std::max(1, m_nPageHeight / m_nPrintLineHeight - 8);
    m_nScreenCharWidth = GetWidget() ? std::max(1, GetWidget()->fontMetrics().horizontalAdvance('a')) : 1;
    int count = GetListCtrl().GetItemCount();
    // Rounds up: with 58 rows a page, 120 items give 2 full pages and 4 left over, so 3 pages. An
    // empty list still prints one page with its title and headers.
    int last = count / m_nLinesPerPage + (count % m_nLinesPerPage ? 1 : 0);
    info->SetMaxPage(static_cast<UINT>(std::max(1, last)));
    info->m_nCurPage = 1;
}

void CBaseListView::OnPrint(QPainter* dc, CPrintInfo* info) {
    dc->save();
    dc->setFont(m_printFont);
    dc->setBackgroundMode(Qt::TransparentMode);
    dc->setPen(Qt::black);
    const RECT area = ComputePrintArea(dc);
    const int lh = m_nPrintLineHeight;
    const int cw = m_nPrintCharWidth;
    const int left = area.left, top = area.top, right = area.right, bottom = area.bottom;
    auto line = [&](int y) { dc->drawLine(left, y, right, y); };

    std::string title = PageTitle();
    DrawClipped(dc, QRect(left, top + lh, right - left, lh), Qt::AlignLeft | Qt::AlignTop, title);
    std::string date = TodayAsListDate();
    int dateX = right - dc->fontMetrics().horizontalAdvance(QString::fromStdString(date));
    DrawClipped(dc, QRect(dateX, top + lh, right - dateX + cw, lh), Qt::AlignLeft | Qt::AlignTop, date);
    line(top + 2 * lh + lh / 2);

    // The columns in display order with their printed left edges.
    CListCtrl& list = GetListCtrl();
    CHeaderCtrl* header = GetHeaderCtrl();
    // Every column of the list (the archive view has sixteen); those past
    // the page's right edge are left out below.
    const int columns = header ? header->GetItemCount() : 0;
    std::vector<int> order(static_cast<std::size_t>(columns));
    list.GetColumnOrderArray(order.data(), columns);
    std::vector<int> xs(static_cast<std::size_t>(columns) + 1);
    std::vector<int> formats(static_cast<std::size_t>(columns));
    int x = left;
    for (int k = 0; k < columns; ++k) {
        int column = order[k];
        xs[k] = x;
        LVCOLUMN info2;
        info2.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
        list.GetColumn(column, &info2);
        formats[k] = info2.fmt;
        // Turns screen pixels into whole printed characters plus one for the gap. With 7-pixel
        // characters, 135 pixels give 135 / 7 + 1 = 20 characters, of which 19 are drawn in.
        int width = cw * (info2.cx / m_nScreenCharWidth + 1);
        // Never narrower than the header it prints; the last column takes
        // the rest of the line, where long messages go.
        width = std::max(width, dc->fontMetrics().horizontalAdvance(QString::fromStdString(info2.strText)) + cw);
        // The added character cancels the gap taken off when drawing, so the last cell ends
        // exactly at the right edge.
        if (k == columns - 1)
            width = std::max(width, right + cw - x);
        DrawClipped(dc, QRect(x, top + 3 * lh, width - cw, lh), ColumnFormatToDrawTextAlign(info2.fmt),
                    info2.strText);
        x += width;
    }
    // The extra entry closes the last column, so xs[k + 1] is valid for every k below.
    xs[columns] = x;
    line(top + 4 * lh + lh / 2);

    HIMAGELIST small = list.GetImageList(LVSIL_SMALL);
    int first = static_cast<int>(info->m_nCurPage - 1) * m_nLinesPerPage;
    int end = std::min(first + m_nLinesPerPage, list.GetItemCount());
    // Rows start five lines down and the footer rule has three lines below its row area; together
    // these are the eight lines OnBeginPrinting sets aside.
    int y = top + 5 * lh;
    for (int row = first; row < end; ++row, y += lh) {
        int previousRight = 0;
        for (int k = 0; k < columns; ++k) {
            int column = order[k];
            if (column == 0) {
                LVITEM item;
                item.mask = LVIF_IMAGE;
                item.iItem = row;
                list.GetItem(&item);
                QImage icon = ImageList_GetImage(small, item.iImage);
                if (!icon.isNull())
                    dc->drawImage(QRect(xs[k], y, lh, lh - 2), icon);
                // The text starts two line heights in, whether or not the row has an icon, so
                // names stay aligned.
                DrawClipped(dc, QRect(xs[k] + 2 * lh, y, xs[k + 1] - cw - xs[k] - 2 * lh, lh),
                            Qt::AlignLeft | Qt::AlignTop, list.GetItemText(row, 0));
                // Set before the continue because the next cell takes its left edge from it.
                previousRight = xs[k + 1] - cw;
                continue;
            }
            // The previous right edge plus the gap equals xs[k], so cells line up with their
            // headers.
            int cellLeft = k == 0 ? xs[k] : previousRight + cw;
            // Later columns in display order lie further right, so the rest of the row can be
            // dropped.
            if (cellLeft >= right)
                break;
            std::string text = list.GetItemText(row, column);
            QString cut = QString::fromStdString(text).left(kCellTextLimit);
            DrawClipped(dc, QRect(cellLeft, y, xs[k + 1] - cw - cellLeft, lh), ColumnFormatToDrawTextAlign(formats[k]),
                        cut.toStdString());
            previousRight = xs[k + 1] - cw;
        }
    }

    line(bottom - 3 * lh + lh / 2);
    char page[32];
    std::snprintf(page, sizeof page, "Page %u", info->m_nCurPage);
    // Placed by average character width, not measured: "Page 12" starts seven characters before
    // the right edge.
    int pageX = right - TextLength(page) * cw;
    DrawClipped(dc, QRect(pageX, bottom - 2 * lh, right - pageX + cw, lh), Qt::AlignLeft | Qt::AlignTop, page);
    dc->restore();
}
