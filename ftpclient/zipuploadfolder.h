// Where zip and upload builds its archive: a new folder of its own (0700,
// a random name) below the private per-user base of the opened remote
// files, never next to the user's files or in the shared temporary folder.
// The folder goes again once the archive's upload has ended, whatever its
// result: when the queue holds no unfinished task of that file any more,
// and at the latest when the program ends.
//
// Threads: GUI thread only.
#pragma once

#include <string>

// A new private folder; empty when none can be had safely.
std::string MakeZipUploadFolder();
// Removes the folder with everything in it (links are removed, never
// followed); only a folder that MakeZipUploadFolder made.
void RemoveZipUploadFolder(const std::string& folder);
// Removes folder once no unfinished queue task names archive.
void RemoveWhenUploaded(const std::string& folder, const std::string& archive);
