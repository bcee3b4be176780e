// The password that protects the program's own archives (the account
// database, the queue file) when no protection password is asked for.
// A setting, profile "Password"/"Archive Code", stored scrambled like the
// other stored passwords (ScramblePasswordB). Without a value the built-in
// default applies, the code archives were always written with.
//
// Threads: any; the profile is read on every call.
#pragma once

#include <string>

inline constexpr const char* kArchivePasswordSection = "Password";
inline constexpr const char* kArchivePasswordEntry = "Archive Code";

// The setting, or the built-in default when it is missing or does not
// unscramble to a non-empty text.
std::string GetArchivePassword();
