// The "Connection" branch of the Default Options sheet (see connectionpages.h).
#include "core/connectionpages.h"

#include "core/options.h"
#include "core/textutil.h"
#include "ftpclient/services.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "shared/proxytypes.h"

namespace {
// Longest password, in characters, that the data exchange of both the proxy and the SOCKS page
// accepts.
constexpr std::size_t kProxyPasswordMax = 59;
}

// ---- Connection ----

CScheduleConnectionPage::CScheduleConnectionPage() : CPropertyPage(IDD_CONNECTION_PAGE, "Connection") {
    m_bPassive = g_optFtpPassive;
    // The limit is held twice: m_nMaxConn follows the edit field, while m_nMaxConnBefore keeps the
    // value found at opening, so that OnOK can tell whether it changed.
    m_nMaxConn = m_nMaxConnBefore = g_optFtpMaxConn;
    m_nRetry = g_optTransferRetry;
    m_nWait = g_optTransferWait;
    m_nTimeout = g_optTransferTimeout;
    m_bLimitRange = g_optConnectionLimitRange;
    m_nPortLow = g_optConnectionPortLow;
    m_nPortHigh = g_optConnectionPortHigh;
    m_bIpv6 = g_optFtpIpv6;
    m_bUtf8 = g_optFtpUtf8;
    m_strPortIp = g_optConnectionPortIp;
    // This box has no option of its own: it starts ticked exactly when an address is stored.
    m_bUsePortIp = m_strPortIp.empty() ? 0 : 1;
}

void CScheduleConnectionPage::CreateControls() {
    AddCheck(1339, "Passive connection");
    // A spin edit takes two ids; DoDataExchange uses the first, here 1478, not 1012.
    AddSpinEdit(1478, 1012, "Max concurrent connections:", 0, 100, "per site");
    AddSpinEdit(1475, 1009, "Number of retries:", 0, 100);
    AddSpinEdit(1476, 1010, "Delay retry:", 0, 100, "Seconds");
    AddSpinEdit(1477, 1011, "Timeout:", 0, 100, "Seconds");
    AddCheck(30054, "&Use the local port from the following range for active connection");
    // 1052 holds the lower port and 1051 the upper one, so the ids run against the reading order.
    // DoDataExchange must keep the same pairing.
    AddEdit(1052);
    AddEdit(1051, "and");
    AddCheck(1340, "IPv6 support");
    AddCheck(1341, "Use UTF-8 if possible");
    AddCheck(1003, "Use the following IP for active connection");
    AddEdit(1014);
}

// Moves values between controls and members, in the direction dx carries. Following the MFC
// pattern, each range check comes straight after the exchange of its own field, so that a failure
// is tied to the control just handled.
void CScheduleConnectionPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 1339, m_bPassive);
    win::DDX_Text(dx, 1478, m_nMaxConn);
    win::DDV_MinMaxInt(dx, m_nMaxConn, 1, 100);
    win::DDX_Text(dx, 1475, m_nRetry);
    win::DDV_MinMaxInt(dx, m_nRetry, 0, 100);
    win::DDX_Text(dx, 1476, m_nWait);
    win::DDV_MinMaxInt(dx, m_nWait, 0, 100);
    win::DDX_Text(dx, 1477, m_nTimeout);
    win::DDV_MinMaxInt(dx, m_nTimeout, 0, 100);
    win::DDX_Check(dx, 30054, m_bLimitRange);
    win::DDX_Text(dx, 1052, m_nPortLow);
    // 0 to 65535 is the whole range of a 16-bit port number.
    win::DDV_MinMaxInt(dx, m_nPortLow, 0, 65535);
    win::DDX_Text(dx, 1051, m_nPortHigh);
    win::DDV_MinMaxInt(dx, m_nPortHigh, 0, 65535);
    win::DDX_Check(dx, 1340, m_bIpv6);
    win::DDX_Check(dx, 1341, m_bUtf8);
    win::DDX_Check(dx, 1003, m_bUsePortIp);
    win::DDX_Text(dx, 1014, m_strPortIp);
}

void CScheduleConnectionPage::OnOK() {
    g_optFtpPassive = m_bPassive;
    // Anything below 1 is stored as 1, and the comparison further down uses this stored value, not
    // the one entered.
    g_optFtpMaxConn = m_nMaxConn < 1 ? 1 : m_nMaxConn;
    g_optTransferRetry = m_nRetry;
    g_optTransferWait = m_nWait;
    g_optTransferTimeout = m_nTimeout;
    g_optConnectionLimitRange = m_bLimitRange;
    g_optConnectionPortLow = m_nPortLow;
    g_optConnectionPortHigh = m_nPortHigh;
    g_optFtpIpv6 = m_bIpv6;
    g_optFtpUtf8 = m_bUtf8;
    // An address is kept only if the box is ticked and the field is filled. Unticking the box
    // therefore drops the address, and the next constructor finds the option empty and shows the
    // box unticked.
    g_optConnectionPortIp = m_bUsePortIp && !m_strPortIp.empty() ? m_strPortIp : std::string();
    // Opened at 4 and confirmed at 4, nothing more happens; confirmed at 6, the running connection
    // threads no longer fit the option and the tree is told.
    if (g_optFtpMaxConn != m_nMaxConnBefore) {
        if (FtpClient().IsAnyAccountConnected())
            win::AfxMessageBox(LoadText(49880), win::MB_ICONINFORMATION);
        // The tree restarts its connection threads once no account is connected.
        if (win::HWND tree = FtpClient().GetFtpTreeWindow())
            win::SetTimer(tree, kRestartConnectionThreadsTimer, 500, nullptr);
    }
}

// ---- Connection::Keep Alive ----

CKeepAlivePage::CKeepAlivePage() : CPropertyPage(IDD_KEEP_ALIVE_PAGE, "Connection::Keep Alive") {
    m_bKeepAlive = g_optConnectionKeepAlive;
    m_nLow = g_optConnectionIntervalLow;
    m_nHigh = g_optConnectionIntervalHigh;
}

void CKeepAlivePage::CreateControls() {
    AddCheck(37900, "&Enable Keep Alive");
    // The ids 1052 and 1051 also occur on the Connection page, and 1051 is the host name on the
    // Proxy page. Each page exchanges only its own controls, so they do not clash.
    AddEdit(1052, "Send commands at random intervals between");
    AddEdit(1051, "and", "seconds.");
}

void CKeepAlivePage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 37900, m_bKeepAlive);
    win::DDX_Text(dx, 1052, m_nLow);
    // The check starts at 1, so an interval of zero seconds is not accepted in either field.
    win::DDV_MinMaxInt(dx, m_nLow, 1, 1000);
    win::DDX_Text(dx, 1051, m_nHigh);
    win::DDV_MinMaxInt(dx, m_nHigh, 1, 1000);
}

void CKeepAlivePage::OnOK() {
    g_optConnectionKeepAlive = m_bKeepAlive;
    g_optConnectionIntervalLow = m_nLow;
    g_optConnectionIntervalHigh = m_nHigh;
}

// ---- Connection::Proxy ----

CProxyPage::CProxyPage() : CPropertyPage(IDD_PROXY_PAGE, "Connection::Proxy") {
    m_strHost = g_optProxyHost;
    m_nPort = g_optProxyPort;
    m_strUser = g_optProxyName;
    m_strPassword = g_optProxyPassword;
    m_bSave = g_optProxyPasswordSave;
    m_nLogonType = g_optProxyLogonType;
}

void CProxyPage::CreateControls() {
    for (int i = 0; i < 9; ++i)
        AddRadio(kProxyLogonTypeButtons[i], kProxyLogonTypeNames[i], i == 0 ? win::TRUE : win::FALSE);
    AddEdit(1051, "Host name:");
    AddEdit(1345, "Port:");
    AddEdit(1348, "User ID:");
    AddEdit(1347, "Password:", {}, win::TRUE);
    AddCheck(525, "Save");
}

void CProxyPage::DoDataExchange(win::CDataExchange* dx) {
    // The member is a position in the group, not a control id: 0 is button 982 and 8 is button
    // 1028.
    win::DDX_Radio(dx, kProxyLogonTypeButtons[0], m_nLogonType);
    win::DDX_Text(dx, 1051, m_strHost);
    win::DDX_Text(dx, 1345, m_nPort);
    win::DDV_MinMaxInt(dx, m_nPort, 0, 65535);
    win::DDX_Text(dx, 1348, m_strUser);
    win::DDX_Text(dx, 1347, m_strPassword);
    win::DDV_MaxChars(dx, m_strPassword, static_cast<int>(kProxyPasswordMax));
    win::DDX_Check(dx, 525, m_bSave);
}

win::BOOL CProxyPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Has to follow the base call, because it reads the radio button's state from the control.
    UpdateEnabling();
    return win::TRUE;
}

void CProxyPage::UpdateEnabling() {
    // Asks the control, not m_nLogonType, since the member stays behind until the next data
    // exchange. With the first button checked, all five fields below are disabled.
    const bool on = !IsDlgButtonChecked(kProxyLogonTypeButtons[0]);
    for (int id : {1051, 1345, 1348, 1347, 525})
        EnableDlgItem(id, on);
}

void CProxyPage::OnCommand(win::UINT id) {
    // The ids are compared one by one because they are not contiguous: 1028 stands apart from 982
    // to 989.
    for (int button : kProxyLogonTypeButtons)
        if (static_cast<int>(id) == button)
            UpdateEnabling();
}

void CProxyPage::OnOK() {
    g_optProxyHost = m_strHost;
    g_optProxyPort = m_nPort;
    g_optProxyName = m_strUser;
    // Copied whether or not Save is ticked; that choice travels in its own option.
    g_optProxyPassword = m_strPassword;
    g_optProxyPasswordSave = m_bSave;
    // A negative index means no button was checked and is stored as 0, the first logon type.
    g_optProxyLogonType = m_nLogonType < 0 ? 0 : m_nLogonType;
}

// ---- Connection::Socks ----

CSocksPage::CSocksPage() : CPropertyPage(IDD_SOCKS_PAGE, "Connection::Socks") {
    m_nType = g_optSocksType;
    m_strHost = g_optSocksHost;
    m_nPort = g_optSocksPort;
    m_strUser = g_optSocksName;
    m_strPassword = g_optSocksPassword;
    m_bSave = g_optSocksPasswordSave;
    m_bUse = g_optSocksUse;
}

void CSocksPage::CreateControls() {
    AddRadio(1138, "&No proxy", win::TRUE);
    AddRadio(1139, "SOCKS&4 proxy");
    AddRadio(1140, "SOCKS4&A proxy");
    AddRadio(1141, "SOCKS&5 proxy");
    AddRadio(1142, "&HTTP 1.1 proxy");
    AddEdit(30052, "Host name:");
    AddEdit(30034, "Port:");
    AddCheck(1001, "U&se User / Pass (for SOCKS5 and HTTP 1.1 proxy only)");
    AddEdit(30035, "User ID:");
    AddEdit(30038, "Password:", {}, win::TRUE);
    AddCheck(30037, "Save");
}

void CSocksPage::DoDataExchange(win::CDataExchange* dx) {
    // Buttons 1138 to 1142 give the types 0 to 4 in the order CreateControls adds them, so 3 is
    // SOCKS5. Reordering them would change the meaning of stored options.
    win::DDX_Radio(dx, 1138, m_nType);
    win::DDX_Text(dx, 30052, m_strHost);
    win::DDX_Text(dx, 30034, m_nPort);
    win::DDV_MinMaxInt(dx, m_nPort, 0, 65535);
    win::DDX_Text(dx, 30035, m_strUser);
    win::DDX_Text(dx, 30038, m_strPassword);
    win::DDV_MaxChars(dx, m_strPassword, static_cast<int>(kProxyPasswordMax));
    win::DDX_Check(dx, 30037, m_bSave);
    win::DDX_Check(dx, 1001, m_bUse);
}

win::BOOL CSocksPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    UpdateEnabling();
    return win::TRUE;
}

void CSocksPage::UpdateEnabling() {
    // Type 0, "No proxy", is the only one that disables the fields; the button is read directly so
    // that a click takes effect at once.
    const bool on = !IsDlgButtonChecked(1138);
    for (int id : {30052, 30034, 30035, 30038, 30037, 1001})
        EnableDlgItem(id, on);
}

void CSocksPage::OnCommand(win::UINT id) {
    // These five ids are consecutive, so a range test is enough here.
    if (id >= 1138 && id <= 1142)
        UpdateEnabling();
}

void CSocksPage::OnOK() {
    // As on the Proxy page, no checked button falls back to 0, here "No proxy".
    g_optSocksType = m_nType < 0 ? 0 : m_nType;
    g_optSocksHost = m_strHost;
    g_optSocksPort = m_nPort;
    g_optSocksName = m_strUser;
    g_optSocksPassword = m_strPassword;
    g_optSocksPasswordSave = m_bSave;
    g_optSocksUse = m_bUse;
}
