// Path helpers beside those of services.h and core/localpath.h, and the
// plain most-recent-first list the browser bars keep. '/' is the separator
// of local paths; paths are UTF-8 of any length.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

// Adds '/' to a path that is not empty and does not end with one; the new length.
std::size_t EnsureTrailingSlash(std::string& path);
// TRUE when a removable or optical volume holding the path can be read; any
// other volume counts as ready.
win::BOOL IsDriveReady(const std::string& path);
// Creates one folder, also where the path is longer than the system takes
// in one call (the levels are walked without following links).
win::BOOL CreateDirectoryLong(const std::string& path);
// An absolute path below the root, no doubled '/', none of * ? " < > |.
win::BOOL IsValidFolderPath(const std::string& path);
// Same pointer, or item by item the same items: of our own items the kind
// and texts (a folder's times change whenever something inside it does),
// of foreign ones the bytes. FALSE when either is null.
win::BOOL IsEqualItemIDList(win::LPCITEMIDLIST a, win::LPCITEMIDLIST b);
std::string LoadResString(win::UINT id);
// Release callback of heap blocks; always 0.
int FreeMemoryBlock(void* block);
// The whole size of an open file; 0 when it cannot be read.
win::ULONGLONG GetFileSize64(int fd);

// A fixed number of texts, the newest first (the address boxes' history).
class CBFFileList {
public:
    explicit CBFFileList(int size);
    virtual ~CBFFileList();

    // Empties entry index, moves the later ones up, empties the last.
    virtual void Remove(int index);
    // Moves every entry down (the last is lost) and puts the text first.
    virtual void AddToFront(const std::string& text);

    int GetSize() const { return int(m_entries.size()); }
    const std::string& operator[](int index) const { return m_entries.at(std::size_t(index)); }
    win::DWORD m_current = 0;

protected:
    std::vector<std::string> m_entries;
};
