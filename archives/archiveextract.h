// Extraction of the members an archive view lists, one, the selected one or
// all, into the private extraction root (mode 0) or its folder for the
// archive (mode 1, "<root>/Harborline/<archive file name>"). The routines
// dispatch on the format code the view was made from, never on the last
// listing of the process, so two open archives never mix; ZIP members go to
// the ZIP library (function 8) with the password prompt for encrypted ones.
// After a success g_archiveState.targetPath names the file the extraction
// created; a member that was not written is a failure.
//
// Threads: GUI thread only (the prompt and the messages are modal).
#pragma once

#include <string>

#include "archives/ziplib.h"
#include "platform/base/types.h"

namespace win {
class CListCtrl;
}

// The archive a view shows: what it was listed as, and its records.
struct ArchiveSource {
    int format = 0;             // archiveType of its listing
    std::string path;
    const ArchiveEntry* entries = nullptr;
    int count = 0;
};

// list: the view's list; item: a list index whose item data is the
// member's position in entries. 1 on success.
int ExtractArchiveEntry(win::CListCtrl& list, const ArchiveSource& source, int item, int mode);
// The single selected item; 0 when the list is empty or the selection is
// not exactly one item.
int ExtractSelectedArchiveEntry(win::CListCtrl& list, const ArchiveSource& source, int mode);
// The selected item first, then every other; later failures do not stop
// the walk. targetPath is the first member's path again at the end.
int ExtractWholeArchive(win::CListCtrl& list, const ArchiveSource& source, int mode);

// The decryption prompt (template 975 "Enter Password") for the member
// named in g_archiveState.targetPath: TRUE with the code in targetPath (at
// most 64 characters, one blank for an empty box), FALSE (targetPath
// empty) for Cancel.
win::BOOL RunArchivePasswordPrompt(win::HWND owner);
