// Files as MIME data: URI lists, the desktop's cut and copy markers and
// CF_HDROP blocks.
#include "platform/base/filedropmime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/base/memory.h"
#include "platform/base/percentcoding.h"

namespace win {
namespace {

// Both the size of the header and the offset of the path list that MakeDropFilesBlock writes into
// it.
constexpr std::size_t kDropHeader = 20;

// Splits at LF and drops one CR before it, so CRLF and LF texts give the same lines. A final
// newline adds no empty line, but an empty line in the middle is kept: "a\r\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

} // namespace

std::string FileUriOfPath(const std::string& path) {
    return "file://" + PercentEncodePath(path);
}

bool PathOfFileUri(const std::string& uri, std::string& path) {
    path.clear();
    constexpr std::string_view scheme = "file://";
    if (uri.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
            return false;
    }
    std::size_t slash = uri.find('/', scheme.size());
    if (slash == std::string::npos)
        return false;
    std::string host = uri.substr(scheme.size(), slash - scheme.size());
    if (!host.empty() && host != "localhost")
        return false;
    std::string decoded;
    // A query or fragment is no part of the path.
    const std::size_t end = uri.find_first_of("?#", slash);
    // The cut at '?' or '#' comes before the decoding, so a name that holds these characters as
    // %3F or %23 keeps them.
    if (!PercentDecode(uri.substr(slash, end == std::string::npos ? std::string::npos : end - slash), decoded))
        return false;
    if (decoded.empty() || decoded[0] != '/')
        return false;
    path = std::move(decoded);
    return true;
}

std::string EncodeUriList(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths)
        text += FileUriOfPath(path) + "\r\n";
    return text;
}

std::vector<std::string> DecodeUriList(const std::string& text) {
    std::vector<std::string> paths;
    for (const std::string& line : Lines(text)) {
        std::string path;
        if (!line.empty() && line[0] != '#' && PathOfFileUri(line, path))
            paths.push_back(std::move(path));
    }
    return paths;
}

std::string EncodeGnomeCopiedFiles(const std::vector<std::string>& paths, bool cut) {
    std::string text = cut ? "cut" : "copy";
    for (const std::string& path : paths)
        text += "\n" + FileUriOfPath(path);
    return text;
}

// On false `paths` is empty and `cut` keeps the caller's value. Lines that are no local file URI
// are skipped, so true can come with an empty list.
bool DecodeGnomeCopiedFiles(const std::string& text, std::vector<std::string>& paths, bool& cut) {
    paths.clear();
    std::vector<std::string> lines = Lines(text);
    if (lines.empty() || (lines[0] != "copy" && lines[0] != "cut"))
        return false;
    cut = lines[0] == "cut";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string path;
        if (PathOfFileUri(lines[i], path))
            paths.push_back(std::move(path));
    }
    return true;
}

std::string EncodeKdeCutSelection(bool cut) {
    return cut ? "1" : "0";
}

bool DecodeKdeCutSelection(const std::string& data) {
    // Only the first byte counts; whatever follows the digit, such as a newline or NUL, does not
    // matter.
    return !data.empty() && data[0] == '1';
}

std::string EncodePlainTextPaths(const std::vector<std::string>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i ? "\n" : "") + paths[i];
    return text;
}

HGLOBAL MakeDropFilesBlock(const std::vector<std::string>& paths) {
    if (paths.empty())
        return nullptr;
    // The extra 1 is the list's final NUL. For "/a" and "/bc" this gives 21 + 3 + 4 = 28 bytes.
    std::size_t bytes = kDropHeader + 1;
    for (const std::string& path : paths)
        bytes += path.size() + 1;
    // GMEM_ZEROINIT does part of the writing: the NUL after each path, the final NUL and the
    // header fields left at 0 are never stored below.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, bytes);
    auto* at = block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr;
    if (!at) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    // The offset is a little-endian 32-bit field; 20 fits its low byte and the other three are
    // already 0.
    at[0] = static_cast<unsigned char>(kDropHeader);
    std::size_t offset = kDropHeader;
    for (const std::string& path : paths) {
        std::memcpy(at + offset, path.data(), path.size());
        offset += path.size() + 1;
    }
    GlobalUnlock(block);
    return block;
}

std::vector<std::string> ReadDropFilesBlock(HGLOBAL block) {
    std::vector<std::string> paths;
    if (!block)
        return paths;
    const std::size_t size = GlobalSize(block);
    const auto* bytes = static_cast<const char*>(GlobalLock(block));
    if (!bytes)
        return paths;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes);
    // Bytes 16 to 19 are the wide flag; any bit set there means 16-bit text, which this reader
    // leaves alone.
    if (size >= kDropHeader && (u[16] | u[17] | u[18] | u[19]) == 0) {
        // The list is looked for where the header says, not assumed at 20. An offset at or past
        // the block's end makes the loop below run zero times.
        std::size_t at = std::size_t(u[0] | u[1] << 8 | u[2] << 16 | std::size_t(u[3]) << 24);
        while (at < size && bytes[at]) {
            const void* end = std::memchr(bytes + at, 0, size - at);
            // A last path without its NUL inside the block is dropped, not returned cut short.
            if (!end)
                break;
            std::size_t length = std::size_t(static_cast<const char*>(end) - (bytes + at));
            paths.emplace_back(bytes + at, length);
            at += length + 1;
        }
    }
    GlobalUnlock(block);
    return paths;
}

// The block is parsed anew on each call, so a caller that walks many paths does better with one
// ReadDropFilesBlock.
UINT DragQueryFileA(HGLOBAL drop, UINT index, char* out, UINT size) {
    const std::vector<std::string> paths = ReadDropFilesBlock(drop);
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(paths.size());
    if (index >= paths.size())
        return 0;
    const std::string& path = paths[index];
    if (!out)
        return static_cast<UINT>(path.size());
    // Also keeps `size - 1` below from wrapping around to a huge count.
    if (size == 0)
        return 0;
    // With size 4 the path "/home" is copied as "/ho" and a NUL, and 3 is returned.
    const std::size_t n = std::min<std::size_t>(path.size(), size - 1);
    std::memcpy(out, path.data(), n);
    out[n] = '\0';
    return static_cast<UINT>(n);
}

} // namespace win
