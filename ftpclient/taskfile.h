// Task files of quiet runs: the INI files that the scheduler and the shell
// extension hand to a quiet instance with "/Q". One names an account of the
// accounts tree ("Site Info"/"Fullname") and either a queue task
// ("Queue"/"ID") or numbered transfer sections; another carries the site
// itself as keys, with its transfers or one mirror folder. The readers turn
// the file into the quiet job: g_pJobSite, g_pJobCommand, g_strJobName,
// g_bShellUploadJob (core/app.h) and g_bJobNoQueue.
//
// Model: the file is outside input. Paths it names stay remote paths or
// local folders the engine checks; names joined onto a target are single
// components; a user name that could lead out of the user's registry key
// is refused; passwords are read, never logged. User-interface thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

struct SiteInfo;
struct FolderEntry;
class CIniFile;
class RERUTreeView;

// 1 when the task file itself carries the job (no "Queue" section, or a
// site built from keys); 0 for a queue task.
extern int g_bJobNoQueue;

// Prepares the quiet job from the task file; the job's site (also in
// g_pJobSite) or nullptr, with the job globals cleared. tree: the accounts
// tree that an account named by its full name is looked up in; its start-up
// command loads the account database first.
SiteInfo* ReadTaskFile(const std::string& path, RERUTreeView* tree);
// The numbered sections "1", "2", ... as a chain of folder entries (the
// caller owns it); nullptr without section "1" or when every section was
// refused by the site's rights (each refusal is logged).
FolderEntry* ReadTaskTransfers(const CIniFile& ini, const SiteInfo& site);
// "User"/"Name" into name when the file loads and the value is a usable
// user name; otherwise name stays.
void ReadTaskUserName(const CIniFile& ini, std::string& name);
// TRUE when the loaded task file's job is ready to run: a job the file
// itself carries (g_bJobNoQueue). A queue task would run from the transfer
// queue, which cannot load or start one here: FALSE.
win::BOOL RunQueueTaskFile(const CIniFile& ini);
// Adds "Site Info"/"Fullname" = the site's full name.
void WriteTaskSiteName(CIniFile& ini, const SiteInfo& site);
// A renamed account: the task file's "Site Info"/"Fullname" that names the
// old full name takes the new one (every other line as it was). FALSE when
// the file names another account or cannot be read or written.
win::BOOL RenameTaskSite(const std::string& path, const std::string& oldFullName, const std::string& newFullName);
// A task-file path in the schedule folder that no file has yet.
std::string MakeTaskFileName();
// "hrbl(yyyy-mm-dd_hh-mm-ss)" of the local time.
std::string MakeDefaultTaskName();

// Most bytes of a user name (the fixed buffer's 260 with its terminator).
inline constexpr std::size_t kTaskUserNameMax = 259;
