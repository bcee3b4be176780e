// The walk word of a folder: its depth in the low 32 bits, the link marks
// above them. An entry's word holds only the target-link mark.
#include "ftpengine/folderwalk.h"

#include <cstdint>
#include <sys/stat.h>
#include <vector>

#include "ftpengine/pathtext.h"

namespace {

// These helpers keep a tree walk finite and stop it from following links out of place.
// SetWalkedSubfolder builds each subfolder's word from its parent's, and the small readers take it
// apart again. The two ancestor checks catch loops that depth alone would notice late: one
// compares server paths as text, the other compares local folders by identity.
constexpr std::int64_t kDepthMask = 0xFFFFFFFF;
constexpr std::int64_t kLinkBit = std::int64_t{1} << 32;
constexpr std::int64_t kTargetLinkBit = std::int64_t{1} << 33;
constexpr std::int32_t kEntryTargetLinkBit = 1;

// "/a/b/" and "/a/b" name the same folder.
std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == kRemotePathSeparator)
        path.pop_back();
    return path;
}

// The folder a path lies in; empty above the top.
std::string ParentOf(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and "/" gives empty, which ends the loop in
    // IsWalkAncestor.
    const std::size_t last = path.rfind(kRemotePathSeparator);
    if (last == std::string::npos || path.size() == 1)
        return std::string();
    return last == 0 ? std::string(1, kRemotePathSeparator) : path.substr(0, last);
}

} // namespace

int WalkDepth(const FolderEntry& folder) {
    return static_cast<int>(folder.Work8 & kDepthMask);
}

bool IsWalkedLink(const FolderEntry& folder) {
    return (folder.Work8 & kLinkBit) != 0;
}

bool IsBelowTargetLink(const FolderEntry& folder) {
    return (folder.Work8 & kTargetLinkBit) != 0;
}

void SetWalkedSubfolder(FolderEntry& sub, const FolderEntry& parent, const FileEntry& entry) {
    // The old word is replaced whole. The link mark comes from the entry alone, while the
    // target-link mark is also inherited: a link below a depth 2 parent gets depth 3 plus bit 32.
    sub.Work8 = (WalkDepth(parent) + 1) | (entry.IsLink ? kLinkBit : 0) |
                (IsTargetLink(entry) || IsBelowTargetLink(parent) ? kTargetLinkBit : 0);
}

void ClearWalkedLink(FolderEntry& folder) {
    // Depth and the target-link mark stay.
    folder.Work8 &= ~kLinkBit;
}

void MarkTargetLink(FileEntry& entry) {
    entry.Work8 |= kEntryTargetLinkBit;
}

bool IsTargetLink(const FileEntry& entry) {
    return (entry.Work8 & kEntryTargetLinkBit) != 0;
}

void DeleteLinksAsFiles(FileEntry* list) {
    for (FileEntry* entry = list; entry; entry = entry->Next)
        if (entry->IsLink)
            entry->IsFolder = 0;
}

bool IsWalkAncestor(const std::string& asked, const std::string& root, const std::string& current) {
    const std::string here = WithoutTrailingSeparator(current);
    if (here.empty())
        return false;
    if (here == WithoutTrailingSeparator(root))
        return true;
    // Starts at the parent, so arriving at asked itself is no match: "/a/b/c" tests "/a/b", "/a"
    // and "/".
    for (std::string above = ParentOf(WithoutTrailingSeparator(asked)); !above.empty(); above = ParentOf(above))
        if (above == here)
            return true;
    return false;
}

std::string LocalWalkAncestor(const std::string& root, const std::string& folder, const std::string& candidate) {
    struct stat target {};
    if (::stat(candidate.c_str(), &target) != 0)
        return std::string();
    std::vector<std::string> chain{root};
    const std::string top = WithoutTrailingSeparator(root);
    // The closing separator keeps "/a/bc" from passing as a folder below "/a/b".
    const std::string prefix = top == std::string(1, kLocalPathSeparator) ? top : top + kLocalPathSeparator;
    if (folder.compare(0, prefix.size(), prefix) == 0) {
        // With root "/a" and folder "/a/b/c" this adds "/a/b"; the folder itself follows after the
        // loop.
        for (std::size_t end = folder.find(kLocalPathSeparator, prefix.size()); end != std::string::npos;
             end = folder.find(kLocalPathSeparator, end + 1))
            chain.push_back(folder.substr(0, end));
        chain.push_back(folder);
    } else if (WithoutTrailingSeparator(folder) != top) {
        chain.push_back(folder);
    }
    for (const std::string& each : chain) {
        struct stat info {};
        // Inode numbers are unique only within one device, so both must match. A folder that
        // cannot be read is skipped.
        if (::stat(each.c_str(), &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino)
            return each;
    }
    return std::string();
}
