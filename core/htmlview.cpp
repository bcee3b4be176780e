// The HTML preview over QTextBrowser (see the header).
#include "core/htmlview.h"

#include <sys/stat.h>

#include <QPrinter>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include "core/corestrings.h"
#include "core/uiresources.h"
#include "editors/services.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "platform/ui/printdlg.h"

namespace {

// Shows a local HTML file in a text browser widget and offers refresh, printing, preview and text
// search on it. Create attaches the widget, and OnInitialUpdate loads the document path if the
// file exists. An empty source in the widget means that nothing is loaded yet; refresh and search
// both go by it. Commands arrive through WindowProc, while searches come from FindText, which
// moves the widget's selection from match to match.
constexpr win::StringEntry kViewStrings[] = {
    {IDS_COMMAND_FAILED, "Command failed."},
};

bool HasPage(QTextBrowser* page) {
    return page && !page->source().isEmpty();
}

} // namespace

// The selection is both the starting point and the result, so repeated calls step through the
// matches. Without a loaded page it gives E_INVALIDARG, which differs from "not found" and so
// starts no second search in FindText.
long FindTextInDocument(QTextBrowser* page, const std::string& text, bool forward, bool matchCase, bool wholeWord) {
    if (!HasPage(page))
        return E_INVALIDARG;
    QTextDocument* document = page->document();
    QTextCursor selection = page->textCursor();
    QString selected = selection.selectedText();
    // From the selection's end going forward, from its start going back;
    // without one, from the top or from the bottom.
    int from = forward ? 0 : document->characterCount() - 1;
    if (selection.hasSelection() && !selected.isEmpty())
        from = forward ? selection.selectionEnd() : selection.selectionStart();
    // An empty text means searching for what is selected now; with no selection either, there is
    // nothing to find.
    QString wanted = text.empty() ? selected : QString::fromUtf8(text);
    if (wanted.isEmpty())
        return kFindNotFound;
    QTextDocument::FindFlags flags;
    if (matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (wholeWord)
        flags |= QTextDocument::FindWholeWords;
    if (!forward)
        flags |= QTextDocument::FindBackward;
    QTextCursor found = document->find(wanted, from, flags);
    if (found.isNull())
        return kFindNotFound;
    // Selecting the match makes the next call start beyond it: after a match at 10 to 14, forward
    // goes on from 14 and backward from 10.
    page->setTextCursor(found);
    page->ensureCursorVisible();
    return kFindFound;
}

CMyView::CMyView() {
    win::RegisterStringTable(CoreModule(), kViewStrings);
}

CMyView::~CMyView() = default;

win::BOOL CMyView::Create(win::HWND parent) {
    CWnd* owner = CWnd::FromHandle(parent);
    auto* page = new QTextBrowser(owner ? owner->GetWidget() : nullptr);
    // Links to other local pages open in the pane; nothing leaves the machine.
    page->setOpenExternalLinks(false);
    return Attach(page);
}

// Gives null before Create has attached a widget, so the callers test the result.
QTextBrowser* CMyView::Browser() const {
    return qobject_cast<QTextBrowser*>(GetWidget());
}

void CMyView::OnInitialUpdate() {
    QTextBrowser* page = Browser();
    struct stat st {};
    // A missing file leaves the source empty, which lets a later refresh try again.
    if (!page || m_strDocumentPath.empty() || ::stat(m_strDocumentPath.c_str(), &st) != 0)
        return;
    // Rendered as HTML whatever the name's extension (.asp, .php, .shtml ...).
    page->setSource(QUrl::fromLocalFile(QString::fromUtf8(m_strDocumentPath)), QTextDocument::HtmlResource);
}

void CMyView::OnRefresh() {
    QTextBrowser* page = Browser();
    if (!page)
        return;
    if (page->source().isEmpty())
        OnInitialUpdate(); // the file may exist by now
    else
        page->reload();
}

void CMyView::OnFilePrint() {
    QTextBrowser* page = Browser();
    if (!page)
        return;
    QPrinter printer;
    if (win::RunPrintDialog(printer, m_hWnd) != win::IDOK)
        return;
    page->document()->print(&printer);
}

void CMyView::OnFilePrintPreview() {
    QTextBrowser* page = Browser();
    QPrinter printer;
    // The page is tested first, so the printing callback is not used with a null page.
    if (!page ||
        win::RunPrintPreview(printer, m_hWnd, [page](QPrinter* target) { page->document()->print(target); }) !=
            win::IDOK)
        win::AfxMessageBox(UiText(IDS_COMMAND_FAILED).c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
}

void CMyView::FindEditorSelection() {
    // Without an editor view the text stays empty and the search is skipped.
    std::string selection = m_hEditorView ? Editors().GetSelectedText(m_hEditorView) : std::string();
    if (!selection.empty())
        FindText(selection, true, false, false);
}

void CMyView::FindText(const std::string& text, bool forward, bool matchCase, bool wholeWord) {
    QTextBrowser* page = Browser();
    if (!HasPage(page))
        return;
    // A failed search leaves the selection alone, so the second one starts from the same place in
    // the other direction. From the last match, forward thus lands on the nearest earlier one.
    if (FindTextInDocument(page, text, forward, matchCase, wholeWord) == kFindNotFound)
        FindTextInDocument(page, text, !forward, matchCase, wholeWord);
}

win::LRESULT CMyView::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_COMMAND) {
        // The command number is in the low word. Handled commands return 0; others go on to the
        // base class.
        switch (win::LOWORD(wParam)) {
        case ID_VIEW_REFRESH: OnRefresh(); return 0;
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT: OnFilePrint(); return 0;
        case ID_FILE_PRINT_PREVIEW: OnFilePrintPreview(); return 0;
        default: break;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
