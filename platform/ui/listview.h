// CListView: a view that is its own list control, with the class library's
// view life (creation with a chance to change the styles, the initial
// update) and its printing loop: the print dialog, then OnBeginPrinting,
// for each page OnPrepareDC and OnPrint, and OnEndPrinting, drawn with a
// QPainter on the QPrinter the dialog set up (PDF when the dialog's
// scripted answer names a file).
//
// Threads: GUI thread only.
#pragma once

#include "platform/ui/listctrl.h"

class QPainter;
class QPrinter;

namespace win {

class CDocument;

// One print job: the printer, the pages and the page being drawn.
struct CPrintInfo {
    QPrinter* m_pPrinter = nullptr;
    BOOL m_bPreview = FALSE;
    BOOL m_bContinuePrinting = TRUE;
    UINT m_nCurPage = 1;
    // The page range; OnBeginPrinting may set the last page.
    UINT m_nFromPage = 1;
    UINT m_nToPage = 0xFFFF;
    // The printable area in device units, filled before each OnPrint.
    RECT m_rectDraw{0, 0, 0, 0};
    void SetMaxPage(UINT page) { m_nToPage = page; }
    UINT GetMaxPage() const { return m_nToPage; }
};

class HRBL_UI_API CListView : public CListCtrl {
public:
    CListCtrl& GetListCtrl() { return *this; }
    const CListCtrl& GetListCtrl() const { return *this; }

    // PreCreateWindow, the control, then OnCreate; -1 from OnCreate
    // destroys the window again and fails.
    BOOL CreateView(DWORD style, CWnd* parent, UINT id);
    // The view's document; null for a view in a bar.
    CDocument* GetDocument() const { return m_pDocument; }
    void SetDocument(CDocument* document) { m_pDocument = document; }

    virtual void OnInitialUpdate() {}

    // The framework's Print and Print Preview commands. Print makes a
    // printer of the desktop's default and asks the print dialog.
    void OnFilePrint();
    void OnFilePrintPreview();
    // The print job on a printer the caller set up; FALSE when the
    // dialog was cancelled or nothing could be printed.
    BOOL PrintOn(QPrinter& printer, BOOL preview = FALSE);

protected:
    virtual BOOL PreCreateWindow(DWORD& /*style*/) { return TRUE; }
    virtual int OnCreate() { return 0; }

    // The print dialog (for a preview: no dialog); FALSE cancels the job.
    virtual BOOL OnPreparePrinting(CPrintInfo* info) { return DoPreparePrinting(info); }
    BOOL DoPreparePrinting(CPrintInfo* info);
    virtual void OnBeginPrinting(QPainter* /*dc*/, CPrintInfo* /*info*/) {}
    virtual void OnPrepareDC(QPainter* /*dc*/, CPrintInfo* /*info*/) {}
    virtual void OnPrint(QPainter* /*dc*/, CPrintInfo* /*info*/) {}
    virtual void OnEndPrinting(QPainter* /*dc*/, CPrintInfo* /*info*/) {}

private:
    void PrintPages(QPrinter& printer, CPrintInfo& info);
    CDocument* m_pDocument = nullptr;
};

} // namespace win
