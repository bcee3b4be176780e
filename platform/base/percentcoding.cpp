/*
 * Turns the bytes of a path into %XX escapes and back, one byte at a time, so a UTF-8 "é" becomes
 * "%C3%A9". The encoder writes upper-case hex; the decoder takes either case.
 */
#include "platform/base/percentcoding.h"

#include <cstring>

namespace win {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string PercentEncodePath(const std::string& path) {
    return PercentEncodePath(path, "");
}

std::string PercentEncodePath(const std::string& path, const char* keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // strchr also matches the NUL that ends keep, so c is tested first; a NUL byte in the path
        // is therefore escaped as %00.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/' || (c && std::strchr(keep, ch))) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool PercentDecode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it.
        if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0)
            return false;
        char c = char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        if (c == '\0')
            return false;
        out += c;
        i += 2;
    }
    return true;
}

} // namespace win
