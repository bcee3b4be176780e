// The one-line question: its title and texts show whole at 96 dpi, the
// entered text comes back, Cancel gives nothing.
#include <string>
#include <vector>

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>

#include <gtest/gtest.h>

#include "filemanager/getnamedlg.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"

namespace modal = win::modal_testing;
using win::ModalKind;

namespace {

// Measures the dialog as it stands once made and sized, before the
// scripted answer is played into it.
class MeasuredGetNameDlg : public CGetNameDlg {
public:
    using CGetNameDlg::CGetNameDlg;
    int width = 0;
    int titleNeeds = 0;
    std::vector<std::string> cut;

protected:
    void SetAnswerValues(const std::vector<std::string>& values) override {
        QDialog* dialog = Dialog();
        dialog->layout()->activate();
        dialog->adjustSize();
        width = dialog->width();
        QFont bold = dialog->font();
        bold.setBold(true);
        // A title centred on the bar keeps three buttons' width (18 pixels
        // each at 96 dpi) clear on either side of it.
        titleNeeds = QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) + 2 * 3 * 18;
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                cut.push_back(label->text().toStdString());
        CGetNameDlg::SetAnswerValues(values);
    }
};

TEST(GetNameDialog, TitleAndLabelShowWholeAt96Dpi) {
    hrbl::testing::EnsureGuiApp();
    ASSERT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96);
    struct Row {
        const char* caption; // empty: the dialog's own
        const char* label;
    };
    const Row rows[] = {
        {"Enter Command", "Enter Command"}, // the QUOTE prompt
        {"", ""},                           // "Get Folder Name" / "Folder name:"
        {"Harborline", "Upload 12 files and 3 folders to the folder that is named here:"},
    };
    for (const Row& row : rows) {
        modal::Reset();
        modal::Script(ModalKind::Dialog, "", {win::IDCANCEL, {}});
        MeasuredGetNameDlg dialog(nullptr);
        dialog.m_strCaption = row.caption;
        dialog.m_strLabel = row.label;
        EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
        EXPECT_GE(dialog.width, dialog.titleNeeds) << row.caption;
        EXPECT_EQ(dialog.cut, std::vector<std::string>{}) << row.caption;
    }
}

TEST(GetNameDialog, OkGivesTheEnteredTextAndCancelKeepsTheOldOne) {
    hrbl::testing::EnsureGuiApp();
    modal::Reset();
    modal::Script(ModalKind::Dialog, "Enter Command", {win::IDOK, {"SITE IDLE 60"}});
    CGetNameDlg ok(nullptr);
    ok.m_strCaption = "Enter Command";
    EXPECT_EQ(ok.DoModal(), win::IDOK);
    EXPECT_EQ(ok.m_strText, "SITE IDLE 60");
    modal::Script(ModalKind::Dialog, CGetNameDlg::kCaption, {win::IDCANCEL, {"typed"}});
    CGetNameDlg cancel(nullptr);
    cancel.m_strText = "/pub";
    EXPECT_EQ(cancel.DoModal(), win::IDCANCEL);
    EXPECT_EQ(cancel.m_strText, "/pub");
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

} // namespace
