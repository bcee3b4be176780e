// CMyListView: cell tooltips and the empty-list text.
#include "filemanager/mylistview.h"

#include <algorithm>
#include <cstring>

using namespace win;

namespace {

// Gives a list in report view one tooltip per cell. OnToolHitTest turns the mouse point into a row
// and column through CellHitTest, packs them into a tool id and leaves the text to a callback;
// OnToolTipNeedText later unpacks the id and copies the cell's text into the fixed buffer.
// CellToolId and CellOfToolId must therefore stay exact inverses, with the top bit marking an id
// as a cell's.
constexpr UINT_PTR kToolTopBit = 0x80000000u;

// At most max bytes of text, cut before a character that would not fit
// whole, so the tooltip never shows half a UTF-8 sequence.
std::size_t FittingBytes(const std::string& text, std::size_t max) {
    if (text.size() <= max)
        return text.size();
    // With max 3 and the bytes 61 61 C3 A9, text[3] is a continuation byte, so end steps back to 2
    // and the two-byte character is left out whole.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

UINT_PTR CMyListView::CellToolId(int row, int column) {
    // Row 3, column 2 gives 3 * 512 + 2 + 1 = 1539, or 0x80000603 with the top bit. A column must
    // stay below 512, or it runs into the row's bits.
    return (((static_cast<UINT_PTR>(row) * 512) + static_cast<UINT_PTR>(column) + 1) & 0x7FFFFFFFu) | kToolTopBit;
}

bool CMyListView::CellOfToolId(UINT_PTR id, int* row, int* column) {
    if (id == 0 || !(id & kToolTopBit))
        return false;
    // 0x80000603 less 1, shifted right by 9, is 0x400003; the mask drops the remains of the top
    // bit and leaves row 3.
    if (row)
        *row = static_cast<int>(((id - 1) >> 9) & 0x3FFFFF);
    if (column)
        *column = static_cast<int>((id - 1) & 0x1FF);
    return true;
}

int CMyListView::CellHitTest(POINT point, int* column, RECT* cell) const {
    const CListCtrl& list = GetListCtrl();
    int count = list.GetItemCount();
    int top = list.GetTopIndex();
    // One row past the full page, so a partly visible last row is found too; an empty list gives
    // -1 and the loop never runs.
    int last = std::min(top + list.GetCountPerPage(), count - 1);
    RECT client{};
    GetClientRect(&client);
    auto* self = const_cast<CMyListView*>(this);
    CHeaderCtrl* header = self->GetHeaderCtrl();
    int columns = header ? header->GetItemCount() : 0;
    for (int row = top; row <= last; ++row) {
        RECT bounds{};
        if (!list.GetItemRect(row, &bounds, LVIR_BOUNDS))
            continue;
        if (point.x < bounds.left || point.x >= bounds.right || point.y < bounds.top || point.y >= bounds.bottom)
            continue;
        int left = bounds.left;
        for (int c = 0; c < columns; ++c) {
            int width = list.GetColumnWidth(c);
            if (point.x >= left && point.x <= left + width) {
                if (column)
                    *column = c;
                if (cell)
                    *cell = RECT{left, bounds.top, std::min<LONG>(left + width, client.right), bounds.bottom};
                return row;
            }
            left += width;
        }
        return -1;
    }
    return -1;
}

int CMyListView::OnCreate() {
    EnableToolTips(TRUE);
    SetEmptyText(kEmptyListText);
    return 0;
}

std::intptr_t CMyListView::OnToolHitTest(POINT point, TOOLINFO* info) const {
    if ((GetStyle() & LVS_TYPEMASK) != LVS_REPORT)
        return -1;
    int column = 0;
    RECT cell{};
    int row = CellHitTest(point, &column, &cell);
    if (row < 0)
        return -1;
    UINT_PTR id = CellToolId(row, column);
    if (info) {
        info->hwnd = m_hWnd;
        info->uId = id;
        info->rect = cell;
        info->lpszText = LPSTR_TEXTCALLBACK;
    }
    return static_cast<std::intptr_t>(id);
}

BOOL CMyListView::OnToolTipNeedText(NMTTDISPINFO& info) {
    int row = 0, column = 0;
    if (!CellOfToolId(info.idFrom, &row, &column))
        return FALSE;
    std::string text = GetListCtrl().GetItemText(row, column);
    std::size_t bytes = FittingBytes(text, sizeof info.szText - 1);
    std::memcpy(info.szText, text.data(), bytes);
    info.szText[bytes] = '\0';
    return TRUE;
}
