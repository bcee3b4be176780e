// What a new account takes from the program options: passive mode, the FTP
// proxy (firewall) and the SOCKS or HTTP proxy of the "Connection" pages,
// and the transfer mode, text extensions, time-out, retries and UTF-8 of the
// "Connection" and "Transfer" pages. The account manager fills new accounts
// with it, so changed options reach the next connection.
//
// Threads: user-interface thread (it reads the option variables).
#pragma once

struct SiteInfo;

void ApplyDefaultAccountOptions(SiteInfo& site);
