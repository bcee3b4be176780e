// CSimpleMapi: one plain-text mail through Simple MAPI (platform/base/mapi.h)
// without a compose window. The job notification mails fill in recipients,
// originator name, subject and body, log on and send; every failure goes to
// the program log, never to a message box, so a quiet job never waits.
//
// Model: one sender per mail, used on the user-interface thread. The
// recipient array is a C-heap block grown by one record per recipient; a
// failed growth keeps the old block, which the destructor frees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/mapi.h"

class CSimpleMapi {
public:
    CSimpleMapi();
    ~CSimpleMapi();
    CSimpleMapi(const CSimpleMapi&) = delete;
    CSimpleMapi& operator=(const CSimpleMapi&) = delete;

    // 0 none, 1 no mail system, 2 the mail system is unusable, 3 a To and 4
    // a Cc recipient could not be added. Returns it and clears it.
    std::int32_t TakeError();
    bool AddTo(const std::string& address);
    bool AddCc(const std::string& address);
    bool Logon(const std::string& profile, const std::string& password, win::HWND parent, bool forceDownload);
    bool Logoff();
    bool Send(win::ULONG flags);

    // The caller's texts, kept alive by the caller until the mail is sent.
    void SetSubject(const char* subject) { m_message.lpszSubject = const_cast<char*>(subject); }
    void SetOriginatorName(const char* name) { m_originator.lpszName = const_cast<char*>(name); }
    std::string m_strBody;

    win::LHANDLE m_hSession = 0;
    win::ULONG m_nLastResult = 0;
    win::ULONG RecipientCount() const { return m_message.nRecipCount; }
    const win::MapiRecipDesc* Recipients() const { return m_message.lpRecips; }

private:
    bool AddRecipient(const std::string& address, win::ULONG recipClass);
    void FreeAddresses();

    win::MapiMessage m_message;
    win::MapiRecipDesc m_originator;
    std::int32_t m_nError = 0;
};

// Cuts an address list at the first ";", else ",", else blank, repeatedly;
// empty pieces are skipped.
std::vector<std::string> SplitMailAddresses(const std::string& list);
