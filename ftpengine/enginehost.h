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

// The extensions sent in ASCII under automatic mode on a fresh installation.
inline constexpr const char* kDefaultAsciiExtensions =
    ".asp;.bat;.c;.cfm;.cgi;.conf;.cpp;.css;.dhtm;.diz;.h;.hpp;.htm;.html;.inc;.js;.mak;.nfo;.pas;"
    ".patch;.php;.php3;.php4;.phtml;.pinerc;.pl;.pm;.qmail;.sh;.shtml;.sql;.tcl;.tpl;.text;.txt;.vbs;";

// The program options an engine session copies when its control connection
// is made; the defaults are those of a fresh installation.
struct EngineOptions {
    // "Connection"
    int KeepAlive = 1;
    int IntervalLow = 15; // seconds
    int IntervalHigh = 30;
    int LimitRange = 0;
    int PortLow = 0;
    int PortHigh = 65535;
    std::string PortIp;
    int ConnectRetry = 7;
    int ConnectTimeout = 10;
    // "FTP"
    int Ipv6 = 0;
    int Compression = 0;
    int CompressionLevel = 8;
    int DownloadSpeed = 0; // KB/s, 0 unlimited
    int UploadSpeed = 0;
    std::string Extension = kDefaultAsciiExtensions; // ';'-separated
    int Transmission = 0;
    // "Transfer": defaults of accounts that leave them 0
    int Timeout = 60;
    int Wait = 5;
    int Retry = 30;
    // "Upload", "Download"
    int UploadTemp = 1;
    int DownloadTemp = 1;
    std::string DownloadRename = "%f (%n)";
    int DownloadServerTime = 1;
    int UploadLocalTime = 0;
    int UploadOverwrite = 0;
    int DownloadOverwrite = 0;
    int UploadPrompt = 0;
    int DownloadPrompt = 0;
};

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
    // The program options as they stand now.
    virtual EngineOptions Options();
    // The sound of a session that has just logged on (when the user chose one).
    virtual void PlayConnectSound();
    // The sound of a transfer, delete or mirror job that has ended (not
    // asked for in a quiet run).
    virtual void PlayEndSound();
    // The transfer queue's text for an engine result code (900-909) or a
    // failed file's completion kind.
    virtual std::string TransferErrorText(int result);
    // Deletes a local file, or a folder with its contents, for a mirror job
    // (the program sends folders to the trash). True when it is gone. The
    // built-in one deletes for good.
    virtual bool DeleteLocalEntry(const std::string& path, bool folder);
};

// Never null: without an installed host the built-in one logs nothing, has
// no main window and is not quiet. nullptr restores it.
EngineHost& GetEngineHost();
void SetEngineHost(EngineHost* host);
