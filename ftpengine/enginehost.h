// What the FTP engine asks of the program it runs in: the program log, the
// main window that receives the session's reports, and the state of a quiet
// job. The engine sits below the application core, so the core installs a
// host at start-up (tests install the main-window stand-in).
//
// Threads: the host is installed before any engine thread starts and is
// called from engine and progress threads; every member must be safe to
// call from any thread.
#pragma once

#include <string>

#include "platform/base/types.h"

class EngineHost {
public:
    virtual ~EngineHost();

    // CBriskBApp::WriteLog: one program-log line (ending in "\r\n") under source.
    virtual void WriteLog(const std::string& text, const std::string& source);
    // The main window (g_hMainWnd): session logs, queue updates and requests go
    // there, and it is the progress dialog's parent. Null: nothing is sent.
    virtual win::HWND MainWindow();
    // g_bQuietMode: a scheduled or shell-extension job runs without a user.
    virtual bool QuietMode();
    // g_bShellUploadJob: the quiet job is an upload handed over by the shell
    // extension (its task file has no queue id).
    virtual bool ShellUploadJob();
    // g_strJobName: the quiet job's name for its result line.
    virtual std::string JobName();
};

// Never null: without an installed host the built-in one logs nothing, has
// no main window and is not quiet. nullptr restores it.
EngineHost& GetEngineHost();
void SetEngineHost(EngineHost* host);
