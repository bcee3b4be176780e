// What WM_FTP_OPEN_DOWNLOADED carries: a file an engine thread downloaded
// for opening, posted to the main window, which opens it by its type. The
// receiver owns the record and its texts.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/base/types.h"

struct FetchedFileInfo {
    char* LocalFile = nullptr;  // malloc'ed
    char* RemotePath = nullptr; // malloc'ed
    std::uint16_t OpenKind = 0;
    std::uint16_t FileTypeCode = 0;
    win::HTREEITEM AccountItem = nullptr;
};

inline void FreeFetchedFileInfo(FetchedFileInfo* info) {
    if (!info)
        return;
    std::free(info->LocalFile);
    std::free(info->RemotePath);
    delete info;
}
