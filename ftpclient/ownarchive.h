// The program's own one-member archives (the account database and the
// queue file): reading the first member into memory, and replacing an
// archive only once its successor is complete.
//
// Threads: any, one call per archive at a time (the callers' mutexes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// True for an existing regular file of 0 bytes: it holds no archive.
bool IsFileEmpty(const std::string& path);

// Removes what it names when it goes.
struct ScopedPath {
    std::string path;
    bool folder = false;
    ~ScopedPath();
};

// A file or folder synced to the disk (open flags as for open(2)).
bool SyncPath(const std::string& path, int flags);

enum class ArchiveRead { Ok, WrongPassword, NoArchive, Failed };

// The first member, protected with the password; members above maxSize
// count as damaged. NoArchive: missing, no ZIP, or no memory for it.
ArchiveRead ReadArchiveMember(const std::string& path, const std::string& password, std::uint32_t maxSize,
                              std::vector<std::uint8_t>& member);

// zip makes the new archive at the path it is given (a private folder
// beside `path`) and answers the library's result; the archive is then made
// owner-only, synced and renamed over `path`. False, with the old file as it
// was, when any step fails.
bool ReplaceArchive(const std::string& path, const std::function<int(const std::string& archive)>& zip);
