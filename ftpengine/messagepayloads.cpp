// The shared payload freers of the engine's messages.
#include "ftpengine/messagepayloads.h"

#include <cstdlib>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/ftprecords.h"

namespace payloads {

// Both parameters must hold malloc-family pointers, since memory from new[] may not go to free; a
// null in either is harmless.
void FreeTwoTexts(win::WPARAM wParam, win::LPARAM lParam) {
    std::free(reinterpret_cast<char*>(wParam));
    std::free(reinterpret_cast<char*>(lParam));
}

void FreeWParamText(win::WPARAM wParam, win::LPARAM) {
    std::free(reinterpret_cast<char*>(wParam));
}

void FreeLParamText(win::WPARAM, win::LPARAM lParam) {
    std::free(reinterpret_cast<char*>(lParam));
}

void FreeListing(win::WPARAM wParam, win::LPARAM lParam) {
    FreeFileList(reinterpret_cast<FileEntry*>(wParam));
    delete reinterpret_cast<ListingRecord*>(lParam);
}

// wParam is ignored, so anything a sender put there is not released here.
void FreeFilesChanged(win::WPARAM, win::LPARAM lParam) {
    FreeFolderList(reinterpret_cast<FolderEntry*>(lParam));
}

void FreeQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
    auto* update = reinterpret_cast<QueueStatusUpdate*>(lParam);
    // This runs before the delete because the folder pointers are read out of update; the null
    // test guards that read, while delete accepts null itself.
    if (update && wParam == kQueueAddFolders)
        FreeHandedFolders(update->ParentFolder, update->NewFolders); // the queue would have taken them
    delete update;
}

// The full class definition must be visible here, or delete could not run its destructor.
void FreeRequest(win::WPARAM, win::LPARAM lParam) {
    delete reinterpret_cast<CAsyncRequestData*>(lParam);
}

} // namespace payloads
