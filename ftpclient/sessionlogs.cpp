// The transfer-log tab following the program log, and the schedule logs.
#include "ftpclient/sessionlogs.h"

#include <sys/stat.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QTreeWidget>

#include "core/appfolders.h"
#include "filemanager/services.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

namespace {

bool FileSize(const std::string& path, std::uint64_t& size) {
    struct stat info {};
    // A directory or other non-regular file counts as missing, and size keeps its old value on
    // failure.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

} // namespace

CTransferLogFollower::~CTransferLogFollower() {
    StopWatching();
}

void CTransferLogFollower::AppendFrom(const std::string& path, std::uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    // The offset is the size known before the growth, so only the bytes added since then are read;
    // Load passes 0 for the whole file.
    in.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so the CR of a CRLF ending is still on the line and would end up
        // in the list item.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (m_pList)
            m_pList->addTopLevelItem(new QTreeWidgetItem({QString::fromLocal8Bit(line.c_str())}));
    }
    if (m_pList && m_pList->topLevelItemCount() > 0)
        m_pList->scrollToItem(m_pList->topLevelItem(m_pList->topLevelItemCount() - 1));
}

void CTransferLogFollower::Load(const std::string& path) {
    std::uint64_t size = 0;
    if (path.empty() || !FileSize(path, size))
        return;
    m_path = path;
    if (std::ifstream(path, std::ios::binary)) {
        m_size = size;
        AppendFrom(path, 0);
    }
    AddFile(path.c_str());
    if (m_follow)
        StartWatching();
}

void CTransferLogFollower::ClearAll(const std::string& path) {
    if (path.empty())
        return;
    StopWatching();
    std::remove(path.c_str());
    if (m_pList)
        m_pList->clear();
    m_size = 0;
    if (m_follow)
        StartWatching();
}

void CTransferLogFollower::OnFileEvent(win::DWORD flags, const char* path) {
    // A known size of 0, as ClearAll leaves it, drops every report until Load has read a file that
    // is not empty.
    if (m_path.empty() || !path || ::strcasecmp(m_path.c_str(), path) != 0 || m_size == 0)
        return;
    if (flags & (1 | kFileEventSize | kFileEventNewer)) {
        std::uint64_t size = 0;
        if (!FileSize(m_path, size))
            return;
        const std::uint64_t old = m_size;
        m_size = size;
        // With 500 bytes known, growth to 620 appends from byte 500, while a size of 500 or 300
        // clears the list and loads the file anew.
        if (size <= old) {
            if (m_pList)
                m_pList->clear();
            StopWatching();
            RemoveFile(m_path.c_str());
            // Load assigns m_path from its reference parameter, so it is given a separate copy.
            const std::string again = m_path;
            Load(again);
            return;
        }
        AppendFrom(m_path, old);
        return;
    }
    // Reached only when none of the bits tested above is set, since that branch returns in every
    // case.
    if (flags & kFileEventGone) {
        StopWatching();
        RemoveFile(m_path.c_str());
        if (m_follow)
            StartWatching();
        if (m_pList)
            m_pList->clear();
    }
}

bool ReadScheduleLog(const std::string& path, const char* mutexName, std::string& text) {
    // The hold lasts until the function returns, so the whole read happens under the mutex.
    ScheduleLockHold hold(mutexName);
    if (!hold.Held())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !text.empty();
}

bool DeleteScheduleLog(const std::string& path, const char* mutexName) {
    ScheduleLockHold hold(mutexName);
    if (!hold.Held())
        return false;
    return std::remove(path.c_str()) == 0;
}

bool CopyFileOverwrite(const std::string& source, const std::string& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A missing target only sets error here, and copy_file then overwrites that value; add keeps
    // the permission bits the target already has.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
    return fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
}
