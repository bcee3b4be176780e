// CSimpleMapi over the platform's Simple MAPI.
#include "core/simplemapi.h"

#include <cstdlib>
#include <cstring>

#include "core/app.h"
#include "core/corestrings.h"
#include "platform/base/resources.h"

namespace {

void Log(const std::string& text) {
    TheApp().WriteLog(text + "\r\n", std::string());
}

std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

} // namespace

// The message points at a member of the same object, so a copied object would refer to the
// originator of the first. A missing or unusable mail system is logged and kept for TakeError;
// construction still completes.
CSimpleMapi::CSimpleMapi() {
    m_message.lpOriginator = &m_originator;
    m_originator.ulRecipClass = win::MAPI_ORIG;
    bool usable = false;
    if (win::MailCommandPath(&usable).empty()) {
        Log(Text(61840)); // "Unable to load mail system support."
        m_nError = 1;
    } else if (!usable) {
        Log(Text(61841)); // "Mail system DLL is invalid."
        m_nError = 2;
    }
}

CSimpleMapi::~CSimpleMapi() {
    Logoff();
    // The names must go before the array, since only its records point to them.
    FreeAddresses();
    std::free(m_message.lpRecips);
}

std::int32_t CSimpleMapi::TakeError() {
    std::int32_t error = m_nError;
    m_nError = 0;
    return error;
}

bool CSimpleMapi::AddRecipient(const std::string& address, win::ULONG recipClass) {
    auto* grown = static_cast<win::MapiRecipDesc*>(
        std::realloc(m_message.lpRecips, (m_message.nRecipCount + 1) * sizeof(win::MapiRecipDesc)));
    // The name is copied, so the caller's string need not outlive the call.
    char* copy = grown ? strdup(address.c_str()) : nullptr;
    if (!grown || !copy) {
        // When realloc succeeded but the copy failed, the old block is already gone, so the new
        // pointer must be kept. The count stays, and the spare record is never looked at.
        if (grown)
            m_message.lpRecips = grown;
        m_nError = recipClass == win::MAPI_TO ? 3 : 4;
        return false;
    }
    m_message.lpRecips = grown;
    win::MapiRecipDesc& r = grown[m_message.nRecipCount++];
    // Memory added by realloc has no defined content, so the whole record is reset before two of
    // its fields are set.
    r = win::MapiRecipDesc{};
    r.ulRecipClass = recipClass;
    r.lpszName = copy;
    return true;
}

bool CSimpleMapi::AddTo(const std::string& address) {
    return AddRecipient(address, win::MAPI_TO);
}

bool CSimpleMapi::AddCc(const std::string& address) {
    return AddRecipient(address, win::MAPI_CC);
}

void CSimpleMapi::FreeAddresses() {
    for (win::ULONG i = 0; i < m_message.nRecipCount; ++i) {
        std::free(m_message.lpRecips[i].lpszName);
        // The count and records remain, so the null keeps the destructor from freeing a name again
        // after Send.
        m_message.lpRecips[i].lpszName = nullptr;
    }
}

bool CSimpleMapi::Logon(const std::string& profile, const std::string& password, win::HWND parent,
                        bool forceDownload) {
    Logoff();
    win::ULONG flags = win::MAPI_NEW_SESSION;
    win::ULONG_PTR window = 0;
    // Only a logon without a profile may show a window, and only when there is an owner for it; a
    // named profile logs on silently.
    if (profile.empty()) {
        win::HWND owner = parent ? parent : g_hMainWnd;
        window = reinterpret_cast<win::ULONG_PTR>(owner);
        if (owner)
            flags |= win::MAPI_LOGON_UI;
    }
    if (forceDownload)
        flags |= win::MAPI_FORCE_DOWNLOAD;
    win::ULONG rc = win::MAPILogon(window, profile.empty() ? nullptr : profile.c_str(),
                                   profile.empty() ? nullptr : password.c_str(), flags, 0, &m_hSession);
    if (rc == win::SUCCESS_SUCCESS) {
        m_nLastResult = 0;
        return true;
    }
    // A user who cancelled isn't asked again through the second attempt, and m_nLastResult is not
    // updated.
    if (rc == win::MAPI_USER_ABORT)
        return false;
    // Share an existing session.
    rc = win::MAPILogon(window, nullptr, nullptr, forceDownload ? win::MAPI_FORCE_DOWNLOAD : 0, 0, &m_hSession);
    if (rc == win::SUCCESS_SUCCESS) {
        m_nLastResult = 0;
        return true;
    }
    m_nLastResult = rc;
    return false;
}

bool CSimpleMapi::Logoff() {
    if (!m_hSession)
        return false;
    m_nLastResult = win::MAPILogoff(m_hSession, 0, 0, 0);
    // Cleared even when the logoff failed, so the handle isn't used again.
    m_hSession = 0;
    return m_nLastResult == win::SUCCESS_SUCCESS;
}

bool CSimpleMapi::Send(win::ULONG flags) {
    if (!m_hSession) {
        Log("Failed to logon default email account");
        return false;
    }
    // Taken just before sending, because any later change of m_strBody could move its buffer.
    m_message.lpszNoteText = const_cast<char*>(m_strBody.c_str());
    win::ULONG rc = win::MAPISendMail(m_hSession, 0, &m_message, flags, 0);
    // The names are freed whatever the result, so an object can send only once.
    FreeAddresses();
    // A cancelled send or a login failure also returns true and isn't logged; true therefore
    // doesn't prove that a mail went out.
    if (rc == win::SUCCESS_SUCCESS || rc == win::MAPI_USER_ABORT || rc == win::MAPI_E_LOGIN_FAILURE)
        return true;
    Log(rc == win::MAPI_E_UNKNOWN_RECIPIENT ? std::string("Failed to send mail - Invalid Recipient") : Text(61842));
    return false;
}

std::vector<std::string> SplitMailAddresses(const std::string& list) {
    std::vector<std::string> out;
    std::string rest = list;
    for (;;) {
        // Separators are tried by rank, not by position: "a;b,c" gives three pieces, but "a,b;c"
        // gives "a,b" and "c". In "a; b" the blank after the semicolon is cut at position 0 and
        // adds no piece.
        std::size_t cut = rest.find(';');
        if (cut == std::string::npos)
            cut = rest.find(',');
        if (cut == std::string::npos)
            cut = rest.find(' ');
        if (cut == std::string::npos)
            break;
        if (cut > 0)
            out.push_back(rest.substr(0, cut));
        rest.erase(0, cut + 1);
    }
    if (!rest.empty())
        out.push_back(rest);
    return out;
}
