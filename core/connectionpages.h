// The "Connection" branch of the Default Options sheet: "Connection"
// (passive mode, connections per site, retries, the active-mode port range
// and address), "Connection::Keep Alive", "Connection::Proxy" (the FTP
// proxy) and "Connection::Socks" (SOCKS and HTTP proxies).
//
// Model: as every options page, constructor reads, OnOK writes (see
// generalpages.h). New connections read the options; accounts take them
// as their defaults (core/accountdefaults.h). User-interface thread.
#pragma once

#include <string>

#include "platform/ui/treepropsheet.h"

class CScheduleConnectionPage : public win::CPropertyPage {
public:
    CScheduleConnectionPage();
    void OnOK() override;

    int m_bPassive = 0;
    int m_nMaxConn = 0;
    int m_nRetry = 0;
    int m_nWait = 0;
    int m_nTimeout = 0;
    int m_bLimitRange = 0;
    int m_nPortLow = 0;
    int m_nPortHigh = 0;
    int m_bIpv6 = 0;
    int m_bUtf8 = 0;
    int m_bUsePortIp = 0;
    std::string m_strPortIp;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    int m_nMaxConnBefore = 0;
};

class CKeepAlivePage : public win::CPropertyPage {
public:
    CKeepAlivePage();
    void OnOK() override;

    int m_bKeepAlive = 0;
    int m_nLow = 0;
    int m_nHigh = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;
};

class CProxyPage : public win::CPropertyPage {
public:
    CProxyPage();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    std::string m_strHost;
    int m_nPort = 0;
    std::string m_strUser;
    std::string m_strPassword;
    int m_bSave = 0;
    int m_nLogonType = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void UpdateEnabling();
};

class CSocksPage : public win::CPropertyPage {
public:
    CSocksPage();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nType = 0;
    std::string m_strHost;
    int m_nPort = 0;
    std::string m_strUser;
    std::string m_strPassword;
    int m_bSave = 0;
    int m_bUse = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void UpdateEnabling();
};

inline constexpr win::UINT IDD_CONNECTION_PAGE = 30249;
inline constexpr win::UINT IDD_KEEP_ALIVE_PAGE = 30321;
inline constexpr win::UINT IDD_PROXY_PAGE = 30318;
inline constexpr win::UINT IDD_SOCKS_PAGE = 103;
// The proxy logon types' radio buttons, in group order (982 to 1028).
inline constexpr int kProxyLogonTypeButtons[9] = {982, 983, 984, 985, 986, 987, 988, 989, 1028};
