// The walk word of a folder: its depth in the low 32 bits, the link mark
// above them.
#include "ftpengine/folderwalk.h"

#include <cstdint>

#include "ftpengine/pathtext.h"

namespace {

constexpr std::int64_t kDepthMask = 0xFFFFFFFF;
constexpr std::int64_t kLinkBit = std::int64_t{1} << 32;

// "/a/b/" and "/a/b" name the same folder.
std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == kRemotePathSeparator)
        path.pop_back();
    return path;
}

// The folder a path lies in; empty above the top.
std::string ParentOf(const std::string& path) {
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

void SetWalkedSubfolder(FolderEntry& sub, const FolderEntry& parent, bool link) {
    sub.Work8 = (WalkDepth(parent) + 1) | (link ? kLinkBit : 0);
}

void ClearWalkedLink(FolderEntry& folder) {
    folder.Work8 &= ~kLinkBit;
}

bool IsWalkAncestor(const std::string& asked, const std::string& root, const std::string& current) {
    const std::string here = WithoutTrailingSeparator(current);
    if (here.empty())
        return false;
    if (here == WithoutTrailingSeparator(root))
        return true;
    for (std::string above = ParentOf(WithoutTrailingSeparator(asked)); !above.empty(); above = ParentOf(above))
        if (above == here)
            return true;
    return false;
}
