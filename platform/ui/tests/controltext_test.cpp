// Control texts: a label shows its mnemonic only with a buddy, otherwise the
// text without its marks; the sheet's page builders give every label one.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <QLabel>
#include <QLineEdit>

#include "platform/ui/controltext.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/treepropsheet.h"

namespace {

TEST(ControlText, MarksAreDroppedWhereNothingReadsThem) {
    // Each pair is the marked text and what must remain. A doubled mark stands for one literal
    // ampersand, so "&&&Top" turns its first two into "&" and loses the third, while a mark at the
    // very end has no letter to underline and vanishes.
    const std::pair<const char*, const char*> cases[] = {
        {"&Password:", "Password:"},       {"Download rename &mask:", "Download rename mask:"},
        {"Save && Close", "Save & Close"}, {"&&&Top", "&Top"},
        {"No marks", "No marks"},          {"Trailing&", "Trailing"},
        {"", ""},
    };
    for (auto [text, plain] : cases)
        EXPECT_EQ(win::PlainControlText(text).toStdString(), plain) << text;
    // ControlText, unlike PlainControlText, hands the mark through.
    EXPECT_EQ(win::ControlText("&Font:").toStdString(), "&Font:");
}

TEST(ControlText, ALabelKeepsItsMnemonicOnlyWithABuddy) {
    hrbl::testing::EnsureGuiApp();
    QLineEdit edit;
    std::unique_ptr<QLabel> withBuddy(win::MakeLabel("&Harborline system folder:", &edit));
    EXPECT_EQ(withBuddy->buddy(), &edit);
    EXPECT_EQ(withBuddy->text().toStdString(), "&Harborline system folder:");
    std::unique_ptr<QLabel> alone(win::MakeLabel("&Top:", nullptr));
    EXPECT_EQ(alone->text().toStdString(), "Top:");
    // A later change of text follows the same rule: the buddy is still set, so the mark stays.
    win::SetLabelText(withBuddy.get(), "&Bottom:");
    EXPECT_EQ(withBuddy->text().toStdString(), "&Bottom:");
}

class LabelledPage : public win::CPropertyPage {
public:
    LabelledPage() : CPropertyPage(1, "Labels") {}

protected:
    void CreateControls() override {
        AddEdit(10, "&Password:");
        // This call makes two texts: "&Top:" must lead to control 11, while "Seco&nds" has no
        // control of its own and must lose its mark.
        AddSpinEdit(11, 12, "&Top:", 0, 9, "Seco&nds");
        AddCombo(13, "&Font:");
        AddLabel(14, "Download rename &mask:");
    }
};

TEST(ControlText, PageLabelsFocusTheirControlOrShowNoMarks) {
    hrbl::testing::EnsureGuiApp();
    LabelledPage page;
    win::CTreePropSheet sheet("Labels");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.SetActivePage(0));
    // Keyed by the text as shown, so each lookup below checks two things: at() throws and fails
    // the test when a label's marks are wrong, and the value tells which control it focuses.
    std::map<std::string, QWidget*> buddies;
    for (QLabel* label : page.GetWidget()->findChildren<QLabel*>())
        buddies[label->text().toStdString()] = label->buddy();
    EXPECT_EQ(buddies.at("&Password:"), page.GetDlgItem(10));
    EXPECT_EQ(buddies.at("&Top:"), page.GetDlgItem(11));
    EXPECT_EQ(buddies.at("&Font:"), page.GetDlgItem(13));
    EXPECT_EQ(buddies.at("Seconds"), nullptr);
    EXPECT_EQ(buddies.at("Download rename mask:"), nullptr);
}

} // namespace
