// The scheduler's document and its schedule file access (see the header).
#include "scheduler/svdoc.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <unordered_map>

#include "core/inifile.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"
#include "shared/schedulerfiles.h"

namespace {

// Keeps the list of scripts in step with the schedule file. Loading and saving go through
// AccessScheduleFile, which takes the schedule mutex and calls one of the Locked methods; these
// leave messages in m_loadNotes for LoadScripts and SaveSchedule to log once the lock is released.
// In the auto-start modes the file is also watched: the document's own writes pause the watch, and
// an outside change arrives in OnScheduleFileChanged, which stops the engine, reloads and starts
// it again. The selection is -1 or an index within the list.
constexpr const char* kInfoSection = "Scheduler Info";

// "<digits>" as written by "%u" (no sign, no leading zero): the index, or
// false. Advances text past the digits.
bool ReadIndex(std::string_view& text, std::uint32_t& index) {
    // Ten digits are enough for 4294967295, and any ten digits fit 64 bits, so the sum cannot
    // overflow before it is compared. An eleventh digit stays in text, where the callers' test for
    // an empty rest refuses the name. "0" is accepted, "007" is not.
    std::size_t n = 0;
    std::uint64_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 10) {
        value = value * 10 + static_cast<std::uint64_t>(text[n] - '0');
        ++n;
    }
    if (n == 0 || (n > 1 && text[0] == '0') || value > 0xFFFFFFFFu)
        return false;
    index = static_cast<std::uint32_t>(value);
    text.remove_prefix(n);
    return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
    // The length is compared first because a string_view need not end in a zero byte.
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// How many script and task sections the file really holds: one past the
// highest index of each, so that counts cannot ask for more than is there.
struct PresentSections {
    std::uint64_t scripts = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> tasks;
};

// Works from the section names alone: "Script3" raises scripts to at least 4, and "Script3-Task1"
// raises tasks[3] to at least 2. Gaps are counted too, so a lone "Script5" gives 6. Names that do
// not match to the end are passed over.
PresentSections ScanSections(const CIniFile& ini) {
    PresentSections present;
    for (const CIniFile::Section& section : ini.Sections()) {
        std::string_view name = section.m_name;
        std::uint32_t script = 0, task = 0;
        if (!StartsNoCase(name, "Script"))
            continue;
        name.remove_prefix(6);
        if (!ReadIndex(name, script))
            continue;
        if (name.empty()) {
            // The index is widened before 1 is added, since 4294967295 + 1 would wrap to 0 in 32
            // bits.
            present.scripts = std::max<std::uint64_t>(present.scripts, std::uint64_t(script) + 1);
            continue;
        }
        if (!StartsNoCase(name, "-Task"))
            continue;
        name.remove_prefix(5);
        if (ReadIndex(name, task) && name.empty()) {
            std::uint64_t& count = present.tasks[script];
            count = std::max<std::uint64_t>(count, std::uint64_t(task) + 1);
        }
    }
    return present;
}

// True when something is at the path but cannot be read as a file.
bool ExistsUnreadable(const std::string& path) {
    struct stat st {};
    // A path that stat cannot reach counts as nothing there, which leaves the first save free to
    // create the file.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    // A folder, device or pipe is refused without being opened.
    if (!S_ISREG(st.st_mode))
        return true;
    // O_NONBLOCK keeps the open from waiting for a writer if a pipe has taken the file's place
    // since the stat.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

} // namespace

CSvDoc::CSvDoc() = default;

CSvDoc::~CSvDoc() {
    // The watch is stopped while all members of the document still exist.
    m_fileEvent.StopWatching();
}

// Runs one file operation under the schedule mutex and answers 1 or 0. When the lock is not got,
// whileHeld is not called either, which is why the callers track whether it ran.
int CSvDoc::AccessScheduleFile(const std::string& path, int mode, int scriptIndex, std::uint32_t time,
                               const std::function<void()>& whileHeld) {
    ScheduleLockHold hold(kScheduleFileMutex);
    if (!hold.Held())
        return 0;
    int result = 0;
    try {
        switch (mode) {
        case SCHEDULE_FILE_LOAD: result = LoadLocked(path); break;
        case SCHEDULE_FILE_SAVE: result = SaveLocked(path); break;
        case SCHEDULE_FILE_LAST_RUN: result = LastRunLocked(path, scriptIndex, time); break;
        default: break;
        }
    } catch (const std::exception& e) {
        // An exception becomes a note and a failed result here, so that whileHeld below still
        // runs.
        m_loadNotes.push_back(std::string("Schedule file error: ") + e.what());
        result = 0;
    }
    // Called before the lock is released, after success and failure alike. A watch resumed here is
    // back before another holder of the lock can write, so that write is not missed.
    if (whileHeld)
        whileHeld();
    return result;
}

// Adds to m_scripts without emptying it; LoadScripts clears the list beforehand, and again when
// the load fails.
int CSvDoc::LoadLocked(const std::string& path) {
    CIniFile ini;
    if (ini.Load(path) == 0)
        return 0;
    const std::string version = ScheduleText(ini.GetValue(kInfoSection, "Version"));
    // Either of the two known versions is accepted, in any letter case; another one refuses the
    // whole file instead of reading it in part.
    if (::strcasecmp(version.c_str(), kScheduleVersionOld) != 0 && ::strcasecmp(version.c_str(), kScheduleVersion) != 0) {
        m_loadNotes.push_back("Schedule version \"" + version + "\" not read");
        return 0;
    }
    const PresentSections present = ScanSections(ini);
    std::uint64_t count = ScheduleNumber(ini.GetValue(kInfoSection, "Count"));
    // Count comes from the file and drives both the reserve and the loop, so it is limited by what
    // is there: a Count of 4000000000 with Script0 to Script2 present becomes 3. A smaller Count
    // is obeyed, and the scripts beyond it are not read.
    if (count > present.scripts) {
        m_loadNotes.push_back("Schedule Count " + std::to_string(count) + " cut to " + std::to_string(present.scripts) +
                              ", the script sections present");
        count = present.scripts;
    }
    m_scripts.reserve(static_cast<std::size_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string section = ScriptSectionName(i);
        // A gap still takes a place in the list, so that a script's position stays equal to its
        // section number; LastRunLocked builds the section name from that position.
        if (ini.FindSection(section) < 0)
            m_loadNotes.push_back(section + " missing, read as empty");
        std::uint64_t tasks = CSvScript::ReadTaskCount(ini, section);
        // TaskCount is limited in the same way, by the highest task index seen for this script.
        auto found = present.tasks.find(i);
        const std::uint64_t there = found == present.tasks.end() ? 0 : found->second;
        if (tasks > there) {
            m_loadNotes.push_back(section + " TaskCount " + std::to_string(tasks) + " cut to " + std::to_string(there) +
                                  ", the task sections present");
            tasks = there;
        }
        auto script = std::make_unique<CSvScript>();
        script->ReadProfile(ini, section, static_cast<std::uint32_t>(tasks));
        m_scripts.push_back(std::move(script));
    }
    return 1;
}

int CSvDoc::SaveLocked(const std::string& path) {
    CIniFile ini;
    // The content is built from memory and the old file is not loaded first. Sections are numbered
    // by list position, so deleting or inserting a script renumbers those after it.
    ini.SetPath(path);
    ini.AddValue(kInfoSection, "Version", kScheduleVersion);
    ini.AddValue(kInfoSection, "Count", std::to_string(m_scripts.size()));
    for (std::size_t i = 0; i < m_scripts.size(); ++i)
        m_scripts[i]->WriteProfile(ini, ScriptSectionName(i));
    if (!ini.WriteBack()) {
        m_loadNotes.push_back(ini.LastError());
        return 0;
    }
    return 1;
}

// Loads the file afresh and changes a single key, so edits in memory that are not yet saved do not
// reach the file this way.
int CSvDoc::LastRunLocked(const std::string& path, int scriptIndex, std::uint32_t time) {
    CIniFile ini;
    // A negative index is refused before the cast below could turn it into a huge section number.
    if (ini.Load(path) == 0 || scriptIndex < 0)
        return 0;
    if (ini.SetValue(ScriptSectionName(static_cast<std::size_t>(scriptIndex)), "LastRun", std::to_string(time)) < 0)
        return 1; // no such key: nothing to change
    if (!ini.WriteBack()) {
        m_loadNotes.push_back(ini.LastError());
        return 0;
    }
    return 1;
}

win::BOOL CSvDoc::LoadScripts(const std::string& path) {
    DeleteAllScripts();
    m_loadNotes.clear();
    const int result = AccessScheduleFile(path, SCHEDULE_FILE_LOAD);
    // The notes are written after AccessScheduleFile has returned, so the schedule mutex is not
    // held while the log's mutex is waited for.
    for (const std::string& note : m_loadNotes)
        WriteSchedulerLog(note);
    if (!result) {
        // A load that failed midway may have added some scripts; the document is left empty, not
        // half filled.
        DeleteAllScripts();
        OnScriptsChanged();
        return win::FALSE;
    }
    if (!m_scripts.empty())
        m_nSelected = 0;
    OnScriptsChanged();
    m_bModified = false;
    return win::TRUE;
}

win::BOOL CSvDoc::OnOpenDocument(const std::string& path) {
    m_bSavedOnce = false;
    WriteSchedulerLog("Load Schedule");
    DeleteAllScripts();
    m_strPathName = path;
    const bool autoStart = SchedulerMode().autoStart;
    // Settled before anything is loaded: SaveSchedule tests this flag, so a file that exists but
    // could not be read is not replaced by the empty list.
    m_bSaveRefused = ExistsUnreadable(path);
    if (m_bSaveRefused) {
        WriteSchedulerLog("Schedule file " + path + " cannot be read; it is kept as it is");
        OnScriptsChanged();
        return win::FALSE;
    }
    // No file to open: the empty schedule stands, and the first save makes it.
    if (path.empty()) {
        OnScriptsChanged();
        return win::TRUE;
    }
    const win::BOOL loaded = LoadScripts(path);
    if (loaded && autoStart)
        ResumeWatch(path);
    return loaded;
}

win::BOOL CSvDoc::OnSaveDocument(const std::string& path) {
    m_bSavedOnce = false;
    const int result = AccessScheduleFile(path, SCHEDULE_FILE_SAVE);
    m_bModified = false;
    return result ? win::TRUE : win::FALSE;
}

// Takes the path out of the watch as well as stopping it; ResumeWatch adds it back, so each pause
// needs a resume with the same path.
void CSvDoc::PauseWatch(const std::string& path) {
    if (!SchedulerMode().autoStart)
        return;
    m_fileEvent.StopWatching();
    m_fileEvent.RemoveFile(path.c_str());
}

void CSvDoc::ResumeWatch(const std::string& path) {
    if (!SchedulerMode().autoStart || path.empty())
        return;
    m_fileEvent.AddFile(path.c_str());
    m_fileEvent.StartWatching();
}

win::BOOL CSvDoc::SaveSchedule() {
    m_bSavedOnce = false;
    const std::string path = GetScheduleSavePath(SchedulerMode().system);
    WriteSchedulerLog("Save Schedule");
    if (m_bSaveRefused) {
        WriteSchedulerLog("Schedule not saved: " + m_strPathName + " could not be read");
        return win::FALSE;
    }
    PauseWatch(path);
    m_loadNotes.clear();
    bool resumed = false;
    // The watch is resumed inside the lock when the callback runs. If the lock was not got,
    // resumed stays false and the watch is resumed afterwards, so it is not left off.
    const int result = AccessScheduleFile(path, SCHEDULE_FILE_SAVE, 0, 0, [&] {
        ResumeWatch(path);
        resumed = true;
    });
    if (!resumed)
        ResumeWatch(path);
    m_bModified = false;
    if (!result) {
        for (const std::string& note : m_loadNotes)
            WriteSchedulerLog(note);
        WriteSchedulerLog("Save Schedule failed");
        return win::FALSE;
    }
    // Cleared on entry and by opening or OnSaveDocument, this flag is set only here, after a save
    // that went through.
    m_bSavedOnce = true;
    return win::TRUE;
}

// The index must be the script's position in the file as last saved, because the section name is
// made from it. A section without a LastRun key still gives 1.
int CSvDoc::UpdateLastRun(int scriptIndex, std::uint32_t time) {
    const std::string path = GetScheduleSavePath(SchedulerMode().system);
    PauseWatch(path);
    bool resumed = false;
    const int result = AccessScheduleFile(path, SCHEDULE_FILE_LAST_RUN, scriptIndex, time, [&] {
        ResumeWatch(path);
        resumed = true;
    });
    if (!resumed)
        ResumeWatch(path);
    return result;
}

win::BOOL CSvDoc::OnNewDocument() {
    DeleteAllScripts();
    OnScriptsChanged();
    return win::TRUE;
}

void CSvDoc::OnCloseDocument() {
    if (SchedulerMode().autoStart) {
        m_fileEvent.StopWatching();
        m_fileEvent.RemoveFile(m_strPathName.c_str());
    }
}

void CSvDoc::OnScheduleFileChanged(win::WPARAM flags, win::LPARAM lParam) {
    char* block = reinterpret_cast<char*>(lParam);
    const std::string path = block ? block : "";
    // The message hands over the path block, so it is freed before the early return below;
    // otherwise an ignored message would leak it.
    std::free(block);
    WriteSchedulerLog("Trigger file event");
    if (!SchedulerMode().autoStart || (flags & 0xF) == 0)
        return;
    // The engine is stopped first because the reload empties the script list.
    const bool engineRan = StopEngineForReload();
    m_fileEvent.StopWatching();
    if (!m_strPathName.empty())
        m_fileEvent.RemoveFile(m_strPathName.c_str());
    // The reported path may differ from the document's, so both leave the watch. OnOpenDocument
    // then makes the reported one the document's path and watches it again after a good load.
    m_fileEvent.RemoveFile(path.c_str());
    OnOpenDocument(path);
    if (engineRan)
        RestartEngine();
}

// Gives null for a position outside the list. The document keeps ownership, and the pointer is
// good only until that script is deleted or the list is reloaded.
CSvScript* CSvDoc::GetScript(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_scripts.size())
        return nullptr;
    return m_scripts[static_cast<std::size_t>(position)].get();
}

// Both texts must match exactly, letter case included; with duplicates the first one wins.
int CSvDoc::FindScriptIndex(const std::string& creator, const std::string& description) const {
    for (std::size_t i = 0; i < m_scripts.size(); ++i)
        if (m_scripts[i]->m_strCreator == creator && m_scripts[i]->m_strDescription == description)
            return static_cast<int>(i);
    return -1;
}

CSvScript* CSvDoc::FindScript(const std::string& creator, const std::string& description) const {
    // A search without a match passes -1 on, which GetScript turns into null.
    return GetScript(FindScriptIndex(creator, description));
}

void CSvDoc::InsertScript(std::unique_ptr<CSvScript> script, int position) {
    // Any position outside the list, -1 and the list's size included, means append.
    if (position < 0 || static_cast<std::size_t>(position) >= m_scripts.size())
        m_scripts.push_back(std::move(script));
    else
        m_scripts.insert(m_scripts.begin() + position, std::move(script));
}

void CSvDoc::DeleteScript(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= m_scripts.size())
        return;
    m_scripts.erase(m_scripts.begin() + position);
    // Deleting the selected script selects the first one, or none when the list is now empty.
    // Deleting one before it shifts the index: with 3 selected, deleting 1 leaves 2, the same
    // script.
    if (m_nSelected == position)
        m_nSelected = m_scripts.empty() ? -1 : 0;
    else if (m_nSelected > position)
        --m_nSelected;
}

void CSvDoc::DeleteAllScripts() {
    m_scripts.clear();
    m_nSelected = -1;
}

void CSvDoc::SelectScript(int position) {
    // A position outside the list clears the selection.
    m_nSelected = position >= 0 && static_cast<std::size_t>(position) < m_scripts.size() ? position : -1;
}
