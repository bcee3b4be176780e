// The application object of the class library: run modes hang off its
// virtuals, and its profile API reads and writes the per-user registry
// profile "Software\<registry key>\<profile name>", one key per section.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/process.h"
#include "platform/base/types.h"
#include "platform/base/winthread.h"

namespace win {

// The application object is the main thread's CWinThread: its loop runs the
// program's thread messages through its map and PreTranslateMessage.
class HRBL_BASE_API CWinApp : public CWinThread {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnIdle(LONG count) override;
    // InitInstance, then the message loop until WM_QUIT, then ExitInstance
    // (also after a failed InitInstance). Returns the exit code.
    int Run() override;

    // Profile: "wrong type or missing -> default" for every read.
    void SetRegistryKey(const char* registryKey);
    UINT GetProfileInt(const char* section, const char* entry, int defaultValue);
    std::string GetProfileString(const char* section, const char* entry, const char* defaultValue = nullptr);
    // Binary values come back in *data (new[]-allocated, caller delete[]s).
    BOOL GetProfileBinary(const char* section, const char* entry, BYTE** data, UINT* bytes);
    BOOL GetProfileBinary(const char* section, const char* entry, std::vector<BYTE>& data);
    BOOL WriteProfileInt(const char* section, const char* entry, int value);
    // value nullptr deletes the entry; entry nullptr deletes the section.
    BOOL WriteProfileString(const char* section, const char* entry, const char* value);
    BOOL WriteProfileBinary(const char* section, const char* entry, const BYTE* data, UINT bytes);
    // Open keys (caller closes): "Software\<key>\<profile>" and a section below it, created as needed.
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(const char* section);

    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    std::string m_pszProfileName;
    std::string m_pszExeName;
    std::string m_pszHelpFilePath;
    HINSTANCE m_hInstance = nullptr;
    // Set by the program's main() before Run: the arguments as given.
    std::vector<std::string> m_argv;
    // The show command the program was started with (process.h).
    int m_nCmdShow = StartShowCommand();
    int m_nExitCode = 0;
    bool m_bQuitRequested = false;

    // The raw command line: the program path and the arguments joined by
    // blanks, arguments with blanks in double quotes.
    std::string GetCommandLine() const;
};

HRBL_BASE_API CWinApp* AfxGetApp();

} // namespace win
