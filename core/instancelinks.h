// Links between instances of harborftp and from other programs: the
// single-instance handover, the instance channel "HRBL" with its reader
// thread, the interactive start's links (own argument, scheduler, channel),
// and the parts of the main frame's WM_COPYDATA handling that need no
// window (the channel text's form, the start address).
//
// Threads: GUI thread, except XQueueReaderThread (its own thread), which
// hands every channel text to the main window with a blocking WM_COPYDATA.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

class CMainFrame;
struct SiteInfo;

// dwData of the record a second interactive start sends with its own
// argument as the data (the first instance then acts on that argument).
inline constexpr win::ULONG_PTR kStartArgumentCopyData = 0x48424C41; // "ALBH"
// The longest channel text, its NUL included.
inline constexpr std::size_t kChannelTextMax = 598;

// True when data (cbData bytes) is a channel text of the queue's form:
// "hrbl", a decimal task id (signed 64-bit), a blank, a non-empty rest,
// NUL-terminated within the data and at most kChannelTextMax bytes with it.
bool IsQueueNoticeText(const void* data, std::size_t size);

// What a start argument asks for. An address has a scheme ("ftp://",
// "ftps://", "ftpes://") and goes through the address parser: user and
// password ("user:password@", the last '@' before the folder ends them),
// host, port, and a folder to start in. Without a user the logon is
// anonymous with the configured anonymous password; a user without a
// password is not used. Anything without a scheme is a local document.
struct StartTarget {
    enum Kind { kNothing, kQuit, kDocument, kAddress, kBadAddress };
    Kind kind = kNothing;
    std::string document; // kDocument: the path as given
    std::string host;     // the host; a suffix beginning with '/' names the start folder
    std::string address;  // the host alone
    int port = 0;
    int protocol = 0;
    std::string user;
    std::string password;
    bool anonymous = false;
    std::string display; // the address without the password
    std::string error;   // kBadAddress: the parser's reason
};
StartTarget ResolveStartArgument(const std::string& argument);
// The new account of an address: its parts, the FTP defaults, no proxy,
// passive by "FTP"/"Passive", no password kept.
void FillStartSite(const StartTarget& target, SiteInfo& site);
// "scheme://" at the start: letters first, then letters, digits, '+', '-', '.'.
bool HasAddressScheme(const std::string& argument);

// Step 7 of the start of a second interactive instance: finds the first
// instance's window (a second look after 5 s), hands it this start's
// argument, shows it and brings it to the front. Always FALSE (this
// instance ends).
win::BOOL HandOverToFirstInstance(const std::string& argument);
// Step 8: a running scheduler of older releases ("OrvaneScheduler") is
// sent "/Quit".
void QuitOlderScheduler();
// Steps 2-4 of the interactive start, after the first show.
void StartInstanceLinks(CMainFrame& frame);
// Closes the instance channel once its reader has ended (ExitInstance).
void CloseInstanceChannel();
// Makes the application object use the steps above.
void InstallInstanceLinks();

win::UINT XQueueReaderThread(void* parameter);
