// Copying, moving, renaming and deleting files and folders the way the
// shell's file operation does: a NUL-separated source list ended by an
// extra NUL, a target folder (or one target name per source with
// FOF_MULTIDESTFILES), the freedesktop trash for deletes with
// FOF_ALLOWUNDO, new names on collision with FOF_RENAMEONCOLLISION.
//
// Model: the operation runs on the calling thread (a worker thread of the
// file manager) and never shows anything itself. Its questions (overwrite,
// delete, a failure) and its progress go to the installed
// FileOperationQuestions, which asks on the user-interface thread. The
// first failure stops the operation: the item that failed is left as it
// was (a partial copy of it is removed, a source is never removed before
// its copy is complete), items already done stay done, items not reached
// are not touched. Symbolic links are copied as links, never followed.
//
// Threads: any thread; one operation per call, no shared state besides the
// installed questions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr UINT FO_MOVE = 1;
constexpr UINT FO_COPY = 2;
constexpr UINT FO_DELETE = 3;
constexpr UINT FO_RENAME = 4;

using FILEOP_FLAGS = WORD;
constexpr FILEOP_FLAGS FOF_MULTIDESTFILES = 0x0001;
constexpr FILEOP_FLAGS FOF_SILENT = 0x0004;            // no progress
constexpr FILEOP_FLAGS FOF_RENAMEONCOLLISION = 0x0008; // "name (2)" instead of asking
constexpr FILEOP_FLAGS FOF_NOCONFIRMATION = 0x0010;    // overwrite and delete without asking
constexpr FILEOP_FLAGS FOF_ALLOWUNDO = 0x0040;         // deletes go to the trash
constexpr FILEOP_FLAGS FOF_NOCONFIRMMKDIR = 0x0200;
constexpr FILEOP_FLAGS FOF_NOERRORUI = 0x0400; // failures are not shown

struct SHFILEOPSTRUCT {
    HWND hwnd = nullptr; // owner of the questions
    UINT wFunc = 0;
    const char* pFrom = nullptr; // NUL-separated, extra NUL at the end
    const char* pTo = nullptr;   // a folder, or NUL-separated names
    FILEOP_FLAGS fFlags = 0;
    BOOL fAnyOperationsAborted = FALSE; // out: the user cancelled or refused
    void* hNameMappings = nullptr;
    const char* lpszProgressTitle = nullptr;
};

// 0 when every item was done; otherwise an error number (errno, or
// ECANCELED for a cancel). fAnyOperationsAborted tells a cancel or a
// refused overwrite.
HRBL_BASE_API int SHFileOperation(SHFILEOPSTRUCT* operation);

// What one operation asks and reports. Called on the operation's thread;
// an implementation for windows hands each call to the user-interface
// thread and waits for the answer.
class HRBL_BASE_API FileOperationQuestions {
public:
    virtual ~FileOperationQuestions();
    // An item of the target exists: IDYES (6), kYesToAll (5), IDNO (7),
    // kNoToAll (11) or IDCANCEL (2).
    virtual int AskOverwrite(HWND owner, const std::string& target) = 0;
    // A delete without FOF_NOCONFIRMATION: TRUE to go on. count > 1 asks
    // for all the items at once (path is then the first).
    virtual BOOL AskDelete(HWND owner, const std::string& path, std::size_t count, BOOL toTrash) = 0;
    // The failure that stopped the operation, as a sentence.
    virtual void ReportFailure(HWND owner, const std::string& text) = 0;
    // Progress of the operation (FO_COPY, ...): work done of total (bytes,
    // and a share for each item, so many small files move the bar too), the
    // item now at work. FALSE cancels. Called often; keep it cheap.
    virtual BOOL Progress(HWND owner, UINT operation, std::uint64_t done, std::uint64_t total,
                          const std::string& item) = 0;
    // The operation has ended (after its last question or progress).
    virtual void Finished(HWND owner) = 0;

    static constexpr int kYesToAll = 5;
    static constexpr int kNoToAll = 11;
};

// The process-wide questions; the default refuses overwrites and deletes
// it would have to ask about and shows nothing. Setting null restores it.
// The caller keeps ownership.
HRBL_BASE_API void SetFileOperationQuestions(FileOperationQuestions* questions);
HRBL_BASE_API FileOperationQuestions& CurrentFileOperationQuestions();

// A NUL-separated list ended by an extra NUL, and back.
HRBL_BASE_API std::string MakeFileNameList(const std::vector<std::string>& names);
// The names of a list; reads at most size bytes (0: up to the double NUL).
HRBL_BASE_API std::vector<std::string> SplitFileNameList(const char* list, std::size_t size = 0);

// The free path a copy into the same folder takes: "name (2).ext",
// "name (3).ext", ... in that folder (a folder or a dot file keeps its
// whole name before the number).
HRBL_BASE_API std::string MakeCollisionName(const std::string& folder, const std::string& name);

} // namespace win
