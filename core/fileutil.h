// Drive and file utilities of the application core: volume kinds, drive
// readiness with its retry question, existence and size queries, deleting
// (also to the trash) and renaming the way the shell does it, and free names
// for copies.
//
// Drives: a path's "drive" is the volume (mount) that holds it, found from
// the device of the nearest existing folder; removable and optical drives are
// told apart through the block device in sysfs. The Recycle Bin is the
// freedesktop trash ($XDG_DATA_HOME/Trash, or $topdir/.Trash-$uid for a file
// on another volume). Shell change notices need no call here: the file
// manager watches folders itself.
//
// Threads: everything may run on any thread except CheckDriveReady, which may
// ask the user and belongs to the user-interface thread. MakeUniqueFileName
// returns a per-thread buffer, overwritten by that thread's next call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

struct VolumeInfo {
    enum Kind { Fixed, Removable, CdRom };
    std::string root; // mount point of the volume ("/" for the root file system)
    Kind kind = Fixed;
};

// The volume that holds the path (or its nearest existing folder).
VolumeInfo GetPathVolume(const std::string& path);

// TRUE for an absolute path on a removable drive (optical drives are not
// removable drives).
win::BOOL IsRemovableDrivePath(const std::string& path);
// TRUE when the path exists and is a folder.
win::BOOL IsDirectoryPath(const std::string& path);
// TRUE when the volume of the path can be read, or is neither removable nor
// optical. Otherwise asks "Retry/Cancel" (string 686); after a Cancel the
// same drive only beeps until it is read or another drive is checked.
win::BOOL CheckDriveReady(const std::string& path);
// TRUE when the path is not empty and a file (not a folder) there opens for
// reading.
win::BOOL FileExists(const std::string& path);
// Low 32 bits of the size of the first match of the path (its name part may
// hold '*' and '?'); 0 when nothing matches or the match is a folder.
win::DWORD GetFileSizeLow(const std::string& path);
// 0 nothing there, 2 a folder, 1 a file with its size (low 32 bits,
// respectively all 64).
int QueryPathSize32(const std::string& path, win::DWORD* size);
int QueryPathSize64(const std::string& path, win::ULONGLONG* size);
// Removes a file whatever its permission bits: 0 done, -1 not.
int ForceDeleteFile(const std::string& path);
// Deletes files or folders (with their contents) without questions; to the
// trash when asked. 1 when every path was deleted, 0 otherwise.
int DeleteFileShell(const std::string& path, win::BOOL toRecycleBin);
int DeleteFileShell(const std::vector<std::string>& paths, win::BOOL toRecycleBin);
// Renames or moves a file or folder (also to another volume); an existing
// target is never replaced. 1 done, 0 failed or a name empty. (-1, aborted by
// the user, cannot occur: nothing asks.)
int RenameFileShell(const std::string& from, const std::string& to);
// The path itself when nothing (not even a dangling link) is there, else the
// first free name from the pattern, "%f" the title and "%n" the copy number
// from 2 on; a pattern without exactly one of each means "%f (%n)".
const char* MakeUniqueFileName(const std::string& path, const std::string& pattern);

namespace fileutil_testing {
// Stand-ins for what only real hardware shows (an empty removable drive) and
// for the beep; unset members use the real thing.
struct DriveHooks {
    std::function<VolumeInfo(const std::string& path)> volume;
    std::function<bool(const std::string& root)> probe;
    std::function<void()> beep;
};
void SetDriveHooks(DriveHooks hooks);
// Forgets the remembered drive and its "cancelled" flag.
void ForgetDrive();
} // namespace fileutil_testing
