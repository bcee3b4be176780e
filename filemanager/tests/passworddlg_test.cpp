// The password prompt: which entries it takes with and without its verify
// flag, and that a refused entry asks again.
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include <gtest/gtest.h>

#include "core/options.h"
#include "filemanager/passworddlg.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/ui.h"

namespace modal = win::modal_testing;
using win::ModalKind;

namespace {

using hrbl::testing::EnsureGuiApp;

// The code an entry is checked against lives in the process-wide g_optPasswordCode, so the fixture
// keeps the value it found and puts it back; otherwise one test's code would leak into the next.
class PasswordDialog : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        m_savedCode = g_optPasswordCode;
    }
    void TearDown() override { g_optPasswordCode = m_savedCode; }

private:
    std::string m_savedCode;
};

TEST_F(PasswordDialog, EntriesItTakesAndRefuses) {
    struct Case {
        const char* name;
        bool verify;
        const char* code;
        std::vector<std::string> entries; // typed one after the other, each with OK
        int refused;                      // how many of them are refused
        int result;
        const char* password;
    };
    const Case cases[] = {
        {"verify: the code itself", true, "Top$ecret", {"Top$ecret"}, 0, win::IDOK, "Top$ecret"},
        {"verify: case matters", true, "Top$ecret", {"top$ecret", "Top$ecret"}, 1, win::IDOK, "Top$ecret"},
        {"verify: empty code, empty entry", true, "", {"", "x"}, 2, win::IDCANCEL, ""},
        {"no verify: any text", false, "Top$ecret", {"anything"}, 0, win::IDOK, "anything"},
        {"no verify: not empty", false, "", {"", "typed"}, 1, win::IDOK, "typed"},
    };
    for (const Case& c : cases) {
        modal::Reset();
        g_optPasswordCode = c.code;
        // The answers are queued before DoModal, which returns only once the prompting is over.
        // The second case queues two dialog answers and one message box: "top$ecret" is refused,
        // then "Top$ecret" is taken.
        for (const std::string& entry : c.entries)
            modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDOK, {entry}});
        for (int i = 0; i < c.refused; ++i)
            modal::Script(ModalKind::MessageBox, CPasswordDlg::kInvalidText, {win::IDOK, {}});
        // A refused last entry leaves the user to cancel.
        const bool lastRefused = c.result == win::IDCANCEL;
        // With two refusals this is the third dialog answer, the one that ends the prompting.
        if (lastRefused)
            modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDCANCEL, {}});
        CPasswordDlg dialog(nullptr);
        dialog.m_bVerify = c.verify;
        EXPECT_EQ(dialog.DoModal(), c.result) << c.name;
        // The password is compared only after OK; a cancelled prompt is judged by its result
        // alone.
        if (c.result == win::IDOK) {
            EXPECT_EQ(dialog.m_strPassword, c.password) << c.name;
        }
        // A refusal that failed to appear would leave its script behind, so zero proves that each
        // queued prompt was used.
        EXPECT_EQ(modal::PendingScripts(), 0u) << c.name;
    }
}

TEST_F(PasswordDialog, CancelGivesCancelAndAsksNothingMore) {
    // Text is typed before Cancel, so the test shows that an entry does not turn a cancel into an
    // OK.
    modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDCANCEL, {"typed"}});
    CPasswordDlg dialog(nullptr);
    EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

} // namespace
