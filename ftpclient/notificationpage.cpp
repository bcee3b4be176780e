// The schedule wizard's "Notification" page and the queue item's mail
// blocks (see notificationpage.h).
#include "ftpclient/notificationpage.h"

#include <cstring>

#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app.h"
#include "platform/base/modal.h"
#include "shared/queueitem.h"

namespace {

// Edits the success and failure mails of a scheduled task and packs each one into a fixed-size
// block of characters. The page starts from the profile, TakeStored lays an edited task's texts
// over that, and the data exchange carries the result through the controls. OnWizardFinish refuses
// texts that would not fit the block. FillMailBlock and ReadMailBlock share one field order, so
// changing it in one alone would mix up the fields.
NotificationMail FromProfile(const char* section, const char* message) {
    CBriskBApp& app = TheApp();
    return {app.GetProfileString(section, "From", ""), app.GetProfileString(section, "To", ""),
            app.GetProfileString(section, "Cc", ""), app.GetProfileString(section, "Subject", ""),
            app.GetProfileString(section, "Message", message)};
}

void KeepUnlessEmpty(std::string& field, const std::string& stored) {
    if (!stored.empty())
        field = stored;
}

} // namespace

// The 5 counts one zero byte for each field. Texts of 5, 5, 0, 2 and 4 characters use 16 + 5 = 21
// bytes, so they fit a block of 21 but not one of 20.
bool MailFitsBlock(const NotificationMail& mail, std::size_t size) {
    const std::size_t used =
        mail.to.size() + mail.from.size() + mail.cc.size() + mail.subject.size() + mail.message.size() + 5;
    return used <= size;
}

bool FillMailBlock(char* block, std::size_t size, const NotificationMail& mail) {
    // Clearing the whole block first supplies the terminators and the zero tail, so the loop below
    // copies only the characters. It also means that a failed call leaves no old text behind.
    std::memset(block, 0, size);
    if (mail.to.empty())
        return true;
    if (!MailFitsBlock(mail, size))
        return false;
    std::size_t at = 0;
    for (const std::string* field : {&mail.to, &mail.from, &mail.cc, &mail.subject, &mail.message}) {
        std::memcpy(block + at, field->data(), field->size());
        // The extra 1 steps over the zero byte. With To "ab" and From "c", To takes bytes 0 and 1,
        // byte 2 stays zero and From starts at 3.
        at += field->size() + 1;
    }
    return true;
}

NotificationMail ReadMailBlock(const char* block, std::size_t size) {
    NotificationMail mail;
    std::size_t at = 0;
    for (std::string* field : {&mail.to, &mail.from, &mail.cc, &mail.subject, &mail.message}) {
        // A block that ends early leaves the remaining fields empty. The search for a terminator
        // is also limited to the bytes left, so a last field without one is cut at the end of the
        // block.
        if (at >= size)
            break;
        const std::size_t n = strnlen(block + at, size - at);
        field->assign(block + at, n);
        at += n + 1;
    }
    return mail;
}

CNotificationPage::CNotificationPage(win::BOOL mirror) : CPropertyPage(30315, "Notification"), m_bMirror(mirror) {
    // Only the message has a built-in text; the other four fields start empty when the profile has
    // none.
    m_success = FromProfile("Notification", "Successful transfer from %Source% to %Target%");
    m_failure = FromProfile("Fail Notification", "Failed transfer from %Source% to %Target%");
}

// Call this before the controls are loaded, since it changes only the members. A field that was
// stored empty cannot be told from a missing one, so the profile's text shows for it.
void CNotificationPage::TakeStored(const NotificationMail& success, const NotificationMail& failure) {
    // The pairs hold pointers, so the loop writes into the page's own mails and not into copies.
    for (auto [page, stored] : {std::pair{&m_success, &success}, std::pair{&m_failure, &failure}}) {
        KeepUnlessEmpty(page->to, stored->to);
        KeepUnlessEmpty(page->from, stored->from);
        KeepUnlessEmpty(page->cc, stored->cc);
        KeepUnlessEmpty(page->subject, stored->subject);
        KeepUnlessEmpty(page->message, stored->message);
    }
}

void CNotificationPage::CreateControls() {
    // Each call opens a titled box and makes its layout the target of the AddEdit calls that
    // follow.
    auto group = [&](const char* title) {
        auto* box = new QGroupBox(title);
        PageLayout()->addWidget(box);
        SetBuildLayout(new QVBoxLayout(box));
    };
    group("Success");
    AddEdit(30008, "&From:");
    AddEdit(3253, "&To:");
    AddEdit(30005, "&Cc:");
    AddEdit(30006, "&Subject:");
    AddEdit(30007, "&Message:");
    group("Failure");
    AddEdit(30009, "From:");
    AddEdit(3254, "To:");
    AddEdit(30011, "Cc:");
    AddEdit(30012, "Subject:");
    AddEdit(30013, "Message:");
    SetBuildLayout(nullptr);
    AlignLabels({30008, 3253, 30005, 30006, 30007, 30009, 3254, 30011, 30012, 30013});
    // The default messages show whole.
    for (int id : {30007, 30013}) {
        auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id));
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance("Successful transfer from %Source% to %Target%") + 16);
    }
    AddLabel(0, " For multiple recipients separate with a semicolon.");
    AddLabel(0, "In the message, you can use %Source% and %Target% for file path.");
}

void CNotificationPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Text(dx, 30008, m_success.from);
    win::DDX_Text(dx, 3253, m_success.to);
    win::DDX_Text(dx, 30005, m_success.cc);
    win::DDX_Text(dx, 30006, m_success.subject);
    win::DDX_Text(dx, 30007, m_success.message);
    win::DDX_Text(dx, 30009, m_failure.from);
    win::DDX_Text(dx, 3254, m_failure.to);
    win::DDX_Text(dx, 30011, m_failure.cc);
    win::DDX_Text(dx, 30012, m_failure.subject);
    win::DDX_Text(dx, 30013, m_failure.message);
}

win::BOOL CNotificationPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Long texts show from their start.
    for (QLineEdit* edit : GetWidget()->findChildren<QLineEdit*>())
        edit->setCursorPosition(0);
    return win::TRUE;
}

win::BOOL CNotificationPage::OnSetActive() {
    if (win::CTreePropSheet* sheet = GetParentSheet())
        sheet->SetWizardButtons(win::PSWIZB_BACK | win::PSWIZB_FINISH);
    return win::TRUE;
}

win::LRESULT CNotificationPage::OnWizardBack() {
    // Goes back by page id to 30313, the page that the mirror page's Next jumps to for a
    // background task.
    return 30313;
}

win::BOOL CNotificationPage::OnWizardFinish() {
    // The checks below need the texts as typed, so the controls are read first. Both mails must
    // have a recipient, because FillMailBlock would store a mail without one as an empty block.
    if (!UpdateData(win::TRUE))
        return win::FALSE;
    if (m_success.to.empty()) {
        win::AfxMessageBox("Please enter some recipients for the success messages", win::MB_OK);
        return win::FALSE;
    }
    if (m_failure.to.empty()) {
        win::AfxMessageBox("Please enter some recipients for the fail messages", win::MB_OK);
        return win::FALSE;
    }
    // The queue item keeps each mail in a fixed block.
    if (!MailFitsBlock(m_success, kQueueMailBlockSize) || !MailFitsBlock(m_failure, kQueueMailBlockSize)) {
        win::AfxMessageBox("The notification texts are too long: shorten the message.", win::MB_OK);
        return win::FALSE;
    }
    return win::TRUE;
}
