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

// dwData of the record a second interactive start sends with its own
// argument as the data (the first instance then acts on that argument).
inline constexpr win::ULONG_PTR kStartArgumentCopyData = 0x48424C41; // "ALBH"
// The longest channel text, its NUL included.
inline constexpr std::size_t kChannelTextMax = 598;

// True when data (cbData bytes) is a channel text of the queue's form:
// "hrbl", a decimal task id (signed 64-bit), a blank, a non-empty rest,
// NUL-terminated within the data and at most kChannelTextMax bytes with it.
bool IsQueueNoticeText(const void* data, std::size_t size);

// An "ftp://" start address taken apart. The user part ends at the last
// '@' before the host (passwords may hold '@'); then the first ':' splits
// user and password. Without "ftp://" the whole text is the address.
struct StartAddress {
    std::string host; // a suffix beginning with '/' names the start folder
    std::string user;
    std::string password;
    bool hasPassword = false;
    std::string display; // the address without the password
};
StartAddress ParseStartAddress(const std::string& argument);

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
