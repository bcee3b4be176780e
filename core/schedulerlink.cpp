// The scheduler link: records and texts to hrblsche over the window
// endpoints, the set-mode instances it starts, and the scheduler switch.
#include "core/schedulerlink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/options.h"
#include "shared/queueitem.h"
#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "platform/base/registry.h"
#include "platform/base/modal.h"
#include "platform/base/process.h"
#include "platform/base/resources.h"
#include "platform/base/sync.h"
#include "scheduler/services.h"
#include "shared/schedulecopydata.h"

namespace {

// Packs schedule requests into records in global memory and delivers them to a scheduler window,
// starting a hidden instance when none can be used. NewBlock allocates and SendScheduleCommand
// frees, so a block serves for one send and each further command needs a new one. SubmitSchedule
// chains these steps: check for the name, perhaps delete, then add or edit. Separately,
// StartUsingScheduler flips the stored switch and brings the service, the logon entry and the
// running scheduler into line with it.
constexpr win::UINT kStartUsingSchedulerCommand = 43936;
constexpr win::DWORD kInputIdleWait = 5000;

std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

bool WindowsVersionHasServices() {
    // Version 0 counts as having services, like 5 and above; only 1 to 4 do not.
    return g_nWindowsVersion >= 5 || g_nWindowsVersion == 0;
}

win::HGLOBAL NewBlock(const ScheduleCopyData& record) {
    // The caller owns the block until it hands it to SendScheduleCommand, which frees it on every
    // path, failures included.
    ScheduleCopyDataBytes bytes = EncodeScheduleCopyData(record);
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, bytes.size());
    if (!block)
        return nullptr;
    if (void* p = win::GlobalLock(block)) {
        std::memcpy(p, bytes.data(), bytes.size());
        win::GlobalUnlock(block);
    }
    return block;
}

// Check and delete blocks carry the command and the two names only.
ScheduleCopyData NamesOnly(std::uint32_t command, const std::string& taskName) {
    ScheduleCopyData r;
    r.Command = command;
    r.Creator = GetScheduleCreator();
    r.Description = taskName;
    return r;
}


} // namespace


win::BOOL FindSchedulerWindow(bool system, win::WindowEndpoint* window) {
    return win::FindWindowEndpoint(SchedulerWindowClass(system), window);
}

win::BOOL FindSchedulerHelperWindow(bool system, win::WindowEndpoint* window, win::DWORD processId) {
    std::vector<win::WindowEndpoint> found = win::FindWindowEndpoints(SchedulerHelperWindowClass(system));
    if (found.empty())
        return win::FALSE;
    // Without a processId, or when no window belongs to it, the first window found is used. The
    // pointer refers into found, so the endpoint is copied out before returning.
    const win::WindowEndpoint* pick = &found.front();
    for (const win::WindowEndpoint& e : found)
        if (processId && e.processId == processId)
            pick = &e;
    if (window)
        *window = *pick;
    return win::TRUE;
}

win::BOOL SendSchedulerText(const win::WindowEndpoint& window, const std::string& text) {
    win::BOOL delivered = win::FALSE;
    win::SendCopyDataText(window, text, &delivered);
    return delivered;
}

int SendScheduleCommand(win::HGLOBAL block, std::size_t size, win::LRESULT* answer, win::HWND, bool system) {
    // The sender's handle means nothing to another program: not passed on.
    void* data = win::GlobalLock(block);
    // For every exit once the lock has succeeded; when the lock itself fails there is nothing to
    // unlock and the block is only freed.
    auto drop = [&] {
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    };
    if (!data) {
        win::GlobalFree(block);
        return 0;
    }
    win::WindowEndpoint target;
    bool started = false;
    // A system request goes to a new set-mode instance even while a scheduler is running; other
    // requests use the running window first.
    if (system || !FindSchedulerWindow(false, &target)) {
        // A set-mode instance: hidden, its switch as an argument of its own.
        win::DWORD pid = win::StartProcess({GetSchedulerPath(), SchedulerSetModeSwitch(system) + 1}, std::string(),
                                           win::SW_HIDE);
        if (!pid || win::WaitForInputIdle(pid, kInputIdleWait) != win::WAIT_OBJECT_0) {
            drop();
            // Say which program: a missing or broken scheduler is the user's to mend.
            win::AfxMessageBox(("Failed Starting Scheduler\n\n\"" + GetSchedulerPath() + "\" could not be started.").c_str(),
                               win::MB_OK);
            return 0;
        }
        // Passing the pid prefers the instance just started over another set-mode window that
        // happens to be open.
        if (!FindSchedulerHelperWindow(system, &target, pid)) {
            drop();
            win::AfxMessageBox("Failed Finding Scheduler", win::MB_OK);
            return 0;
        }
        started = true;
    }
    win::COPYDATASTRUCT record;
    // Capped at the block's real size, so a size that is too large cannot make the send read past
    // its end. The block stays locked until the send has returned, because lpData points into it.
    record.cbData = static_cast<win::DWORD>(std::min(size, win::GlobalSize(block)));
    record.lpData = data;
    win::LRESULT result = win::SendCopyData(target, &record);
    if (answer)
        *answer = result;
    // Only an instance started by this call is told to close; a scheduler that was already running
    // is left alone.
    if (started)
        SendSchedulerText(target, kSchedulerClose);
    drop();
    return 1;
}

int ShowScheduler(bool system) {
    win::WindowEndpoint window;
    if (!system && FindSchedulerWindow(false, &window)) {
        win::ShowWindowEndpoint(window, win::SW_RESTORE);
        return 1;
    }
    // Started and left to itself: waiting for the schedule window to close
    // would stop every engine that reports to this window meanwhile.
    win::StartProcess({GetSchedulerPath(), SchedulerEditModeSwitch(system) + 1}, std::string(), win::SW_SHOW);
    return 1;
}

std::string GetScheduleCreator() {
    std::string user = win::GetUserName();
    // The limit applies to the user name alone; the prefix comes on top of it.
    if (user.size() > 260)
        user.resize(260);
    return Text(57344) + user;
}

int DeleteSchedule(const std::string& taskName, bool system) {
    win::HGLOBAL block = NewBlock(NamesOnly(SCHEDULE_CMD_DELETE, taskName));
    if (!block)
        return 0;
    return SendScheduleCommand(block, kScheduleCopyDataSize, nullptr, nullptr, system);
}

win::BOOL ScheduleExists(const std::string& taskName, bool system) {
    win::HGLOBAL block = NewBlock(NamesOnly(SCHEDULE_CMD_CHECK, taskName));
    if (!block)
        return win::FALSE;
    win::LRESULT answer = 0;
    // FALSE means either that there is no such schedule or that the question could not be put.
    // SubmitSchedule has to tell these apart and therefore sends its own check.
    if (!SendScheduleCommand(block, kScheduleCopyDataSize, &answer, nullptr, system))
        return win::FALSE;
    return answer != 0 ? win::TRUE : win::FALSE;
}

bool SubmitSchedule(const QueueItem& task, bool system) {
    // The name sits in a fixed array, and strnlen keeps the read inside it even when the text
    // fills it without a terminator.
    std::string name(task.TaskName, strnlen(task.TaskName, sizeof task.TaskName));
    // Answering no does not cancel anything: the task is still submitted below. On yes,
    // SendMessage returns only after the frame has handled the command, so the switch is settled
    // before the check goes out.
    if (ReadAutoScheduler() == 0) {
        if (win::AfxMessageBox(Text(48181).c_str(), win::MB_YESNO) == win::IDYES && g_hMainWnd)
            win::SendMessage(g_hMainWnd, win::WM_COMMAND, kStartUsingSchedulerCommand, 0);
    }
    win::HGLOBAL check = NewBlock(NamesOnly(SCHEDULE_CMD_CHECK, name));
    if (!check)
        return false;
    win::LRESULT exists = 0;
    if (!SendScheduleCommand(check, kScheduleCopyDataSize, &exists, nullptr, system))
        return false;
    // A new name is added and an existing one edited. A run-once task returns to ADD only if its
    // delete could be sent; otherwise it stays an EDIT.
    std::uint32_t command = SCHEDULE_CMD_ADD;
    if (exists) {
        command = SCHEDULE_CMD_EDIT;
        if (win::AfxMessageBox(Text(47949).c_str(), win::MB_YESNO) != win::IDYES)
            return true; // the schedule there stays
        // A run-once schedule is replaced, not edited.
        if (task.Type == SCHEDULE_ONCE && DeleteSchedule(name, system))
            command = SCHEDULE_CMD_ADD;
    }
    ScheduleCopyData r;
    r.Command = command;
    r.Creator = GetScheduleCreator();
    r.Description = name;
    // The date fills the upper 16 bits and the time the lower: 0x5A65 and 0x6000 give 0x5A656000.
    // The cast comes first so that the shift is done in 32 unsigned bits.
    r.StartDateTime = std::uint32_t(task.StartDate) << 16 | task.StartTime;
    r.StartDate = task.StartDate;
    r.End = task.HasEnd ? 1 : 0;
    r.EndDate = task.HasEnd ? task.EndDate : 0;
    r.LastRunDate = 0;
    r.Type = task.Type;
    r.Trigger = ScheduleTriggerFromBytes(task.Trigger);
    r.TaskDescription = Text(48182);
    r.TaskCommand = win::ModulePath();
    std::string taskFile(task.TaskFile, strnlen(task.TaskFile, sizeof task.TaskFile));
    // The quotes keep a task file path with spaces together as one argument.
    r.Parameters = "/Q \"" + taskFile + "\"";
    r.Folder = GetProgramFolder();
    r.WindowStyle = 3;
    r.Delete = task.Type == SCHEDULE_ONCE ? 1 : 0;
    win::HGLOBAL block = NewBlock(r);
    return block && SendScheduleCommand(block, kScheduleCopyDataSize, nullptr, nullptr, system);
}

win::BOOL RunHidden(const std::vector<std::string>& argv, const std::string& folder) {
    return win::StartProcess(argv, folder, win::SW_HIDE) != 0 ? win::TRUE : win::FALSE;
}

void SetSchedulerService(win::BOOL install) {
    if (!WindowsVersionHasServices())
        return;
    // The service program is started with -i to install or -u to uninstall, and is not waited for.
    RunHidden({GetSchedulerServicePath(), install ? "-i" : "-u"}, GetProgramFolder());
}


namespace {

// Written only into an existing per-user machine key.
void WriteAutoScheduler(win::DWORD value) {
    // The key is opened, not created. Without it nothing is stored and ReadAutoScheduler goes on
    // answering its default of 1.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, GetMachineKeyName().c_str(), 0, win::KEY_WRITE, &key) !=
        win::ERROR_SUCCESS)
        return;
    // Lowest byte first, so 1 is stored as 01 00 00 00; ReadAutoScheduler puts the bytes together
    // in the same order, and the two must change together.
    win::BYTE data[4] = {win::BYTE(value), win::BYTE(value >> 8), win::BYTE(value >> 16), win::BYTE(value >> 24)};
    win::RegSetValueEx(key, "Auto Scheduler", 0, win::REG_BINARY, data, sizeof data);
    win::RegCloseKey(key);
}

} // namespace

void StartUsingScheduler(win::HWND) {
    win::WindowEndpoint window;
    // The stored value alone picks the direction, so each call reverses the last stored state;
    // whether a scheduler is running only decides the steps taken.
    if (ReadAutoScheduler() != 0) {
        if (WindowsVersionHasServices())
            SetSchedulerService(win::FALSE);
        if (FindSchedulerWindow(false, &window) && g_optTrayIconScheduler == 0)
            SendSchedulerText(window, kSchedulerQuit); // one with a tray icon stays
        SetSchedulerAutoStart(win::FALSE);
        WriteAutoScheduler(0);
        return;
    }
    // Stored before the program is started, so that a scheduler reading the switch during its
    // start-up finds it on.
    WriteAutoScheduler(1);
    if (!FindSchedulerWindow(false, &window)) {
        // Its own start-up writes its logon entry and service.
        win::StartProcess({GetSchedulerPath()}, std::string(), win::SW_HIDE);
        return;
    }
    // A scheduler that is already running is past its start-up, so the logon entry and the service
    // are set from here.
    SetSchedulerAutoStart(win::TRUE);
    if (WindowsVersionHasServices())
        SetSchedulerService(win::TRUE);
}

std::string StartUsingSchedulerText() {
    return Text(ReadAutoScheduler() != 0 ? 48177 : 48176);
}
