// The installed downloader of remote items dropped on local folders.
#include "filemanager/ftpdropdownload.h"

namespace {
FtpDropDownloader g_downloader = nullptr;
}

void SetFtpDropDownloader(FtpDropDownloader downloader) {
    g_downloader = downloader;
}

bool DownloadFtpDrop(const FtpDropDownload& drop) {
    return g_downloader && g_downloader(drop);
}
