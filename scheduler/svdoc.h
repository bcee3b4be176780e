// CSvDoc: the scheduler's document, the scripts of one schedule file in
// order, and the one routine through which every scheduler process reads
// and writes a schedule file: AccessScheduleFile, under the named mutex
// "HRBLScheduleFile", taken and released inside each call.
//
// Model: runs on the user-interface thread. The document owns its scripts
// and its file watcher; a scheduler started on its own (-s, -v) watches the
// file it opened and reloads when another process rewrites it. Its own
// writes re-record the file's time and size while the mutex is still held,
// so only others' writes are reported. The views of the schedule (tree,
// task list) and the engine come to it through the virtual hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "scheduler/schedulewatcher.h"
#include "scheduler/svscript.h"

inline constexpr int SCHEDULE_FILE_LOAD = 0;
inline constexpr int SCHEDULE_FILE_SAVE = 1;
inline constexpr int SCHEDULE_FILE_LAST_RUN = 2;

// The schedule file's versions that load; saves write the second.
inline constexpr const char* kScheduleVersionOld = "2000";
inline constexpr const char* kScheduleVersion = "3500";

class CSvDoc {
public:
    CSvDoc();
    virtual ~CSvDoc();
    CSvDoc(const CSvDoc&) = delete;
    CSvDoc& operator=(const CSvDoc&) = delete;

    // 1 done, 0 failed: no mutex, a failed wait, a missing or unreadable
    // file or another version (load), a write that failed (save, last run).
    // whileHeld runs inside the lock once the operation is over (the
    // watcher re-records the file there).
    int AccessScheduleFile(const std::string& path, int mode, int scriptIndex = 0, std::uint32_t time = 0,
                           const std::function<void()>& whileHeld = {});

    win::BOOL LoadScripts(const std::string& path);
    win::BOOL OnOpenDocument(const std::string& path);
    win::BOOL OnSaveDocument(const std::string& path);
    win::BOOL SaveSchedule();
    int UpdateLastRun(int scriptIndex, std::uint32_t time);
    win::BOOL OnNewDocument();
    void OnCloseDocument();
    // The main window's handler of WM_SCHEDULE_FILE_CHANGED (the path is
    // the message's copy, taken over and freed here).
    void OnScheduleFileChanged(win::WPARAM flags, win::LPARAM path);
    // Where the watcher reports; set before the first open.
    void SetNotifyWindow(win::HWND window) { m_fileEvent.SetScheduleWindow(window); }

    // The list; positions are 0-based.
    int GetScriptCount() const { return static_cast<int>(m_scripts.size()); }
    CSvScript* GetScript(int position) const;
    CSvScript* FindScript(const std::string& creator, const std::string& description) const;
    int FindScriptIndex(const std::string& creator, const std::string& description) const;
    void InsertScript(std::unique_ptr<CSvScript> script, int position = -1);
    void DeleteScript(int position);
    void DeleteAllScripts();
    void SelectScript(int position);
    int GetSelectedScript() const { return m_nSelected; }

    const std::string& GetPathName() const { return m_strPathName; }
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true) { m_bModified = modified; }
    bool SavedOnce() const { return m_bSavedOnce; }
    // What the last load skipped or cut, as logged.
    const std::vector<std::string>& LoadNotes() const { return m_loadNotes; }
    const CScheduleFileWatcher& FileWatcher() const { return m_fileEvent; }

protected:
    // The views refill from the scripts (after every open).
    virtual void OnScriptsChanged() {}
    // The engine around a reload: Stop answers whether it ran.
    virtual bool StopEngineForReload() { return false; }
    virtual void RestartEngine() {}

private:
    int LoadLocked(const std::string& path);
    int SaveLocked(const std::string& path);
    int LastRunLocked(const std::string& path, int scriptIndex, std::uint32_t time);
    void PauseWatch(const std::string& path);
    void ResumeWatch(const std::string& path);

    std::vector<std::unique_ptr<CSvScript>> m_scripts;
    int m_nSelected = -1;
    bool m_bSavedOnce = false;
    bool m_bModified = false;
    // An existing file that could not be read is never replaced by a save.
    bool m_bSaveRefused = false;
    std::string m_strPathName;
    std::vector<std::string> m_loadNotes;
    CScheduleFileWatcher m_fileEvent;
};
