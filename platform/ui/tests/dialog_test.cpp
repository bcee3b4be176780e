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
#include "platform/ui/printdlg.h"
#include "platform/ui/tests/uitestsupport.h"

using namespace win;

namespace {

// Runs the real windows; hand() gets the modal window once it is up.
class RealDialogs {
public:
    explicit RealDialogs(std::function<void(QWidget*)> hand) : m_hand(std::move(hand)) {
        hrbl::testing::EnsureGuiApp();
        modal_testing::SetStrict(false);
        InstallWidgetModalPresenter();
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
    QWidget* m_last = nullptr;
};

class TwoButtons : public CDialog {
public:
    TwoButtons() : CDialog("Two Buttons") {}

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        auto* ok = new QPushButton("OK", Dialog());
        QObject::connect(ok, &QPushButton::clicked, Dialog(), [this] { EndDialog(IDOK); });
        return TRUE;
    }
};

TEST(Dialog, EscapeAndCloseAnswerCancel) {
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
    EXPECT_EQ(RunPrintPreview(printer, nullptr, [&](QPrinter*) { ++painted; }), IDOK);
    EXPECT_GE(painted, 1);
}

TEST(PrintDialog, ScriptedAnswerPrintsToTheNamedFile) {
    hrbl::testing::EnsureGuiApp();
    QPrinter printer;
    modal_testing::Script(ModalKind::PrintDialog, "Print", {IDOK, {"/tmp/x.pdf"}});
    EXPECT_EQ(RunPrintDialog(printer, nullptr), IDOK);
    EXPECT_EQ(printer.outputFormat(), QPrinter::PdfFormat);
    EXPECT_EQ(printer.outputFileName().toStdString(), "/tmp/x.pdf");
    modal_testing::Script(ModalKind::PrintDialog, "Print", {IDCANCEL, {}});
    EXPECT_EQ(RunPrintDialog(printer, nullptr), IDCANCEL);
}

} // namespace
