// New accounts' settings from the program options (see accountdefaults.h).
#include "core/accountdefaults.h"

#include "core/options.h"
#include "ftpengine/ftprecords.h"

// Overwrites the proxy, SOCKS, transfer and retry fields of the given record with the current
// option values. Values already in those fields are lost, so account-specific settings have to be
// applied after this call.
void ApplyDefaultAccountOptions(SiteInfo& site) {
    site.Passive = g_optFtpPassive;
    site.ProxyLogonType = g_optProxyLogonType;
    site.ProxyHost = g_optProxyHost;
    site.ProxyPort = g_optProxyPort;
    site.ProxyUser = g_optProxyName;
    site.ProxyPassword = g_optProxyPassword;
    site.SaveProxyPassword = g_optProxyPasswordSave;
    site.SocksType = g_optSocksType;
    site.SocksHost = g_optSocksHost;
    site.SocksPort = g_optSocksPort;
    site.SocksUser = g_optSocksName;
    site.SocksPassword = g_optSocksPassword;
    site.SocksUseAuth = g_optSocksUse;
    site.SaveSocksPassword = g_optSocksPasswordSave;
    site.TransferMode = g_optFtpTransmission;
    site.AsciiExtensions = g_optFtpExtension;
    site.Timeout = g_optTransferTimeout;
    site.RetryDelay = g_optTransferWait;
    // RetryLimit is unsigned, so a negative option is raised to 0; a plain cast would turn -1 into
    // 4294967295 retries.
    site.RetryLimit = static_cast<unsigned>(g_optTransferRetry < 0 ? 0 : g_optTransferRetry);
    site.Utf8 = g_optFtpUtf8;
}
