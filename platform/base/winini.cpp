// win.ini read and written as lines; values keep their inner blanks.
#include "platform/base/winini.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

#include "platform/base/folders.h"

namespace win {
namespace {

// Strips both ends only. '\r' counts as blank so that lines of a CRLF file compare like others; an
// all-blank string gives an empty one.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A '\r' at a line's end stays in place, so lines that a write does not touch go back unchanged.
std::vector<std::string> ReadLines() {
    std::vector<std::string> lines;
    std::ifstream in(SystemProfilePath());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Blanks are allowed around and inside the brackets: " [ windows ] " gives "windows". The name is
// set only on true.
bool IsSection(const std::string& line, std::string* name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// Splits at the first '=', so "device=a=b" has the key "device" and the value "a=b".
bool IsKey(const std::string& line, const char* key, std::string* value) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || ::strcasecmp(Trim(line.substr(0, eq)).c_str(), key) != 0)
        return false;
    *value = Trim(line.substr(eq + 1));
    return true;
}

} // namespace

std::string SystemProfilePath() {
    return ConfigFolder() + "/win.ini";
}

DWORD GetProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size) {
    if (!out || size == 0)
        return 0;
    std::string value = defaultValue ? defaultValue : "";
    if (section && key) {
        bool inside = false;
        for (const std::string& line : ReadLines()) {
            std::string name, v;
            // Each header decides afresh, so a section that appears twice is searched in both
            // places; the first matching key wins.
            if (IsSection(line, &name))
                inside = ::strcasecmp(name.c_str(), section) == 0;
            else if (inside && IsKey(line, key, &v)) {
                value = v;
                break;
            }
        }
    }
    // One byte is kept for the NUL: "printer" with size 5 copies "prin" and returns 4.
    std::size_t n = std::min<std::size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

BOOL WriteProfileStringA(const char* section, const char* key, const char* value) {
    // IsKey could never find a key containing '=', and a line break in the key or value would
    // split the entry into several lines.
    if (!section || !key || std::strchr(key, '=') || std::strpbrk(key, "\r\n") || (value && std::strpbrk(value, "\r\n")))
        return FALSE;
    std::vector<std::string> lines = ReadLines();
    std::vector<std::string> out;
    bool inside = false, found = false, done = false;
    for (const std::string& line : lines) {
        std::string name, v;
        if (IsSection(line, &name)) {
            // The section ends here without the key, so the new entry goes in just before the next
            // header.
            if (inside && !done && value) {
                out.push_back(std::string(key) + "=" + value);
                done = true;
            }
            inside = ::strcasecmp(name.c_str(), section) == 0;
            found = found || inside;
        } else if (inside && IsKey(line, key, &v)) {
            // The first occurrence is replaced in place and later duplicates are dropped. With a
            // null value every occurrence goes.
            if (value && !done)
                out.push_back(std::string(key) + "=" + value);
            done = true;
            continue;
        }
        out.push_back(line);
    }
    // Reached with a value still to write when the section is missing, or when it is the last one
    // and lacks the key; only the first case needs a new header.
    if (!done && value) {
        if (!found)
            out.push_back(std::string("[") + section + "]");
        if (!done)
            out.push_back(std::string(key) + "=" + value);
    }
    CreateFolderPath(ConfigFolder());
    std::string path = SystemProfilePath();
    // The temporary file sits in the same folder, so rename stays within one file system.
    std::string temp = path + ".part";
    {
        std::ofstream f(temp, std::ios::trunc);
        for (const std::string& line : out)
            f << line << '\n';
        // A failed write, such as on a full disk, stops before the rename and leaves the old file
        // as it was. The block closes the stream before the file is moved.
        if (!f.flush())
            return FALSE;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0 ? TRUE : FALSE;
}

} // namespace win
