// Where a remote file goes that the user opens from the remote list: a
// private per-user folder, 0700, under the runtime folder ($XDG_RUNTIME_DIR)
// or, without one, under the user's cache folder; never a folder of a
// predictable name in the shared temporary folder. Every level below the
// base is made and opened without following links, and each must be a
// folder of ours; a remote name is one level only when IsSafeRemoteName
// passes it.
//
// Threads: any; the functions keep no state.
#pragma once

#include <string>

// The private base folder ("<runtime or cache>/harborline/open"), made when
// missing; empty when it cannot be had safely.
std::string OpenDownloadBase();

struct OpenDownloadTarget {
    std::string folder; // base plus the remote folder's levels
    std::string path;   // folder plus the file's name
};

// Makes the levels of remoteFolder ("/"-separated) below the base and
// removes a file left at the target by an earlier open (a file only, never
// a folder, and only inside the base). False, with nothing made or
// removed outside the base, when a level or the name is not a safe name
// or the composed path would leave the base.
bool PrepareOpenDownload(const std::string& remoteFolder, const std::string& name, OpenDownloadTarget& target);

// True when path lies strictly inside folder, by whole components and
// without "." or ".." levels.
bool IsPathInsideFolder(const std::string& folder, const std::string& path);
