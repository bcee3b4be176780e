// The application object of the class library: run modes hang off its
// virtuals, and its profile API reads and writes the per-user registry
// profile "Software\<registry key>\<profile name>", one key per section.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

class HRBL_BASE_API CWinApp {
public:
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual BOOL OnIdle(LONG count);
    // InitInstance, then the message loop while a main window exists, then
    // ExitInstance. Returns the exit code.
    virtual int Run();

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
    int m_nCmdShow = 1;
    int m_nExitCode = 0;
    bool m_bQuitRequested = false;

    // The raw command line: the program path and the arguments joined by
    // blanks, arguments with blanks in double quotes.
    std::string GetCommandLine() const;
};

HRBL_BASE_API CWinApp* AfxGetApp();

} // namespace win
