// CNotificationPage, "Notification": the schedule wizard's page of the two
// mails a background task sends, one on success and one on failure, and
// the mail blocks of the queue item they are kept in.
//
// Model: lives for one run of the wizard; starts from the profile's
// "Notification" and "Fail Notification" sections (which it never writes)
// and the edited task's blocks. GUI thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ui/treepropsheet.h"

// The five texts of one notification mail.
struct NotificationMail {
    std::string from, to, cc, subject, message;
};

// The block: To, From, Cc, Subject and Message, each with its zero byte,
// the rest zero; an empty To leaves the block empty. FALSE (block empty)
// when the texts with their terminators do not fit.
bool FillMailBlock(char* block, std::size_t size, const NotificationMail& mail);
NotificationMail ReadMailBlock(const char* block, std::size_t size);
// The texts with their terminators fit a block of that size.
bool MailFitsBlock(const NotificationMail& mail, std::size_t size);

class CNotificationPage : public win::CPropertyPage {
public:
    explicit CNotificationPage(win::BOOL mirror);

    // The stored texts of an edited task; empty fields keep the page's own.
    void TakeStored(const NotificationMail& success, const NotificationMail& failure);

    win::BOOL OnInitDialog() override;
    win::BOOL OnSetActive() override;
    win::LRESULT OnWizardBack() override;
    win::BOOL OnWizardFinish() override;
    win::DWORD GetHelpContext() const override { return m_bMirror ? 30315 : 2; }

    NotificationMail m_success;
    NotificationMail m_failure;
    win::BOOL m_bMirror;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};
