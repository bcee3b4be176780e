// CBaseListView: the base of the local and the remote file list. It owns
// the column set of a file list (Name, Type, Size, Modified, Attributes,
// and in FTP mode Owner and Group), the layout arrays the derived class
// loads before the initial update and saves after WM_DESTROY, the sort
// state with an arrow in the sorted column's header, the column show/hide
// commands, Invert Selection and the printing of the list.
//
// The sort state is process-wide: every list's compare routine reads
// g_sortDirections, and a new list starts with the column the user last
// sorted any list by (g_optViewSort, "Default"/"sort").
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include <QFont>

#include "filemanager/mylistview.h"
#include "platform/gdi/imagelist.h"
#include "platform/ui/framewnd.h"

// Modes of a file list.
inline constexpr int kListModeComputer = 0; // the drives of the computer folder
inline constexpr int kListModeLocal = 1;
inline constexpr int kListModeFtp = 9;

inline constexpr int kListColumnSlots = 8;

// One direction per column index (+1 ascending, -1 descending), 0 at start.
extern int g_sortDirections[kListColumnSlots];
// The header images of the sort arrows: 0 ascending (up), 1 descending (down).
extern win::HIMAGELIST g_sortArrowImages;

// The two arrows, 16 pixels wide, drawn on magenta made transparent; the
// caller destroys the list.
win::HIMAGELIST CreateSortArrowImages();

// The eight-character date of the printed pages: MM/DD/YY by the C
// runtime, day first for order 1, year first for order 2, separator at
// positions 2 and 5.
std::string FormatDateByLocale(std::time_t when, int order, char separator);
// Today's date with the desktop's order and separator.
std::string FormatDateByLocale();

// Commands of the bases.
inline constexpr win::UINT ID_SORT_BY_NAME = 41765;
inline constexpr win::UINT ID_SORT_BY_DATE = 41766;
inline constexpr win::UINT ID_SORT_BY_TYPE = 41767;
inline constexpr win::UINT ID_SORT_BY_SIZE = 41768;
inline constexpr win::UINT ID_SORT_REVERSE = 41776;
inline constexpr win::UINT ID_SORT_BY_ATTRIBUTES = 43922;
inline constexpr win::UINT ID_SORT_BY_OWNER = 43923;
inline constexpr win::UINT ID_SORT_BY_GROUP = 43924;
inline constexpr win::UINT ID_COLUMN_NAME = 9930;
inline constexpr win::UINT ID_COLUMN_TYPE = 9932;
inline constexpr win::UINT ID_COLUMN_SIZE = 9933;
inline constexpr win::UINT ID_COLUMN_MODIFIED = 9934;
inline constexpr win::UINT ID_COLUMN_ATTRIBUTES = 9935;
inline constexpr win::UINT ID_COLUMN_OWNER = 9936;
inline constexpr win::UINT ID_COLUMN_GROUP = 9937;
inline constexpr win::UINT ID_COLUMN_DEFAULT = 41032;
inline constexpr win::UINT ID_INVERT_SELECTION = 41074;
inline constexpr win::UINT ID_PRINT_FILE_LIST = 43625;
inline constexpr win::UINT ID_PRINT_FILE_LIST_PREVIEW = 43556;
inline constexpr win::UINT ID_LIST_FILE_PRINT = 57607;         // the framework's Print
inline constexpr win::UINT ID_LIST_FILE_PRINT_PREVIEW = 57609; // and Print Preview

class CBaseListView : public CMyListView {
public:
    CBaseListView();
    ~CBaseListView() override;

    int GetMode() const { return m_nMode; }
    void SetMode(int mode) { m_nMode = mode; }
    int GetColumnCount() const { return m_nColumnCount; }
    int GetSortColumn() const { return m_nSortColumn; }
    int GetArrowColumn() const { return m_nArrowColumn; }
    int GetSortDirection(int column) const;
    // The default width of a column (135, 75, 125, 125, 65, 65, 65, 0),
    // widened for a desktop font wider than the one those were made for.
    // The derived lists use it as the default of their saved widths.
    static int DefaultColumnWidth(int column);
    const std::string& GetPrintTitle() const { return m_strPrintTitle; }
    void SetPrintTitle(const std::string& title) { m_strPrintTitle = title; }

    // Columns 0 to 4 (and 5, 6 in FTP mode); FALSE at the first failure.
    win::BOOL InsertColumns();
    // Details view only: directions ascending, the stored widths and order
    // (reset: the defaults) applied to the columns.
    void ApplyColumnLayout(win::BOOL reset);
    // Details view only: the columns' widths and order into the arrays.
    void SaveColumnLayout();
    void SortItems(int column);
    void ReverseSort();
    void SetSortArrow(int column);
    void ClearSelection();
    void OnInvertSelection();
    // Hidden (width 0) shows at 100 pixels, shown hides; column 1..6.
    void ToggleColumn(int column);
    void OnColumnClick(int column) override;

    // The commands of the bases and their update; FALSE: not one of them.
    virtual win::BOOL OnCommand(win::UINT id);
    virtual win::BOOL OnUpdateCommand(win::CCmdUI& ui);
    // Enabled while the list has rows (Invert Selection, Select All, Save
    // File List, the status view's printing).
    void OnUpdateHasItems(win::CCmdUI& ui) const;

    void OnInitialUpdate() override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    // The layout arrays, filled by the derived class from its settings
    // before the initial update and written back by it after WM_DESTROY.
    int m_nColumnWidths[kListColumnSlots];
    int m_nColumnOrder[kListColumnSlots];

protected:
    // The compare routine of the list's mode, called with the rows' item
    // values and the column; null: the rows are not sorted.
    virtual win::PFNLVCOMPARE GetCompareRoutine() const { return nullptr; }
    // The system image lists become the list's small and normal lists.
    int OnCreate() override;
    void OnSettingChange();
    win::BOOL OnHeaderBeginTrack(int item) override;

    void OnBeginPrinting(QPainter* dc, win::CPrintInfo* info) override;
    void OnPrint(QPainter* dc, win::CPrintInfo* info) override;
    // The font the pages are printed in, made at the first job.
    void CreatePrintFont(QPainter* dc);
    // The draw rectangle of a page: the printer's area less the margins.
    win::RECT ComputePrintArea(QPainter* dc) const;
    // The title at the top of each page.
    std::string PageTitle() const;

    bool m_bPrintFont = false;
    QFont m_printFont;
    int m_nPageHeight = 0;
    int m_nLinesPerPage = 0;
    int m_nPrintCharWidth = 0;
    int m_nPrintLineHeight = 0;
    int m_nScreenCharWidth = 0;
    int m_nSortDirections[kListColumnSlots];
    int m_nColumnCount = 0;
    std::uint16_t m_nSortColumn = 0;
    int m_nArrowColumn = -1;
    std::string m_strPrintTitle;
    int m_nMode = kListModeLocal;
};
