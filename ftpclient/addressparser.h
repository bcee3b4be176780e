// What the user types as an account's host, taken apart: an optional
// scheme ("ftp://", "ftps://" implicit TLS, "ftpes://" explicit TLS), an
// optional user with a password ("user:password@"), the host, an optional
// port and a folder, which is dropped. Missing parts get their defaults:
// anonymous logon, the protocol's port.
#pragma once

#include <string>

#include "platform/base/types.h"

// TRUE with host, port, user, password and protocol replaced by the parsed
// values and anonymous set for an anonymous user; FALSE with the reason in
// error and the other values as they were.
win::BOOL ParseFtpAddress(std::string& host, int& port, std::string& user, std::string& password, int& protocol,
                          int& anonymous, std::string& error);

// The password an anonymous logon gives: "FTP"/"Anonymous Password", by
// custom a mail address.
std::string GetDefaultAnonymousPassword();
