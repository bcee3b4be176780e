// The names of the FTP-proxy logon kinds (the account's proxy type 0-8), as
// the options sheet, the account manager's tabs and its grid show them.
#pragma once

inline constexpr const char* kProxyLogonTypeNames[9] = {"None",
                                                         "SITE hostname",
                                                         "USER after logon",
                                                         "Proxy OPEN",
                                                         "Transparent",
                                                         "USER with no logon",
                                                         "USER fireID@remoteHost",
                                                         "USER remoteID@remoteHost fireID",
                                                         "USER remoteID@fireID@remoteHost"};
