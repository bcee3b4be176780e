// CListView: creation steps and the printing loop.
#include "platform/ui/listview.h"

#include <algorithm>

#include <QPainter>
#include <QPrinter>

#include "platform/ui/printdlg.h"

namespace win {

// Creates the view in steps that a derived class can stop, and runs a print job from preparation
// to last page. Both print commands hand a fresh printer to PrintOn, which lets OnPreparePrinting
// refuse and then reaches PrintPages, directly or as the preview's painting callback. One
// CPrintInfo carries range and current page between the loop and the handlers.
BOOL CListView::CreateView(DWORD style, CWnd* parent, UINT id) {
    if (!PreCreateWindow(style) || !Create(style, parent, id))
        return FALSE;
    if (OnCreate() == -1) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

void CListView::OnFilePrint() {
    QPrinter printer(QPrinter::HighResolution);
    PrintOn(printer, FALSE);
}

void CListView::OnFilePrintPreview() {
    QPrinter printer(QPrinter::HighResolution);
    PrintOn(printer, TRUE);
}

BOOL CListView::DoPreparePrinting(CPrintInfo* info) {
    if (!info || !info->m_pPrinter)
        return FALSE;
    if (info->m_bPreview)
        return TRUE;
    return RunPrintDialog(*info->m_pPrinter, m_hWnd) == IDOK ? TRUE : FALSE;
}

BOOL CListView::PrintOn(QPrinter& printer, BOOL preview) {
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bPreview = preview;
    if (!OnPreparePrinting(&info))
        return FALSE;
    if (preview)
        return RunPrintPreview(printer, m_hWnd, [this, info](QPrinter* target) mutable {
                   // Each rendering works on its own copy, so a last page or stop flag set by the
                   // handlers does not reach the next one.
                   CPrintInfo page = info;
                   page.m_pPrinter = target;
                   PrintPages(*target, page);
               }) == IDOK;
    // The dialog's page range, when the user chose one.
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        info.m_nFromPage = static_cast<UINT>(printer.fromPage());
        // A last page below the first is raised to it: 3 to 0 becomes 3 to 3.
        info.m_nToPage = static_cast<UINT>(std::max(printer.fromPage(), printer.toPage()));
    }
    PrintPages(printer, info);
    return TRUE;
}

void CListView::PrintPages(QPrinter& printer, CPrintInfo& info) {
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    // Saved before OnBeginPrinting, which may overwrite the range: with 3 to 5 chosen and a
    // handler that sets 4, pages 3 and 4 are printed.
    UINT from = info.m_nFromPage;
    UINT to = info.m_nToPage;
    info.m_rectDraw = RECT{0, 0, printer.width(), printer.height()};
    OnBeginPrinting(&painter, &info);
    // OnBeginPrinting tells the last page; a chosen range stays inside it.
    UINT last = std::min(to, info.m_nToPage);
    for (UINT page = from; page <= last && info.m_bContinuePrinting; ++page) {
        // The painter already begins on a page, so a new one is due only between pages.
        if (page != from)
            printer.newPage();
        info.m_nCurPage = page;
        info.m_rectDraw = RECT{0, 0, printer.width(), printer.height()};
        OnPrepareDC(&painter, &info);
        OnPrint(&painter, &info);
    }
    OnEndPrinting(&painter, &info);
    painter.end();
}

} // namespace win
