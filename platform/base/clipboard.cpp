// Registered clipboard formats: a name table under one lock.
#include "platform/base/clipboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace win {
namespace {

// As many as the system's atom range leaves above 0xC000.
constexpr std::size_t kFormatCount = 0x4000;

// A name's position is its format number less kFirstRegisteredClipboardFormat, so entries are only
// appended; removing or reordering them would change the meaning of numbers already handed out.
struct FormatTable {
    std::mutex lock;
    std::vector<std::string> names; // as first registered
};

FormatTable& Table() {
    static FormatTable* table = new FormatTable; // used until the process ends
    return *table;
}

// Compares without regard to case; the length test first keeps the loop inside both strings.
bool SameName(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

// Returns a copy made under the lock, since a later registration may move the strings in the
// vector. Empty means a predefined or unregistered number.
std::string NameOf(UINT format) {
    if (format < kFirstRegisteredClipboardFormat)
        return {};
    FormatTable& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t index = format - kFirstRegisteredClipboardFormat;
    return index < t.names.size() ? t.names[index] : std::string();
}

} // namespace

// Search and append happen under one lock, so two threads registering the same name get the same
// number. The third distinct name gets kFirstRegisteredClipboardFormat + 2, and asking again in
// other case returns that too.
UINT RegisterClipboardFormat(const char* name) {
    if (!name || !*name)
        return 0;
    FormatTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = std::find_if(t.names.begin(), t.names.end(), [&](const std::string& n) { return SameName(n, name); });
    if (it != t.names.end())
        return kFirstRegisteredClipboardFormat + static_cast<UINT>(it - t.names.begin());
    // A full table refuses new names only; known ones were already answered above.
    if (t.names.size() >= kFormatCount)
        return 0;
    t.names.emplace_back(name);
    return kFirstRegisteredClipboardFormat + static_cast<UINT>(t.names.size() - 1);
}

int GetClipboardFormatName(UINT format, char* name, int size) {
    std::string n = NameOf(format);
    if (n.empty() || !name || size <= 0)
        return 0;
    // One byte is kept for the terminator: with size 5, a longer name is cut to 4 characters and 4
    // is returned.
    std::size_t copied = std::min(n.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(name, n.data(), copied);
    name[copied] = '\0';
    return static_cast<int>(copied);
}

namespace {

constexpr const char* kPrivatePrefix = "application/x-harborline-";

// Works on its own copy, so the table's name stays as registered. "My Format/2" becomes the
// private prefix followed by "My-Format-2".
std::string MimeOfName(std::string n) {
    if (SameName(n, "Rich Text Format"))
        return "text/rtf";
    // A MIME type holds no blanks or slashes.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '+' && c != '-')
            c = '-';
    return kPrivatePrefix + n;
}

} // namespace

std::string ClipboardFormatMimeType(UINT format) {
    switch (format) {
    case CF_TEXT: return "text/plain";
    case CF_DIB: return "image/bmp";
    case CF_BITMAP: return "image/png";
    case CF_METAFILEPICT: return "image/wmf";
    case CF_ENHMETAFILE: return "image/emf";
    case CF_PALETTE: return std::string(kPrivatePrefix) + "palette";
    case CF_HDROP: return "text/uri-list";
    case CF_FTPLISTDRAG_FORMAT: return std::string(kPrivatePrefix) + "ftplistdrag";
    case CF_FTPTREEDRAG_FORMAT: return std::string(kPrivatePrefix) + "ftptreedrag";
    default: break;
    }
    std::string n = NameOf(format);
    if (n.empty())
        return {};
    return MimeOfName(std::move(n));
}

// Registered names can't be recovered from a MIME type, as replaced characters are lost, so each
// name is converted again and compared. Where two names give the same type, such as "My Format"
// and "My-Format", the one registered first wins. An unknown type gives 0 and is not registered.
UINT ClipboardFormatOfMimeType(const std::string& mime) {
    for (UINT fixed : {CF_TEXT, CF_BITMAP, CF_METAFILEPICT, CF_DIB, CF_PALETTE, CF_ENHMETAFILE, CF_HDROP, CF_FTPLISTDRAG_FORMAT,
                       CF_FTPTREEDRAG_FORMAT})
        if (SameName(mime, ClipboardFormatMimeType(fixed).c_str()))
            return fixed;
    FormatTable& t = Table();
    std::lock_guard guard(t.lock);
    // Calls MimeOfName directly because NameOf, which ClipboardFormatMimeType uses, would take the
    // lock already held here.
    for (std::size_t i = 0; i < t.names.size(); ++i)
        if (SameName(mime, MimeOfName(t.names[i]).c_str()))
            return UINT(kFirstRegisteredClipboardFormat + i);
    return 0;
}

} // namespace win
