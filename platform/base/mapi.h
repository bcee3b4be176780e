// Simple MAPI over the programs the desktop has for mail. A message without
// a dialog goes to a sendmail-compatible command ("sendmail -t -i": the
// recipients come from the message's own headers, a lone "." line does not
// end it); the command is $HRBL_SENDMAIL, else /usr/sbin/sendmail, else
// /usr/lib/sendmail. A message with the send dialog (MAPI_DIALOG) opens the
// desktop's mail composer, "xdg-email" on PATH, with each attachment as its
// own "--attach" argument. "Loading the mail library" means finding the
// mail command; the result codes are the published ones.
//
// Header texts (names, addresses, subject) never carry a line break into
// the message: an address holding one is refused as unknown, a subject or
// name has it replaced by a blank. No shell is ever involved.
//
// Threads: any; calls block until the mail command has taken the message
// (at most 60 s, then the command is stopped and the send fails).
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

using LHANDLE = ULONG_PTR;

constexpr ULONG SUCCESS_SUCCESS = 0;
constexpr ULONG MAPI_USER_ABORT = 1;
constexpr ULONG MAPI_E_FAILURE = 2;
constexpr ULONG MAPI_E_LOGIN_FAILURE = 3;
constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
constexpr ULONG MAPI_E_INVALID_SESSION = 19;
constexpr ULONG MAPI_E_NOT_SUPPORTED = 26;

constexpr ULONG MAPI_ORIG = 0;
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;

constexpr ULONG MAPI_LOGON_UI = 0x1;
constexpr ULONG MAPI_NEW_SESSION = 0x2;
constexpr ULONG MAPI_DIALOG = 0x8;
constexpr ULONG MAPI_FORCE_DOWNLOAD = 0x1000;

struct MapiRecipDesc {
    ULONG ulReserved = 0;
    ULONG ulRecipClass = 0;
    char* lpszName = nullptr;
    char* lpszAddress = nullptr;
    ULONG ulEIDSize = 0;
    void* lpEntryID = nullptr;
};

struct MapiFileDesc {
    ULONG ulReserved = 0;
    ULONG flFlags = 0;
    ULONG nPosition = 0;
    char* lpszPathName = nullptr;
    char* lpszFileName = nullptr;
    void* lpFileType = nullptr;
};

struct MapiMessage {
    ULONG ulReserved = 0;
    char* lpszSubject = nullptr;
    char* lpszNoteText = nullptr;
    char* lpszMessageType = nullptr;
    char* lpszDateReceived = nullptr;
    char* lpszConversationID = nullptr;
    ULONG flFlags = 0;
    MapiRecipDesc* lpOriginator = nullptr;
    ULONG nRecipCount = 0;
    MapiRecipDesc* lpRecips = nullptr;
    ULONG nFileCount = 0;
    MapiFileDesc* lpFiles = nullptr;
};

// The mail command, or empty when there is none. *usable is false when a
// command was named but cannot be run (the "invalid library" case).
HRBL_BASE_API std::string MailCommandPath(bool* usable = nullptr);
// The composer (xdg-email on PATH), or empty.
HRBL_BASE_API std::string MailComposerPath();

HRBL_BASE_API ULONG MAPILogon(ULONG_PTR uiParam, const char* profile, const char* password, ULONG flags,
                              ULONG reserved, LHANDLE* session);
HRBL_BASE_API ULONG MAPILogoff(LHANDLE session, ULONG_PTR uiParam, ULONG flags, ULONG reserved);
HRBL_BASE_API ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, const MapiMessage* message, ULONG flags,
                                 ULONG reserved);

// The message text the mail command is given (headers and body), for tests
// and diagnostics; empty with *result set when the message is refused.
HRBL_BASE_API std::string ComposeMailText(const MapiMessage& message, ULONG* result);

} // namespace win
