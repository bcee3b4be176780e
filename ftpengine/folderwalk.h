// The bounds of a job's walk down a remote folder tree: how deep a folder
// lies below the job's root, whether it was listed as a symbolic link, and
// whether the server folder a change led to is one the walk came through.
//
// Model: plain functions over a FolderEntry's walk word (Work8), which
// travels with the folder when the queue takes it over and hands it back.
// Pure, safe on any thread.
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
// Marks sub as a subfolder of parent made from a listed entry.
void SetWalkedSubfolder(FolderEntry& sub, const FolderEntry& parent, bool link);
void ClearWalkedLink(FolderEntry& folder);

// True when current, the server's folder after changing into asked, is the
// folder asked lies in or one above it, or the job's root: walking it again
// would repeat the walk.
bool IsWalkAncestor(const std::string& asked, const std::string& root, const std::string& current);
