// What the engine's messages carry, freed: the message-map freers that the
// engine thread, the main window and the test stand-in share, so that every
// receiver frees a message's payload the same way (shared/ftpmessages.h
// says who owns what).
#pragma once

#include "platform/base/types.h"

namespace payloads {

// Heap texts (strdup) in the parameters.
void FreeTwoTexts(win::WPARAM wParam, win::LPARAM lParam);
void FreeWParamText(win::WPARAM wParam, win::LPARAM lParam);
void FreeLParamText(win::WPARAM wParam, win::LPARAM lParam);
// WM_FTP_LISTING: the FileEntry list and the ListingRecord.
void FreeListing(win::WPARAM wParam, win::LPARAM lParam);
// WM_FTP_FILES_CHANGED: the FolderEntry list given up in lParam.
void FreeFilesChanged(win::WPARAM wParam, win::LPARAM lParam);
// WM_FTP_QUEUE_UPDATE: the update, and the folders it hands to the queue.
void FreeQueueUpdate(win::WPARAM wParam, win::LPARAM lParam);
// WM_FTP_ASYNC_REQUEST and WM_FTP_REQUEST_ANSWER: the request in lParam.
void FreeRequest(win::WPARAM wParam, win::LPARAM lParam);

} // namespace payloads
