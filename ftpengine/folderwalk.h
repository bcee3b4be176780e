// The bounds of a job's walk down a folder tree: how deep a folder lies
// below the job's root, whether it was listed as a symbolic link, whether a
// link on the target side leads to it (a mirror then deletes nothing there),
// whether the server folder a change led to is one the walk came through,
// and which local folder a local walk has already come through.
//
// Model: plain functions over a FolderEntry's walk word (Work8), which
// travels with the folder when the queue takes it over and hands it back,
// and over a FileEntry's Work8 while a mirror step hands a compared entry
// to the split that makes its subfolder. Pure but for the file system
// reads of LocalWalkAncestor; safe on any thread.
#pragma once

#include <string>

#include "ftpengine/ftprecords.h"

// Folders deeper below the job's root than this are not walked: a server
// whose folders contain themselves would otherwise be walked without end.
inline constexpr int kMaxWalkDepth = 64;

// 0 for the job's own folders, 1 for their subfolders, and so on.
int WalkDepth(const FolderEntry& folder);
// True for a subfolder made from a symbolic link of its parent's listing.
bool IsWalkedLink(const FolderEntry& folder);
// True for a folder whose target a link on the target side leads to, or
// one below such a folder.
bool IsBelowTargetLink(const FolderEntry& folder);
// Marks sub as a subfolder of parent made from a listed entry; entry marks
// (MarkTargetLink) carry over, and the target-link mark of parent as well.
void SetWalkedSubfolder(FolderEntry& sub, const FolderEntry& parent, const FileEntry& entry);
void ClearWalkedLink(FolderEntry& folder);

// A source folder whose namesake on the target side is a symbolic link.
void MarkTargetLink(FileEntry& entry);
bool IsTargetLink(const FileEntry& entry);

// A listed link is removed as a link (DELE or unlink), never walked: what
// it leads to lies outside the folder the user asked to empty.
void DeleteLinksAsFiles(FileEntry* list);

// True when current, the server's folder after changing into asked, is the
// folder asked lies in or one above it, or the job's root: walking it again
// would repeat the walk.
bool IsWalkAncestor(const std::string& asked, const std::string& root, const std::string& current);

// The folder of the local walk from root down to folder (root, the folders
// between, folder itself) that is the same folder as candidate (device and
// inode, links followed); empty when there is none or candidate cannot be
// read. A walk into it would go round a link loop.
std::string LocalWalkAncestor(const std::string& root, const std::string& folder, const std::string& candidate);
