// Per-user folders of Harborline under the XDG base directories, each
// overridable by environment, created 0700 on first use.
#pragma once

#include <string>

#include "platform/base/export.h"

namespace win {

// $HRBL_CONFIG_DIR, else $XDG_CONFIG_HOME/harborline, else ~/.config/harborline.
HRBL_BASE_API std::string ConfigFolder();
// $HRBL_DATA_DIR, else $XDG_DATA_HOME/harborline, else ~/.local/share/harborline.
HRBL_BASE_API std::string DataFolder();
// $HRBL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/harborline, else a checked
// per-user folder under the temporary folder.
HRBL_BASE_API std::string RuntimeFolder();
// A 0700 folder of ours, owned by us, under the runtime folder (made when
// missing, its mode mended); empty when it cannot be had safely.
HRBL_BASE_API std::string PrivateRuntimeFolder(const std::string& name);
// Private 0700 folder for temporary files.
HRBL_BASE_API std::string TempFolder();
// The user's documents folder (XDG_DOCUMENTS_DIR or ~/Documents); empty when
// none can be found.
HRBL_BASE_API std::string DocumentsFolder();
// Folder of the running program file, with a trailing '/'.
HRBL_BASE_API std::string ModuleFolder();
// Full path of the running program file.
HRBL_BASE_API std::string ModulePath();
// <prefix>/share/harborline: read-only files that ship with the program.
HRBL_BASE_API std::string SharedDataFolder();

// A temporary file name "<folder>/<prefix up to 3 characters><unique>.TMP"
// (prefix "tmp" when null). Unique 0: the file is made by mkstemp, mode
// 0600, and a nonzero number returned; otherwise the name holds the low 16
// bits of unique in hex and no file is made. A null or empty folder means
// TempFolder(), never the shared temporary folder. out holds 260 bytes;
// 0 on failure (last error set).
HRBL_BASE_API unsigned GetTempFileNameA(const char* folder, const char* prefix, unsigned unique, char* out);

// mkdir -p with mode 0700 for the levels it creates. True when the folder exists afterwards.
HRBL_BASE_API bool CreateFolderPath(const std::string& path, unsigned mode = 0700);

// Replaces a file atomically: temporary file in the same folder, write, fsync,
// rename over the target, fsync the folder. False (errno set) on failure,
// leaving the old file as it was.
HRBL_BASE_API bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size,
                                   unsigned mode = 0600);

} // namespace win
