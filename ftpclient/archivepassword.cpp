/*
 * Reads the stored archive code from the profile, unscrambles it into a local buffer and falls
 * back to the built-in default if no text comes out.
 */
#include "ftpclient/archivepassword.h"

#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/scrambler.h"

namespace {
// What archives written before the setting existed are protected with.
constexpr const char* kDefaultArchivePassword = "5907kmvh48";
} // namespace

std::string GetArchivePassword() {
    const std::string text = TheApp().GetProfileString(kArchivePasswordSection, kArchivePasswordEntry, "");
    if (text.empty())
        return kDefaultArchivePassword;
    std::vector<char> buffer(text.size() + 1, 0);
    const std::size_t restored = UnscramblePasswordB(text.c_str(), buffer.data(), buffer.size());
    // The text ends at the first zero byte or after restored bytes, whichever comes first.
    std::string password(buffer.data(), ::strnlen(buffer.data(), restored));
    return password.empty() ? std::string(kDefaultArchivePassword) : password;
}
