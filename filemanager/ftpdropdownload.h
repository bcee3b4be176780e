// How remote items dropped on a local folder reach the FTP client: the
// client installs a downloader (the local views cannot link it), the
// folder tree calls it with the dragged source and the folder.
//
// Threads: user-interface thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

struct FtpDropDownload {
    bool treeDrag = false;      // the accounts tree's item, else the remote list's window
    win::LONG_PTR source = 0;   // the value the drag's block names
    std::string localFolder;    // the folder dropped on
    bool queue = false;         // "&Add to Download Queue": queued, no connection test
};

// True when a download (or queued one) was started.
using FtpDropDownloader = bool (*)(const FtpDropDownload& drop);
void SetFtpDropDownloader(FtpDropDownloader downloader);
// False when no downloader is installed or it started nothing.
bool DownloadFtpDrop(const FtpDropDownload& drop);
