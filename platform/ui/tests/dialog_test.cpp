// Dialogs through the real presenter: a code-built dialog's Esc and window
// close answer IDCANCEL, and the print dialog and print preview show Qt's
// own windows for the caller's printer.
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/base/modal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/modalpresenter.h"
#include "platform/base/memory.h"
#include "platform/base/printrecords.h"
#include "platform/ui/printdlg.h"
#include "platform/ui/printsetup.h"
#include "platform/ui/tests/uitestsupport.h"

using namespace win;

namespace {

// Runs the real windows; hand() gets the modal window once it is up.
class RealDialogs {
public:
    // The application has to exist before the timer starts, because a QTimer needs its thread's
    // event dispatcher.
    explicit RealDialogs(std::function<void(QWidget*)> hand) : m_hand(std::move(hand)) {
        hrbl::testing::EnsureGuiApp();
        modal_testing::SetStrict(false);
        InstallWidgetModalPresenter();
        // DoModal and the print functions block the test in a nested event loop, so the window can
        // only be reached from something that loop runs: this timer. m_last is set before m_hand
        // is called, so a poll that fires while the hand itself spins a loop does not hand out the
        // same window twice.
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && modal != m_last) {
                m_last = modal;
                m_hand(modal);
            }
        });
        m_poll.start(5);
    }
    ~RealDialogs() { m_poll.stop(); }

private:
    std::function<void(QWidget*)> m_hand;
    QTimer m_poll;
    // Only compared, never dereferenced, since the window may be gone by the next poll.
    QWidget* m_last = nullptr;
};

class TwoButtons : public CDialog {
public:
    TwoButtons() : CDialog("Two Buttons") {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        auto* ok = new QPushButton("OK", Dialog());
        // Dialog() is the context object, so the connection ends with the dialog's window and the
        // lambda cannot run after it.
        QObject::connect(ok, &QPushButton::clicked, Dialog(), [this] { EndDialog(IDOK); });
        return TRUE;
    }
};

TEST(Dialog, EscapeAndCloseAnswerCancel) {
    // Round 0 sends Esc, round 1 closes the window. Each round has its own RealDialogs, so m_last
    // starts at null and a second dialog that happens to get the first one's address is still
    // handed over.
    for (int how = 0; how < 2; ++how) {
        RealDialogs real([how](QWidget* window) {
            if (how == 0) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &escape);
            } else {
                window->close();
            }
        });
        TwoButtons dialog;
        EXPECT_EQ(dialog.DoModal(), IDCANCEL) << how;
    }
    // The counterpart: a clicked button must bring its own answer out of DoModal, not the cancel
    // of the rounds above.
    RealDialogs real([](QWidget* window) { window->findChild<QPushButton*>()->click(); });
    TwoButtons dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST(PrintDialog, ShowsQtsDialogForThePrinter) {
    hrbl::testing::EnsureGuiApp(); // before any printer
    for (bool accept : {true, false}) {
        QPrinter* seen = nullptr;
        QPrinter printer;
        RealDialogs real([&](QWidget* window) {
            auto* dialog = qobject_cast<QPrintDialog*>(window);
            ASSERT_NE(dialog, nullptr);
            // Taken while the dialog is up and compared afterwards, to show that the dialog works
            // on the caller's printer and not on a copy.
            seen = dialog->printer();
            accept ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(RunPrintDialog(printer, nullptr), accept ? IDOK : IDCANCEL);
        EXPECT_EQ(seen, &printer);
    }
}

TEST(PrintDialog, PreviewDrawsTheCallersPages) {
    hrbl::testing::EnsureGuiApp();
    QPrinter printer;
    int painted = 0;
    RealDialogs real([](QWidget* window) {
        ASSERT_NE(qobject_cast<QPrintPreviewDialog*>(window), nullptr);
        // Closed once it has drawn its pages.
        QTimer::singleShot(50, window, [window] { window->close(); });
    });
    // Closing the preview answers IDOK, unlike the dialogs above, where a close means IDCANCEL.
    // The page function may run more than once for one preview, so the count has only a lower
    // bound.
    EXPECT_EQ(RunPrintPreview(printer, nullptr, [&](QPrinter*) { ++painted; }), IDOK);
    EXPECT_GE(painted, 1);
}

TEST(PrintDialog, ScriptedAnswerPrintsToTheNamedFile) {
    hrbl::testing::EnsureGuiApp();
    QPrinter printer;
    // The one value of the scripted answer is the output file: it must end up as the printer's
    // file name and turn its format to PDF.
    modal_testing::Script(ModalKind::PrintDialog, "Print", {IDOK, {"/tmp/x.pdf"}});
    EXPECT_EQ(RunPrintDialog(printer, nullptr), IDOK);
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer.outputFileName().toStdString(), "/tmp/x.pdf");
    modal_testing::Script(ModalKind::PrintDialog, "Print", {IDCANCEL, {}});
    EXPECT_EQ(RunPrintDialog(printer, nullptr), IDCANCEL);
}

TEST(PrintDialog, SetupMakesTheBlocksOfTheChosenPrinter) {
    hrbl::testing::EnsureGuiApp();
    // Both handles start null and are filled by FillPrinterBlocks. The test owns the blocks and
    // frees them at the end.
    HGLOBAL mode = nullptr;
    HGLOBAL names = nullptr;
    PrinterChoice start;
    start.device = "Quay Laser";
    start.driver = "cups";
    start.port = "Quay Laser";
    start.orientation = DMORIENT_LANDSCAPE;
    ASSERT_TRUE(FillPrinterBlocks(start, FALSE, mode, names));
    // DEVNAMES holds offsets from the start of its own block, so each string is found by adding
    // its offset to the locked address. The strings are copied before the unlock, because the
    // pointer counts only while the block is locked. The handles are captured by reference, so
    // each call reads the current blocks.
    auto device = [&] {
        auto* bytes = static_cast<const char*>(GlobalLock(names));
        std::string text = bytes + reinterpret_cast<const DEVNAMES*>(bytes)->wDeviceOffset;
        std::string driver = bytes + reinterpret_cast<const DEVNAMES*>(bytes)->wDriverOffset;
        GlobalUnlock(names);
        return driver + "|" + text;
    };
    auto orientation = [&] {
        std::int16_t o = static_cast<const DEVMODEA*>(GlobalLock(mode))->dmOrientation;
        GlobalUnlock(mode);
        return o;
    };
    // The cases run in order over the same two blocks, and each starts from what the one before
    // left. That is why the cancelled second case still expects the PDF printer in portrait that
    // the first one chose.
    struct Case {
        ModalAnswer answer;
        int result;
        const char* device;
        std::int16_t orientation;
    } cases[] = {
        {{IDOK, {"PDF:/tmp/setup", "1"}}, IDOK, "PDF|PDF:/tmp/setup", DMORIENT_PORTRAIT},
        {{IDCANCEL, {}}, IDCANCEL, "PDF|PDF:/tmp/setup", DMORIENT_PORTRAIT},
        {{IDOK, {"Harbour Office", "2"}}, IDOK, "cups|Harbour Office", DMORIENT_LANDSCAPE},
        // A name the device mode cannot hold changes nothing.
        {{IDOK, {std::string(40, 'n'), "1"}}, IDCANCEL, "cups|Harbour Office", DMORIENT_LANDSCAPE},
    };
    // What the dialog must be offered as its current values, device name and then orientation. The
    // first round sees the start blocks, where landscape is 2.
    std::string inputs = "Quay Laser 2";
    for (const Case& c : cases) {
        // Clears the requests seen so far, so the size of 1 checked below counts this round alone.
        modal_testing::Reset();
        modal_testing::Script(ModalKind::PrintDialog, "Print Setup", c.answer);
        EXPECT_EQ(RunPrintSetupDialog(nullptr, mode, names), c.result);
        ASSERT_EQ(modal_testing::Seen().size(), 1u);
        const ModalRequest seen = modal_testing::Seen()[0];
        ASSERT_EQ(seen.inputs.size(), 2u);
        EXPECT_EQ(seen.inputs[0] + " " + seen.inputs[1], inputs);
        EXPECT_EQ(device(), c.device);
        EXPECT_EQ(orientation(), c.orientation);
        // The next round must be offered what this one left: "PDF|PDF:/tmp/setup" in portrait is
        // cut after the bar and becomes "PDF:/tmp/setup 1".
        inputs = std::string(c.device).substr(std::string(c.device).find('|') + 1) + " " + std::to_string(c.orientation);
    }
    modal_testing::Reset();
    GlobalFree(mode);
    GlobalFree(names);
}

} // namespace
