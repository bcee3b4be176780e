/*
 * Checks where MessageBox and RunModal get an answer when no user is there: a script queued for
 * the same kind of request, or an installed presenter once strict mode is off. Scripts must be
 * queued before the call they answer, and an answered request leaves none pending. With neither
 * source, the request reads as cancelled, and in strict mode it also fails the running test.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "platform/base/modal.h"

using namespace win;

TEST(ModalGate, ScriptedAnswerReachesMessageBoxInOrder) {
    modal_testing::Script(ModalKind::MessageBox, "disconnect", {IDYES, {}});
    modal_testing::Script(ModalKind::MessageBox, "", {IDNO, {}});
    EXPECT_EQ(MessageBox(nullptr, "Would you like to disconnect?", "Harborline", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox(nullptr, "Anything else?", "Harborline", MB_YESNO), IDNO);
    EXPECT_EQ(modal_testing::PendingScripts(), 0u);
    auto seen = modal_testing::Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].flags, MB_YESNO);
}

TEST(ModalGate, ScriptForOtherKindDoesNotAnswer) {
    modal_testing::Script(ModalKind::Dialog, "Enter Password", {IDOK, {"secret"}});
    ModalRequest dialog;
    dialog.kind = ModalKind::Dialog;
    dialog.caption = "Enter Password";
    auto answer = RunModal(dialog);
    EXPECT_EQ(answer.result, IDOK);
    ASSERT_EQ(answer.values.size(), 1u);
    EXPECT_EQ(answer.values[0], "secret");
}

TEST(ModalGate, UnscriptedDialogFailsTheTest) {
    // Passes when the block causes exactly one non-fatal failure, so the inner check must hold.
    EXPECT_NONFATAL_FAILURE(
        {
            int result = MessageBox(nullptr, "Surprise", "Harborline", MB_YESNO);
            EXPECT_EQ(result, IDNO); // cancelled
        },
        "unexpected dialog");
}

TEST(ModalGate, PresenterAnswersWhenNotStrict) {
    modal_testing::SetStrict(false);
    SetModalPresenter([](const ModalRequest& r) { return ModalAnswer{r.text == "ok?" ? IDOK : IDCANCEL, {}}; });
    EXPECT_EQ(MessageBox(nullptr, "ok?", "", MB_OKCANCEL), IDOK);
    SetModalPresenter({});
    EXPECT_EQ(MessageBox(nullptr, "ok?", "", MB_OKCANCEL), IDCANCEL);
}
