// The quiet start and the quiet job runner: the task file becomes the job's
// account and command (through the FTP client's task files), the report
// line goes to the program log, a shell upload asks for its target, and the
// job runs on a connection thread of its own. The job's end (result line,
// mails, closing) belongs to the main window.
#include <cstdio>

#include "core/app.h"
#include "core/corestrings.h"
#include "core/jobmail.h"
#include "core/options.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressthread.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"
#include "shared/ftpmessages.h"

namespace {

std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

std::string Cut40(std::string text) {
    if (text.size() > 40)
        text.resize(40);
    return text;
}

void FailAndClose(bool failureMail) {
    std::string text = Text(65139); // "Fail Connect: Script Error "
    TheApp().WriteLog(text + "\r\n", std::string());
    if (g_bShellUploadJob)
        win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONERROR);
    if (failureMail)
        SendJobFailureMail();
    if (g_hMainWnd)
        win::SendMessage(g_hMainWnd, win::WM_CLOSE, 0, 0);
}

// The last component of a local folder path, the separator at its end aside.
std::string LastComponent(std::string path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

void CBriskBApp::QuietStart() {
    // 1: a job shows nothing of the engine's work.
    g_optFtpDump = 0;
    g_optFtpStatus = 0;
    g_optFtpSilent = 1;
    g_optFtpSilentPreview = 1;

    // 2: the account of the task.
    g_pJobSite = ReadTaskFile(g_szStartArgument);
    if (!g_pJobSite) {
        FailAndClose(false);
        return;
    }
    // 3: the report line.
    char line[512];
    std::string time = Cut40(win::FormatLocalTime(nullptr, win::TIME_NOSECONDS | win::LOCALE_NOUSEROVERRIDE_FLAG));
    std::string date = Cut40(win::FormatLocalDate(nullptr, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG));
    std::snprintf(line, sizeof line, Text(42904).c_str(), Cut40(g_strJobName).c_str(), time.c_str(), date.c_str());
    WriteLog(std::string(line) + "\r\n", std::string());
    // 4: the queue of the task.
    if (RunQueueTaskFile(g_szStartArgument) == 0) {
        delete g_pJobSite;
        g_pJobSite = nullptr;
        FailAndClose(true);
        return;
    }
    // 5.
    RunJob();
}

win::BOOL CBriskBApp::RunJob() {
    FtpCommand* command = g_pJobCommand;
    if (!command || !g_pJobSite) {
        // Nothing prepared to run: the job cannot start.
        FailAndClose(false);
        return win::FALSE;
    }
    // 1: the command of the job.
    command->Origin = win::AfxGetThread();
    command->Notify = g_hMainWnd;
    command->Code = kFtpCmdConnect;
    command->SessionKind = kTransferSession;
    delete command->Site;
    command->Site = new SiteInfo(*g_pJobSite);
    command->FollowUp = kFtpCmdTransfer;

    // 2: a shell upload asks where to.
    if (g_bShellUploadJob) {
        unsigned files = 0, folders = 0;
        for (FolderEntry* f = command->Folders; f; f = f->Next) {
            if (!f->Files) {
                ++folders;
                continue;
            }
            for (FileEntry* e = f->CurrentFile ? f->CurrentFile : f->Files; e; e = e->Next)
                (e->IsFolder ? folders : files)++;
        }
        char prompt[512] = "";
        FolderEntry* first = command->Folders;
        if (folders == 1 && files == 0 && first)
            std::snprintf(prompt, sizeof prompt, Text(42921).c_str(), first->SourcePath.c_str());
        else if (files == 1 && folders == 0 && first && first->Files)
            std::snprintf(prompt, sizeof prompt, Text(42921).c_str(),
                          (first->CurrentFile ? first->CurrentFile : first->Files)->Name.c_str());
        else if (files && folders)
            std::snprintf(prompt, sizeof prompt, Text(42922).c_str(), files, folders);
        else if (folders)
            std::snprintf(prompt, sizeof prompt, Text(42924).c_str(), folders);
        else if (files)
            std::snprintf(prompt, sizeof prompt, Text(42923).c_str(), files);
        GetNameTexts texts;
        texts.title = Text(57344);
        texts.prompt = prompt;
        texts.edit = first ? first->TargetPath : std::string();
        if (FileManager().RunGetNameDlg(g_hMainWnd, texts) != win::IDOK) {
            FreeFtpCommand(command);
            g_pJobCommand = nullptr;
            delete g_pJobSite;
            g_pJobSite = nullptr;
            if (g_hMainWnd)
                win::SendMessage(g_hMainWnd, win::WM_CLOSE, 0, 0);
            return win::FALSE;
        }
        for (FolderEntry* f = command->Folders; f; f = f->Next) {
            f->TargetPath = texts.edit;
            if (!f->Files) {
                std::string name = LastComponent(f->SourcePath);
                if (!name.empty())
                    f->TargetPath = JoinPathParts(f->TargetPath, name, '/');
            }
            f->LocalPath = f->TargetPath;
        }
    }

    // 3: the job's connection; the command goes to its engine with the post.
    auto* thread = new CProgressThread;
    if (!win::AfxBeginThread(thread, win::THREAD_PRIORITY_ABOVE_NORMAL)) {
        FreeFtpCommand(command);
        g_pJobCommand = nullptr;
        FailAndClose(false);
        return win::FALSE;
    }
    g_pJobProgressThread = thread;
    // Read before the post: the thread cannot end before its session starts.
    m_hJobThread = thread->m_hThread;
    m_nJobThreadId = thread->m_nThreadID;
    g_pJobCommand = nullptr; // the engine's from here on
    win::PostThreadMessage(thread->m_nThreadID, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
    return win::TRUE;
}

win::BOOL CBriskBApp::EndJobThread(win::DWORD bound) {
    if (!m_hJobThread)
        return win::TRUE;
    // Refused once the thread has gone; after the job's own end it only
    // repeats the end report.
    win::PostThreadMessage(m_nJobThreadId, WM_FTP_CANCEL, 0, 0);
    const win::DWORD start = win::GetTickCount();
    bool quit = false;
    int quitCode = 0;
    win::BOOL ended = win::FALSE;
    for (;;) {
        const win::DWORD elapsed = win::GetTickCount() - start;
        const win::DWORD left = elapsed < bound ? bound - elapsed : 0;
        win::DWORD r = win::MsgWaitForMultipleObjects(1, &m_hJobThread, win::FALSE, left, win::QS_ALLINPUT);
        if (r == win::WAIT_OBJECT_0 + 1) {
            win::MSG msg;
            while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
                if (msg.message == win::WM_QUIT) {
                    quit = true; // for the loop that runs after the wait
                    quitCode = static_cast<int>(msg.wParam);
                    continue;
                }
                win::TranslateMessage(&msg);
                win::DispatchMessage(&msg);
            }
            continue;
        }
        // Ended, or gone already (the closed handle fails the wait); or
        // the bound has passed.
        ended = r != win::WAIT_TIMEOUT ? win::TRUE : win::FALSE;
        break;
    }
    if (ended)
        m_hJobThread = nullptr;
    if (quit)
        win::PostQuitMessage(quitCode);
    return ended;
}
