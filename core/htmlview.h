// CMyView: the HTML preview pane of the HTML editing frame. It shows the
// document's file as stored on disk (unsaved edits do not show; the text
// editor's document posts command 34010 after each save or reload, which
// reloads the page), prints it, and finds the editor's selected text in the
// rendered page. The page is a QTextBrowser, which renders HTML without
// running scripts or fetching anything from the network.
//
// Commands arrive as WM_COMMAND (low word of wParam): 34010 refresh, 57607
// and 57608 print, 57609 print preview. The frame tells the view its
// document's path and the editor view beside it.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/wnd.h"

class QTextBrowser;

inline constexpr win::UINT ID_VIEW_REFRESH = 34010;
inline constexpr win::UINT ID_FILE_PRINT = 57607;
inline constexpr win::UINT ID_FILE_PRINT_DIRECT = 57608;
inline constexpr win::UINT ID_FILE_PRINT_PREVIEW = 57609;
// The text editor's "Find in Web &View" (it calls FindEditorSelection).
inline constexpr win::UINT ID_FIND_IN_WEB_VIEW = 43835;
// "Command failed."
inline constexpr win::UINT IDS_COMMAND_FAILED = 61705;

// Results of FindTextInDocument.
inline constexpr long kFindFound = 0;
inline constexpr long kFindNotFound = 1;
inline constexpr long E_INVALIDARG = static_cast<long>(0x80070057);

// One search in one direction from the page's selection (see CMyView::FindText).
long FindTextInDocument(QTextBrowser* page, const std::string& text, bool forward, bool matchCase, bool wholeWord);

class CMyView : public win::CWnd {
public:
    CMyView();
    ~CMyView() override;

    // Makes the page as a child of the parent window's widget (none: top level).
    win::BOOL Create(win::HWND parent);

    void SetDocumentPath(const std::string& path) { m_strDocumentPath = path; }
    const std::string& GetDocumentPath() const { return m_strDocumentPath; }
    void SetEditorView(win::HWND editor) { m_hEditorView = editor; }

    // Shows the document's file when it exists.
    void OnInitialUpdate();
    void OnRefresh();
    void OnFilePrint();
    void OnFilePrintPreview();
    // Searches the editor's selected text forward, without case or word matching.
    void FindEditorSelection();
    // Searches in the direction, then once the other way when not found.
    void FindText(const std::string& text, bool forward, bool matchCase, bool wholeWord);

    QTextBrowser* Browser() const;

    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    std::string m_strDocumentPath;
    win::HWND m_hEditorView = nullptr;
};
