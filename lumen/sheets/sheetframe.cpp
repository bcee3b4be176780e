// The edge arrays hold widths until the first layout and cumulative edges
// after it; 0 stays 0 and marks a hidden column or row, so every walk skips
// zero entries.
#include "lumen/sheets/sheetframe.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/syscolors.h"

namespace lumen::sheets {
namespace {

bool Printing(const PreviewData& view) {
    return view.FileType == 0;
}

int Units(const PreviewData& view) {
    return view.SheetUnit ? view.SheetUnit : 1440;
}

// The edge of the nearest shown column (row) before `index`, 0 when none.
int EdgeBefore(const std::int32_t* edges, int index) {
    for (int i = index; i > 0; --i)
        if (edges[i])
            return edges[i];
    return 0;
}

// Cumulative edges; returns the sum and counts the hidden entries.
long Accumulate(std::int32_t* edges, int count, int padding, int* hidden) {
    long sum = 0;
    *hidden = 0;
    for (int i = 1; i <= count; ++i) {
        const bool shown = edges[i] != 0;
        sum += edges[i] > 0 ? edges[i] : 0;
        sum += padding;
        sum = std::min<long>(sum, 0x3FFFFFFF);
        if (shown)
            edges[i] = static_cast<std::int32_t>(sum);
        else
            ++*hidden;
    }
    return sum;
}

void Layout(PreviewData& view, SheetPass& pass) {
    const int units = Units(view);
    const int logY = pass.logPixelsY > 0 ? pass.logPixelsY : 96;
    int hiddenRows = 0, hiddenColumns = 0;
    const long rowSum = view.RowHeights ? Accumulate(view.RowHeights, pass.rows, units / logY * 4, &hiddenRows) : 0;
    const long columnSum = view.ColumnWidths ? Accumulate(view.ColumnWidths, pass.columns, 0, &hiddenColumns) : 0;
    if (!Printing(view)) {
        pass.host->SetScrollRange(view, true, pass.rows - 1 - hiddenRows);
        pass.host->SetScrollRange(view, false, pass.columns - 1 - hiddenColumns);
        view.SheetPixelHeight = MulDiv(static_cast<int>(rowSum), logY, units);
        view.SheetPixelWidth = static_cast<int>(std::min<long>(columnSum * pass.charWidth, 0x3FFFFFFF));
        view.DrawnScrollX = view.DrawnScrollY = -1;
        view.TrackRect.right = view.TrackRect.left;
        view.TrackRect.bottom = view.TrackRect.top;
    }
    view.SheetLayoutDone = 1;
}

void Whiten(win::HDC dc, int left, int top, int width, int height) {
    const win::RECT r{left, top, left + width, top + height};
    win::FillRect(dc, &r, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
}

void HeaderBox(win::HDC dc, int left, int top, int right, int bottom, const std::string& text) {
    win::SelectObject(dc, win::GetStockObject(win::BLACK_PEN));
    win::SelectObject(dc, win::GetStockObject(win::LTGRAY_BRUSH));
    win::Rectangle(dc, left, top, right, bottom);
    win::SelectObject(dc, win::GetStockObject(win::WHITE_PEN));
    win::MoveToEx(dc, left + 1, bottom - 2, nullptr);
    win::LineTo(dc, left + 1, top + 1);
    win::LineTo(dc, right - 1, top + 1);
    if (text.empty())
        return;
    win::SIZE size{};
    win::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    const int x = (left + 1 + right - 1 - size.cx) / 2;
    const int y = (top + 1 + bottom - 1 - size.cy) / 2;
    win::TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

} // namespace

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const long long v = static_cast<long long>(number) * numerator;
    const long long q = (v + (v >= 0 ? denominator / 2 : -denominator / 2)) / denominator;
    return static_cast<int>(std::clamp<long long>(q, -0x7FFFFFFF, 0x7FFFFFFF));
}

std::string ColumnLetters(int n) {
    if (n < 0)
        return {};
    std::string s;
    if (n >= 26)
        s += static_cast<char>('A' + std::min(n / 26 - 1, 25));
    s += static_cast<char>('A' + n % 26);
    return s;
}

int ColumnEdgeX(const PreviewData& view, const SheetPass& pass, int edge) {
    const int origin = Printing(view) ? 0 : kRowHeaderWidth;
    return static_cast<int>(std::clamp<long long>(
        static_cast<long long>(edge - view.ColumnOffset) * pass.charWidth + origin, -0x3FFFFFFF, 0x3FFFFFFF));
}

int RowEdgeY(const PreviewData& view, const SheetPass& pass, int edge) {
    const int origin = Printing(view) ? 0 : kColumnHeaderHeight;
    return MulDiv(edge - view.RowOffset, pass.logPixelsY, Units(view)) + origin;
}

void ComputeFrameOffsets(PreviewData& view, const SheetPass& pass) {
    view.ColumnOffset = view.ColumnWidths ? EdgeBefore(view.ColumnWidths, std::min(view.ScrollX, pass.columns)) : 0;
    view.RowOffset = view.RowHeights ? EdgeBefore(view.RowHeights, std::min(view.ScrollY, pass.rows)) : 0;
}

win::RECT SheetCellRect(const PreviewData& view, const SheetPass& pass, int column, int row) {
    win::RECT r{};
    column = std::clamp(column, 0, std::max(0, pass.columns - 1));
    row = std::clamp(row, 0, std::max(0, pass.rows - 1));
    r.left = ColumnEdgeX(view, pass, EdgeBefore(view.ColumnWidths, column));
    r.right = ColumnEdgeX(view, pass, view.ColumnWidths[column + 1]);
    r.top = RowEdgeY(view, pass, EdgeBefore(view.RowHeights, row));
    r.bottom = RowEdgeY(view, pass, view.RowHeights[row + 1]);
    return r;
}

void SetFrameOffset(PreviewData& view, win::HDC dc) {
    if (view.Zoom != 1 && view.SheetPixelWidth > 0 && view.SheetPixelHeight > 0) {
        win::SetMapMode(dc, win::MM_ANISOTROPIC);
        win::SetWindowExtEx(dc, view.SheetPixelWidth, view.SheetPixelHeight, nullptr);
        const long long vx = std::max<long long>(60, static_cast<long long>(view.SheetPixelWidth) + 60LL * view.Zoom - 60);
        const long long vy = std::max<long long>(20, static_cast<long long>(view.SheetPixelHeight) + 20LL * view.Zoom - 20);
        const int ivx = static_cast<int>(std::min<long long>(vx, 0x3FFFFFFF));
        const int ivy = static_cast<int>(std::min<long long>(vy, 0x3FFFFFFF));
        win::SetViewportExtEx(dc, ivx, ivy, nullptr);
        view.Scale = static_cast<float>(static_cast<double>(view.SheetPixelWidth) / ivx);
        view.ScaleY = static_cast<float>(static_cast<double>(view.SheetPixelHeight) / ivy);
        view.VisibleWidth = static_cast<int>(static_cast<double>(view.VisibleWidth) * view.SheetPixelWidth / ivx);
        view.VisibleHeight = static_cast<int>(static_cast<double>(view.VisibleHeight) * view.SheetPixelHeight / ivy);
    }
    win::SetWindowOrgEx(dc, 0, 0, nullptr);
    win::SetViewportOrgEx(dc, view.DrawOriginX, view.DrawOriginY, nullptr);
}

void DrawSheetFrame(PreviewData& view, SheetPass& pass, win::HDC dc) {
    if (Printing(view)) {
        if (!view.SheetLayoutDone)
            Layout(view, pass);
        if (view.FrameDrawn)
            return;
        // The rows and columns that fit the page; at least one of each.
        auto fit = [](const std::int32_t* edges, int from, int count, int limit, auto position) {
            int last = -1;
            for (int i = std::max(0, from); i < count; ++i) {
                if (!edges[i + 1])
                    continue;
                if (position(edges[i + 1]) > limit)
                    return last < 0 ? i : last;
                last = i;
            }
            return last;
        };
        view.LastVisibleRow = fit(view.RowHeights, view.ScrollY, pass.rows, view.DrawHeight,
                                  [&](int edge) { return RowEdgeY(view, pass, edge); });
        view.LastVisibleColumn = fit(view.ColumnWidths, view.ScrollX, pass.columns, view.DrawWidth,
                                     [&](int edge) { return ColumnEdgeX(view, pass, edge); });
        view.FrameDrawn = 1;
        return;
    }
    view.VisibleHeight = view.DrawHeight;
    view.VisibleWidth = view.DrawWidth;
    if (pass.rows <= 0 || pass.columns <= 0 || !view.ColumnWidths || !view.RowHeights) {
        Whiten(dc, view.DrawOriginX, view.DrawOriginY, view.DrawWidth, view.DrawHeight);
        return;
    }
    if (!view.SheetLayoutDone)
        Layout(view, pass);
    if (view.FrameDrawn)
        return;
    const bool columnMoved = view.ScrollX != view.DrawnScrollX;
    const bool rowMoved = view.ScrollY != view.DrawnScrollY;
    if (columnMoved && rowMoved) {
        Whiten(dc, view.DrawOriginX, view.DrawOriginY, view.DrawWidth, view.DrawHeight);
    } else if (columnMoved) {
        Whiten(dc, view.DrawOriginX + 41, view.DrawOriginY, view.DrawWidth - 40, view.DrawHeight);
    } else if (rowMoved) {
        Whiten(dc, view.DrawOriginX, view.DrawOriginY + 21, view.DrawWidth, view.DrawHeight - 20);
    }
    if (columnMoved || rowMoved) {
        view.TrackRect.right = view.TrackRect.left;
        view.TrackRect.bottom = view.TrackRect.top;
    }
    SetFrameOffset(view, dc);
    view.LastVisibleColumn = view.LastVisibleRow = -1;

    win::LOGFONTA font{};
    font.lfHeight = -MulDiv(8, pass.logPixelsY, 72);
    font.lfWeight = 700;
    if (view.Zoom != 1)
        font.lfOutPrecision = 7; // TrueType outlines only
    std::snprintf(font.lfFaceName, sizeof font.lfFaceName, "%s", "Arial");
    win::HFONT headerFont = win::CreateFontIndirectA(&font);
    const int savedDc = win::SaveDC(dc);
    win::SelectObject(dc, headerFont);

    win::HPEN grid = win::CreatePen(win::PS_SOLID, 1, win::RGB(192, 192, 192));
    win::SelectObject(dc, grid);
    int right = 0, bottom = 0;
    bool reached = false;
    for (int c = std::max(0, view.ScrollX); c < pass.columns; ++c) {
        view.LastVisibleColumn = c;
        const int edge = view.ColumnWidths[c + 1];
        if (!edge)
            continue;
        const int x = ColumnEdgeX(view, pass, edge);
        right = x;
        if (x >= view.VisibleWidth) {
            right = view.VisibleWidth;
            reached = true;
            break;
        }
    }
    (void)reached;
    for (int r = std::max(0, view.ScrollY); r < pass.rows; ++r) {
        view.LastVisibleRow = r;
        const int edge = view.RowHeights[r + 1];
        if (!edge)
            continue;
        const int y = RowEdgeY(view, pass, edge);
        bottom = y;
        if (y >= view.VisibleHeight) {
            bottom = view.VisibleHeight;
            break;
        }
    }
    for (int r = std::max(0, view.ScrollY); r <= view.LastVisibleRow; ++r) {
        if (const int edge = view.RowHeights[r + 1]) {
            const int y = RowEdgeY(view, pass, edge);
            win::MoveToEx(dc, 40, y, nullptr);
            win::LineTo(dc, right, y);
        }
    }
    for (int c = std::max(0, view.ScrollX); c <= view.LastVisibleColumn; ++c) {
        if (const int edge = view.ColumnWidths[c + 1]) {
            const int x = ColumnEdgeX(view, pass, edge);
            win::MoveToEx(dc, x, 20, nullptr);
            win::LineTo(dc, x, bottom);
        }
    }

    win::SetBkColor(dc, win::RGB(192, 192, 192));
    win::SetTextColor(dc, win::RGB(0, 0, 0));
    HeaderBox(dc, 0, 0, 42, 22, pass.sheetTotal > 1 ? std::to_string(view.CurrentSheet + 1) : std::string());

    if (rowMoved) {
        view.DrawnScrollY = view.ScrollY;
        int top = 20;
        for (int r = std::max(0, view.ScrollY); r <= view.LastVisibleRow; ++r) {
            const int edge = view.RowHeights[r + 1];
            if (!edge)
                continue;
            const int y = RowEdgeY(view, pass, edge);
            if (top + 1 > view.VisibleHeight)
                break;
            HeaderBox(dc, 1, top + 1, 42, y + 1, std::to_string(pass.firstRow + 1 + r));
            top = y;
        }
    }
    if (columnMoved) {
        view.DrawnScrollX = view.ScrollX;
        int previous = -1;
        for (int c = std::max(0, view.ScrollX); c <= view.LastVisibleColumn; ++c) {
            const int edge = view.ColumnWidths[c + 1];
            if (!edge)
                continue;
            const int x = ColumnEdgeX(view, pass, edge);
            const int left = previous < 0 ? 41 : previous + 1;
            if (left > view.VisibleWidth)
                break;
            HeaderBox(dc, left, 1, x + 1, 22, ColumnLetters(pass.firstColumn + c));
            previous = x;
        }
    }
    win::RestoreDC(dc, savedDc);
    win::DeleteObject(grid);
    win::DeleteObject(headerFont);
    view.FrameDrawn = 1;
}

void DrawSheetSelection(PreviewData& view, SheetPass& pass, win::HDC dc) {
    if (view.SelectionKind != 1 || !view.ColumnWidths || !view.RowHeights)
        return;
    if (view.FoundRow < view.ScrollY || view.FoundRow > view.LastVisibleRow || view.FoundColumn < view.ScrollX ||
        view.FoundColumn > view.LastVisibleColumn || view.FoundColumn >= pass.columns || view.FoundRow >= pass.rows)
        return;
    SheetPass nine = pass;
    nine.charWidth = 9;
    view.TrackRect = SheetCellRect(view, nine, view.FoundColumn, view.FoundRow);
    pass.host->DrawTrackRect(dc);
}

int GetAverageCharWidth(win::HDC dc, bool largest) {
    win::TEXTMETRICA tm{};
    if (!win::GetTextMetricsA(dc, &tm))
        return 0;
    return largest ? tm.tmMaxCharWidth : tm.tmAveCharWidth;
}

} // namespace lumen::sheets
