// Moving files and folders to the freedesktop trash, as the desktop's own
// tools do: the home trash ($XDG_DATA_HOME/Trash) for items on its volume,
// else the volume's "$topdir/.Trash/$uid" (a shared, sticky .Trash that is
// no link) or "$topdir/.Trash-$uid". The info file
// (info/<name>.trashinfo, "[Trash Info]", the Path percent-encoded, in a
// volume trash relative to the volume, and the local DeletionDate) is made
// first and exclusively, which reserves the name; then the item is renamed
// into files/<name>. Names that are taken get ".2", ".3", ... before their
// first dot. Nothing is copied: an item the trash of its volume cannot take
// is not trashed.
//
// Threads: any.
#pragma once

#include <string>

#include "platform/base/export.h"

namespace win {

// true when the item is in the trash; else false with errno set (and the
// item where it was).
HRBL_BASE_API bool MoveToTrash(const std::string& path);
// Whether the path is an item of a trash's files/ folder (deleting it to
// the trash deletes it for good, with its info file).
HRBL_BASE_API bool IsTrashedItemPath(const std::string& path, std::string* infoFile = nullptr);
// Percent-encoding of a trash info Path: letters, digits, "-._~" and '/'
// stay, every other byte becomes %XX.
HRBL_BASE_API std::string EscapeTrashPath(const std::string& path);

} // namespace win
