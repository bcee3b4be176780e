// Base64 encoding with optional line breaks.
#include "ftpengine/base64coding.h"

namespace {

// Encode turns bytes into Base64 text in the caller's buffer, writing only after EncodedSize has
// shown that text, line breaks and NUL fit.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 72;

} // namespace

CBase64Coding::~CBase64Coding() = default;

std::size_t CBase64Coding::EncodedSize(std::size_t length, bool wrap) {
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
    std::size_t text = (length + 2) / 3 * 4;
    // 72 characters need (72 - 1) / 72 = 0 breaks, 73 need one.
    std::size_t breaks = wrap && text > 0 ? (text - 1) / kLineLength : 0;
    return text + 2 * breaks + 1;
}

int CBase64Coding::Encode(const void* data, std::size_t length, char* output, std::size_t outputSize, bool wrap) {
    if (!output || (length && !data) || EncodedSize(length, wrap) > outputSize)
        return 0;
    const auto* in = static_cast<const unsigned char*>(data);
    char* out = output;
    std::size_t column = 0;
    auto put = [&](char c) {
        // The break waits for the next character, so a text ending on a full line gets none, as
        // EncodedSize counts.
        if (wrap && column == kLineLength) {
            *out++ = '\r';
            *out++ = '\n';
            column = 0;
        }
        *out++ = c;
        ++column;
    };
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(kAlphabet[(group >> 6) & 63]);
        put(kAlphabet[group & 63]);
    }
    if (std::size_t rest = length - i) {
        // One byte left over gives two characters and "==", two give three and "=".
        unsigned group = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        put('=');
    }
    *out = '\0';
    return 1;
}
