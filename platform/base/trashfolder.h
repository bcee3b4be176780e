// The Recycle Bin's contents: the freedesktop trash of the user
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash), read from its info
// files. An entry is shown only when its info file parses and its file is
// there; nothing here writes to the trash.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"

namespace win {

struct TrashEntry {
    std::string key;          // the name in files/ (and of info/<key>.trashinfo)
    std::string filesPath;    // the trashed file or folder itself
    std::string originalPath; // where it was, decoded
    std::string deletionDate; // as written: YYYY-MM-DDThh:mm:ss
};

HRBL_BASE_API std::string UserTrashFolder();
// Path and DeletionDate of a "[Trash Info]" group; FALSE when either is
// missing or the path does not decode to an absolute path.
HRBL_BASE_API bool ParseTrashInfo(const std::string& text, std::string& originalPath, std::string& deletionDate);
// The entries of a trash folder, in the order of their info files' names.
HRBL_BASE_API std::vector<TrashEntry> ReadTrashEntries(const std::string& trashFolder);

} // namespace win
