// The HTML preview: the document's file as stored, refreshed by command
// 34010, found text with case and whole-word matching and the wrap to the
// other direction, the editor's selection, and printing through the modal
// gate (a scripted print writes a real PDF).
#include <fstream>
#include <sstream>
#include <string>

#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "core/htmlview.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/fakes/fakes.h"
#include "tests/support/testenv.h"

using hrbl::testing::TestPath;
namespace modal = win::modal_testing;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class HtmlView : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ASSERT_TRUE(m_view.Create(nullptr));
        m_path = TestPath("page.html");
        m_view.SetDocumentPath(m_path);
    }

    std::string Shown() { return m_view.Browser()->toPlainText().toStdString(); }
    void Command(win::UINT id) { win::SendMessage(m_view.m_hWnd, win::WM_COMMAND, id, 0); }
    int SelectionStart() { return m_view.Browser()->textCursor().selectionStart(); }
    std::string Selected() { return m_view.Browser()->textCursor().selectedText().toStdString(); }

    CMyView m_view;
    std::string m_path;
};

TEST_F(HtmlView, ShowsTheStoredFileAndReloadsOnRefresh) {
    WriteFile(m_path, "<html><body><h1>First</h1><p>saved text</p></body></html>");
    m_view.OnInitialUpdate();
    EXPECT_NE(Shown().find("saved text"), std::string::npos);
    // The editor saved again and posts the refresh.
    WriteFile(m_path, "<html><body><p>second version</p></body></html>");
    EXPECT_NE(Shown().find("saved text"), std::string::npos);
    Command(ID_VIEW_REFRESH);
    EXPECT_EQ(Shown().find("saved text"), std::string::npos);
    EXPECT_NE(Shown().find("second version"), std::string::npos);
}

TEST_F(HtmlView, AnyExtensionIsRenderedAsHtml) {
    std::string php = TestPath("index.php");
    WriteFile(php, "<html><body><b>bold</b> <!-- hidden --></body></html>");
    m_view.SetDocumentPath(php);
    m_view.OnInitialUpdate();
    EXPECT_EQ(Shown(), "bold ");
    Command(ID_VIEW_REFRESH);
    EXPECT_EQ(Shown(), "bold ");
}

TEST_F(HtmlView, MissingFileLeavesThePreviewEmptyUntilItIsSaved) {
    m_view.OnInitialUpdate();
    EXPECT_EQ(Shown(), "");
    EXPECT_TRUE(m_view.Browser()->source().isEmpty());
    m_view.FindText("anything", true, false, false); // no page: nothing happens
    EXPECT_EQ(FindTextInDocument(m_view.Browser(), "x", true, false, false), E_INVALIDARG);
    EXPECT_EQ(FindTextInDocument(nullptr, "x", true, false, false), E_INVALIDARG);
    // The first save posts the refresh: the page appears.
    WriteFile(m_path, "<p>now saved</p>");
    Command(ID_VIEW_REFRESH);
    EXPECT_NE(Shown().find("now saved"), std::string::npos);
}

TEST_F(HtmlView, FindWalksTheHitsAndWrapsBackOnce) {
    WriteFile(m_path, "<p>alpha beta Alpha alphabet beta</p>");
    m_view.OnInitialUpdate();
    ASSERT_EQ(Shown(), "alpha beta Alpha alphabet beta");
    struct Case {
        const char* name;
        bool forward, matchCase, wholeWord;
        std::vector<int> starts; // where each successive search lands
    };
    const Case cases[] = {
        // After the last hit forward, one backward search finds the nearest before it.
        {"any case, any part", true, false, false, {0, 11, 17, 11, 17}},
        {"case matched", true, true, false, {0, 17, 0, 17}},
        {"whole words", true, false, true, {0, 11, 0, 11}},
        {"case and whole word", true, true, true, {0, 0}},
        {"backward from the bottom", false, false, false, {17, 11, 0, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view.Browser()->setTextCursor(QTextCursor(m_view.Browser()->document())); // no selection
        for (int start : c.starts) {
            m_view.FindText("alpha", c.forward, c.matchCase, c.wholeWord);
            EXPECT_EQ(SelectionStart(), start);
            EXPECT_EQ(Selected().size(), 5u);
        }
    }
}

TEST_F(HtmlView, OneSearchReportsFoundOrNotAndUsesTheSelectionWithoutText) {
    WriteFile(m_path, "<p>one two one</p>");
    m_view.OnInitialUpdate();
    QTextBrowser* page = m_view.Browser();
    EXPECT_EQ(FindTextInDocument(page, "", true, false, false), kFindNotFound); // nothing to look for
    EXPECT_EQ(FindTextInDocument(page, "three", true, false, false), kFindNotFound);
    EXPECT_EQ(FindTextInDocument(page, "one", true, false, false), kFindFound);
    EXPECT_EQ(SelectionStart(), 0);
    // No text given: the selection's own text, after the selection.
    EXPECT_EQ(FindTextInDocument(page, "", true, false, false), kFindFound);
    EXPECT_EQ(SelectionStart(), 8);
    EXPECT_EQ(FindTextInDocument(page, "", true, false, false), kFindNotFound);
    EXPECT_EQ(SelectionStart(), 8); // a miss keeps the selection
}

TEST_F(HtmlView, EditorSelectionIsSearchedForward) {
    fakes::ScopedFakeEditors editors;
    WriteFile(m_path, "<p>Find THE word, the Word.</p>");
    m_view.OnInitialUpdate();
    m_view.SetEditorView(reinterpret_cast<win::HWND>(0x77));
    editors->selectedText = "word";
    m_view.FindEditorSelection();
    EXPECT_EQ(SelectionStart(), 9);
    m_view.FindEditorSelection();
    EXPECT_EQ(SelectionStart(), 19); // no case matching
    // An empty selection in the editor does nothing.
    editors->selectedText = "";
    m_view.FindEditorSelection();
    EXPECT_EQ(SelectionStart(), 19);
}

TEST_F(HtmlView, PrintCommandsPrintThePageThroughThePrintDialog) {
    WriteFile(m_path, "<p>printed page</p>");
    m_view.OnInitialUpdate();
    for (win::UINT id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT}) {
        std::string pdf = TestPath("out-" + std::to_string(id) + ".pdf");
        modal::Script(win::ModalKind::PrintDialog, "Print", {win::IDOK, {pdf}});
        Command(id);
        std::ifstream in(pdf, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        EXPECT_EQ(head, "%PDF") << id;
    }
    // Cancelled: nothing is printed.
    std::string none = TestPath("none.pdf");
    modal::Script(win::ModalKind::PrintDialog, "Print", {win::IDCANCEL, {none}});
    Command(ID_FILE_PRINT);
    EXPECT_FALSE(std::ifstream(none).good());
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

TEST_F(HtmlView, PrintPreviewThatCannotStartSaysSo) {
    WriteFile(m_path, "<p>page</p>");
    m_view.OnInitialUpdate();
    modal::Script(win::ModalKind::PrintDialog, "Print Preview", {win::IDOK, {}});
    Command(ID_FILE_PRINT_PREVIEW); // shown and closed: nothing more
    modal::Script(win::ModalKind::PrintDialog, "Print Preview", {win::IDCANCEL, {}});
    modal::Script(win::ModalKind::MessageBox, "Command failed.", {win::IDOK, {}});
    Command(ID_FILE_PRINT_PREVIEW);
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

} // namespace
