/*
 * Turns RTF input into runs of equally formatted text. ReadRtf walks the bytes and keeps the
 * formatting in force in one GroupState; an opening brace saves that state and a closing brace
 * brings it back. Control words either change the state or become characters through Symbol and
 * CodePageByte. Characters of the text go through one local function, emit, which drops them, adds
 * them to a font name or appends them to the last run. Faces are looked up as characters are
 * emitted, so the font table has to come before the text that uses it.
 */
#include "platform/base/rtfreader.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace win {
namespace {

// Deeper groups are read as text of the deepest one kept.
constexpr std::size_t kMaxGroupDepth = 256;

// Everything that ends with its group. A new format property that should obey braces belongs here;
// counters that run across groups stay local to ReadRtf.
struct GroupState {
    bool skip = false;
    bool fontTable = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24;
    int font = -1;
    int unicodeSkip = 1;
};

bool IsSkippedDestination(const std::string& word) {
    static const char* const kSkipped[] = {
        "colortbl", "stylesheet", "info",  "pict",      "object",   "header",   "footer",   "headerl",
        "headerr",  "headerf",    "footerl", "footerr", "footerf",  "fldinst",  "listtable", "listoverridetable",
        "rsidtbl",  "generator",  "xmlnstbl", "themedata", "colorschememapping", "datastore", "latentstyles",
        "revtbl",   "filetbl",    "bkmkstart", "bkmkend", "footnote", "comment", "private",
    };
    for (const char* s : kSkipped) {
        if (word == s) {
            return true;
        }
    }
    return false;
}

// The character a control word stands for, or -1 when it stands for none. Dashes, quotes and the
// bullet are given as Windows-1252 bytes, ready for emit.
int Symbol(const std::string& word) {
    static const std::map<std::string, int> kSymbols = {
        {"par", '\n'},     {"line", '\n'},    {"sect", '\n'},    {"page", '\n'},   {"row", '\n'},
        {"tab", '\t'},     {"cell", '\t'},    {"emdash", 0x97},  {"endash", 0x96}, {"lquote", 0x91},
        {"rquote", 0x92},  {"ldblquote", 0x93}, {"rdblquote", 0x94}, {"bullet", 0x95},
        {"emspace", ' '},  {"enspace", ' '},
    };
    const auto it = kSymbols.find(word);
    return it == kSymbols.end() ? -1 : it->second;
}

// A Unicode character as its Windows-1252 byte: the first 256 as they are,
// the 27 further ones of the code page's 0x80-0x9F row by table, '?' for the
// rest.
char CodePageByte(long unit) {
    // Values from 0x80 to 0x9F also pass unchanged, being taken as code page bytes already. A
    // negative value falls through to the table and ends as '?'.
    if (unit >= 0 && unit < 256) {
        return static_cast<char>(unit);
    }
    static const std::map<long, unsigned char> kRow80 = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    const auto it = kRow80.find(unit);
    return it == kRow80.end() ? '?' : static_cast<char>(it->second);
}

} // namespace

std::string RtfDocument::PlainText() const {
    std::string text;
    for (const RtfRun& r : runs) {
        text += r.text;
    }
    return text;
}

bool ReadRtf(const std::string& in, RtfDocument& out) {
    out.runs.clear();
    // Input shorter than five bytes compares unequal and is refused here too; out has been emptied
    // by then.
    if (in.compare(0, 5, "{\\rtf") != 0) {
        return false;
    }
    std::vector<GroupState> stack;
    GroupState g;
    std::size_t deeper = 0; // groups past the depth limit
    std::map<int, std::string> faces;
    std::string faceName;
    int pendingSkip = 0;
    auto emit = [&](char c) {
        if (g.skip) {
            return;
        }
        if (g.fontTable) {
            // A semicolon ends a font's name, which is filed under the number the last \f set.
            if (c == ';') {
                faces[g.font] = faceName;
                faceName.clear();
            } else {
                faceName.push_back(c);
            }
            return;
        }
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        const std::string face = faces.count(g.font) ? faces[g.font] : std::string();
        // A new run starts only when some format differs from the last run's, so "a{\b b}c" gives
        // three runs, while a group that changes nothing adds to the run before it.
        if (out.runs.empty() || out.runs.back().bold != g.bold || out.runs.back().italic != g.italic ||
            out.runs.back().underline != g.underline || out.runs.back().halfPoints != g.halfPoints ||
            out.runs.back().face != face) {
            out.runs.push_back({std::string(), g.bold, g.italic, g.underline, g.halfPoints, face});
        }
        out.runs.back().text.push_back(c);
    };
    bool destinationNext = false;
    for (std::size_t i = 0; i < in.size();) {
        const char c = in[i];
        if (c == '{') {
            if (stack.size() < kMaxGroupDepth) {
                stack.push_back(g);
            } else {
                ++deeper;
            }
            ++i;
            continue;
        }
        if (c == '}') {
            if (deeper > 0) {
                --deeper;
            } else if (!stack.empty()) {
                // A font entry may close without its semicolon. The name has to be stored before
                // the state is restored, since g.font still holds this entry's number.
                if (g.fontTable && !faceName.empty()) {
                    faces[g.font] = faceName;
                    faceName.clear();
                }
                g = stack.back();
                stack.pop_back();
                // The outermost group has closed, so the document is over and whatever follows it
                // is ignored.
                if (stack.empty()) {
                    break;
                }
            }
            ++i;
            continue;
        }
        // Line breaks in the source are only layout; line ends in the text come from words such as
        // \par.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            emit(c);
            ++i;
            continue;
        }
        // A control word, a control symbol or an escaped character.
        if (i + 1 >= in.size()) {
            break;
        }
        const char next = in[i + 1];
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            // Steps past the backslash and the symbol, so that in the \' case below i stands on
            // the first hex digit.
            i += 2;
            switch (next) {
            case '\\':
            case '{':
            case '}':
                emit(next);
                break;
            case '~':
                emit(static_cast<char>(0xA0));
                break;
            case '_':
                emit('-');
                break;
            case '*':
                destinationNext = true;
                break;
            case '\'': {
                // \'e9 becomes byte 233. Without two hex digits nothing is emitted, and the
                // characters there are read as ordinary input.
                if (i + 2 <= in.size() && std::isxdigit(static_cast<unsigned char>(in[i])) &&
                    std::isxdigit(static_cast<unsigned char>(in[i + 1]))) {
                    emit(static_cast<char>(std::strtol(in.substr(i, 2).c_str(), nullptr, 16)));
                    i += 2;
                }
                break;
            }
            case '\r':
            case '\n':
                emit('\n');
                break;
            default:
                break;
            }
            continue;
        }
        std::size_t j = i + 1;
        std::string word;
        while (j < in.size() && std::isalpha(static_cast<unsigned char>(in[j])) && word.size() < 32) {
            word.push_back(in[j++]);
        }
        bool hasParam = false;
        long param = 0;
        std::size_t digits = j;
        if (j < in.size() && (in[j] == '-' || std::isdigit(static_cast<unsigned char>(in[j])))) {
            std::size_t k = j + (in[j] == '-' ? 1 : 0);
            // The limit counts the sign, so a parameter has at most ten digits, or a minus and
            // nine.
            while (k < in.size() && std::isdigit(static_cast<unsigned char>(in[k])) && k - j < 10) {
                ++k;
            }
            hasParam = k > j + (in[j] == '-' ? 1 : 0);
            if (hasParam) {
                param = std::strtol(in.substr(j, k - j).c_str(), nullptr, 10);
            }
            digits = k;
        }
        i = digits;
        // One space after a control word is its delimiter and not text; a second space would be
        // emitted.
        if (i < in.size() && in[i] == ' ') {
            ++i;
        }
        // After \* the next control word marks its group as skipped whatever the word is, even one
        // handled further down.
        if (destinationNext) {
            destinationNext = false;
            g.skip = true;
            continue;
        }
        if (IsSkippedDestination(word)) {
            g.skip = true;
            continue;
        }
        if (word == "fonttbl") {
            g.fontTable = true;
            continue;
        }
        if (word == "f") {
            g.font = static_cast<int>(param);
            continue;
        }
        if (word == "b" || word == "i" || word == "ul" || word == "ulnone") {
            const bool on = word != "ulnone" && (!hasParam || param != 0);
            (word == "b" ? g.bold : word == "i" ? g.italic : g.underline) = on;
            continue;
        }
        if (word == "plain") {
            g.bold = g.italic = g.underline = false;
            g.halfPoints = 24;
            continue;
        }
        if (word == "fs" && hasParam && param > 0 && param < 3277) {
            g.halfPoints = static_cast<int>(param);
            continue;
        }
        if (word == "uc" && hasParam && param >= 0 && param < 16) {
            g.unicodeSkip = static_cast<int>(param);
            continue;
        }
        if (word == "u" && hasParam) {
            const long unit = param < 0 ? param + 65536 : param;
            emit(CodePageByte(unit));
            pendingSkip = g.unicodeSkip;
            continue;
        }
        const int symbol = Symbol(word);
        if (symbol >= 0) {
            emit(static_cast<char>(symbol));
        }
    }
    return true;
}

} // namespace win
