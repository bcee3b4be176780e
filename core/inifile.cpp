// CIniFile: reading the file text into sections and writing sections back
// into it. The file text is parsed into raw lines (each with its own line
// end) so that a write touches only the sections it writes and a file in the
// form written here comes back byte for byte.
#include "core/inifile.h"

#include <QString>
#include <QUtf8StringView>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/base/folders.h"

namespace {

// Load parses the file text with ProfileText and copies each listed section into m_sections, while
// m_index maps the folded name to its position. Lookups and edits then work in memory; AddValue
// and SetValue set m_bModified, and the destructor calls WriteBack while it is set. WriteBack
// checks the entries, reads the file again, replaces its sections in that fresh text and saves the
// result, so changes made on disk to other sections since Load survive. Both classes look sections
// up through Fold, so a change there must suit both.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    return TrimRight(TrimLeft(s));
}

// The text as the C string it stands for: a missing value reads as a lone
// NUL, and writing it back must give the empty value.
std::string_view AsCText(std::string_view s) {
    std::size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool IsAscii(std::string_view s) {
    // The cast matters where char is signed: byte 0xC4 would otherwise be negative and pass as
    // ASCII.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives the form under which names are looked up. Valid UTF-8 beyond ASCII goes through Qt's case
// folding; other text only has A to Z lowered. Bytes that are not UTF-8 thus stay as they are,
// where decoding them would put the same replacement character for different bytes and let
// different names collide.
std::string Fold(std::string_view s) {
    if (!IsAscii(s) && QUtf8StringView(s.data(), static_cast<qsizetype>(s.size())).isValidUtf8()) {
        QByteArray folded =
            QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toCaseFolded().toUtf8();
        return std::string(folded.constData(), static_cast<std::size_t>(folded.size()));
    }
    std::string out(s);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

// The shortcut compares without allocating, which helps FindKey as it tests key after key. It
// needs both sides to be ASCII: the Kelvin sign folds to a plain k, so names of different byte
// length can still be equal.
bool NamesEqual(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (LowerAscii(a[i]) != LowerAscii(b[i]))
                return false;
        return true;
    }
    return Fold(a) == Fold(b);
}

// One line of the file: its text and the line end that followed it (empty
// for a last line without one).
struct Line {
    std::string text;
    std::string eol;
};

// A header line with the raw lines up to the next header. The body also keeps blank lines,
// comments and lines without '=', so that Text can give back an untouched block exactly.
struct Block {
    std::string name; // trimmed section name
    Line header;
    std::vector<Line> body;
};

struct Entry {
    std::string key;
    std::string value;
};

class ProfileText {
public:
    explicit ProfileText(std::string_view data) {
        std::size_t pos = 0;
        while (pos < data.size()) {
            std::size_t end = pos;
            while (end < data.size() && data[end] != '\r' && data[end] != '\n' && data[end] != '\0')
                ++end;
            Line line{std::string(data.substr(pos, end - pos)), {}};
            if (end < data.size()) {
                // "\r\n" is one line end: in "a=1\r\nb=2" the scan stops at 3, eolLength is 2 and
                // the next line starts at 5. A lone "\r", "\n" or NUL has length 1.
                std::size_t eolLength = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
                line.eol = std::string(data.substr(end, eolLength));
                end += eolLength;
            }
            // New lines take the first line end that is not a NUL. The NUL is built as a
            // one-character string because the literal "\0" would compare as an empty one.
            if (m_eol.empty() && !line.eol.empty() && line.eol != std::string(1, '\0'))
                m_eol = line.eol;
            pos = end;

            std::string name;
            if (HeaderName(line.text, name)) {
                m_blocks.push_back(Block{std::move(name), std::move(line), {}});
                // Must follow the push, as Index reads the name from m_blocks.
                Index(m_blocks.size() - 1);
            } else if (!m_blocks.empty()) {
                m_blocks.back().body.push_back(std::move(line));
            } else {
                m_preamble.push_back(std::move(line));
            }
        }
        // Also reached when the text is a single line without an end, or when NUL is the only line
        // end in it.
        if (m_eol.empty())
            m_eol = "\r\n";
    }

    // Each section name once, in file order, as the names list gives them.
    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        // A later block of the same name finds the earlier position: with [A], [b], [a] the third
        // looks up 0, not 2, so only A and b are listed.
        for (std::size_t i = 0; i < m_blocks.size(); ++i)
            if (!m_blocks[i].name.empty() && FirstBlock(m_blocks[i].name) == i)
                names.push_back(m_blocks[i].name);
        return names;
    }

    std::vector<Entry> SectionEntries(std::string_view name) const {
        std::vector<Entry> entries;
        std::size_t index = FirstBlock(name);
        if (index == kNone)
            return entries;
        for (const Line& line : m_blocks[index].body) {
            std::string_view text = Trim(line.text);
            if (text.empty() || text.front() == ';')
                continue;
            std::size_t eq = text.find('=');
            if (eq == std::string_view::npos)
                continue; // given as a line without '=', which nobody loads
            // Only the sides facing the '=' need trimming, as the line was trimmed above. "a = b =
            // c" gives key "a" and value "b = c"; a line starting with '=' gives an empty key.
            entries.push_back(Entry{std::string(TrimRight(text.substr(0, eq))),
                                    std::string(TrimLeft(text.substr(eq + 1)))});
        }
        return entries;
    }

    // Replaces the section's lines (up to the blank lines that part it from
    // the next header), or appends the section after a blank line.
    void WriteSection(const std::string& name, const std::vector<Entry>& entries) {
        // These lines take the place of the old body, so comments and lines without '=' inside a
        // replaced section are not carried over.
        std::vector<Line> lines;
        lines.reserve(entries.size());
        for (const Entry& e : entries)
            lines.push_back(Line{e.key + "=" + e.value, m_eol});

        std::size_t index = FirstBlock(name);
        if (index != kNone) {
            Block& block = m_blocks[index];
            // A header that ended the file without a line end needs one now. Otherwise "[A]" and
            // "x=1" would join to "[A]x=1", which reads as a header, and the entry would be lost.
            if (block.header.eol.empty())
                block.header.eol = m_eol;
            // Walks back over the blank lines at the end. For a body of "a=1" and two empty lines
            // keep ends at 1, and both empty lines move behind the new entries. A last line
            // without a line end stops the walk at once, so nothing is kept then.
            std::size_t keep = block.body.size();
            while (keep > 0 && Trim(block.body[keep - 1].text).empty() && !block.body[keep - 1].eol.empty())
                --keep;
            for (std::size_t i = keep; i < block.body.size(); ++i)
                lines.push_back(std::move(block.body[i]));
            block.body = std::move(lines);
            return;
        }

        // Null means an empty file, where the section starts at the top without a blank line
        // before it.
        if (Line* last = LastLine()) {
            if (last->eol.empty())
                last->eol = m_eol;
            // The push may move the lines in memory, so last must not be used after it.
            if (!Trim(last->text).empty())
                (m_blocks.empty() ? m_preamble : m_blocks.back().body).push_back(Line{{}, m_eol});
        }
        m_blocks.push_back(Block{name, Line{"[" + name + "]", m_eol}, std::move(lines)});
        // Lets a later call with the same name replace this block instead of appending another.
        Index(m_blocks.size() - 1);
    }

    std::string Text() const {
        std::string out;
        auto put = [&out](const Line& line) {
            out += line.text;
            out += line.eol;
        };
        for (const Line& line : m_preamble)
            put(line);
        for (const Block& block : m_blocks) {
            put(block.header);
            for (const Line& line : block.body)
                put(line);
        }
        return out;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Leaves name untouched when it returns false. "[a]b] x" gives "a]b", as the last ']' counts
    // and text behind it is ignored. "[]" is a header with an empty name: it ends the section
    // before it, but SectionNames leaves it out.
    static bool HeaderName(std::string_view text, std::string& name) {
        text = Trim(text);
        if (text.empty() || text.front() != '[')
            return false;
        std::size_t close = text.rfind(']');
        if (close == std::string_view::npos || close == 0)
            return false;
        name = std::string(Trim(text.substr(1, close - 1)));
        return true;
    }

    void Index(std::size_t block) {
        m_first.emplace(Fold(m_blocks[block].name), block); // the first of a name stays
    }

    std::size_t FirstBlock(std::string_view name) const {
        auto it = m_first.find(Fold(name));
        return it == m_first.end() ? kNone : it->second;
    }

    // The pointer holds only until lines or blocks are added.
    Line* LastLine() {
        if (!m_blocks.empty())
            return m_blocks.back().body.empty() ? &m_blocks.back().header : &m_blocks.back().body.back();
        return m_preamble.empty() ? nullptr : &m_preamble.back();
    }

    std::vector<Line> m_preamble;
    std::vector<Block> m_blocks;
    // Folded name to the position of its first block. Positions stay valid because blocks are only
    // ever appended.
    std::unordered_map<std::string, std::size_t> m_first;
    std::string m_eol;
};

// Missing is kept apart from Failed for WriteBack: a file that does not exist can be started from
// empty text, but one that cannot be read must not be replaced, or its other sections would be
// lost.
enum class ReadResult { Read, Missing, Failed };

// Sets error only when the result is not Read. After Failed, out may hold part of the text and
// must not be used.
ReadResult ReadWholeFile(const std::string& path, std::string& out, int& error) {
    out.clear();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the check for a
    // regular file then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Chosen by hand, since an fstat that succeeds on the wrong kind of file sets no errno.
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return ReadResult::Failed;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Read;
}

// Why an entry cannot be a line of the file, or empty when it can.
std::string RefusalOf(std::string_view section, std::string_view key, std::string_view value) {
    // NUL would end a line too, but it is not tested here because WriteBack cuts each text at its
    // first NUL beforehand.
    auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    auto quoted = [](std::string_view s) { return "\"" + std::string(s) + "\""; };
    if (hasBreak(section))
        return "section name " + quoted(section) + " holds a line break";
    if (hasBreak(key))
        return "key " + quoted(key) + " of section " + quoted(section) + " holds a line break";
    // Key "a=b" with value "c" would read back as key "a" with value "b=c".
    if (key.find('=') != std::string_view::npos)
        return "key " + quoted(key) + " of section " + quoted(section) + " holds '='";
    // Leading blanks are skipped because the reader trims them too: " ;x" would come back as a
    // comment.
    std::string_view start = TrimLeft(key);
    if (!start.empty() && (start.front() == '[' || start.front() == ';'))
        return "key " + quoted(key) + " of section " + quoted(section) + " would read as a header or comment";
    if (hasBreak(value))
        return "value of key " + quoted(key) + " in section " + quoted(section) + " holds a line break";
    return {};
}

} // namespace

CFileException::CFileException(int cause, win::LONG osError, std::string fileName)
    : std::runtime_error("file exception: " + fileName), m_cause(cause), m_lOsError(osError),
      m_strFileName(std::move(fileName)) {}

CIniFile::CIniFile() = default;

// WriteBack also returns FALSE when there is nothing to write; the empty m_strLastError marks that
// case, which stays silent. A failure here only reaches the log, so a caller that needs the result
// must call WriteBack itself, which also clears the flag and prevents a second write.
CIniFile::~CIniFile() {
    // Also after a caller failed half-way: what was added is written.
    if (m_bModified && !WriteBack() && !m_strLastError.empty())
        qWarning("CIniFile: %s", m_strLastError.c_str());
}

void CIniFile::SetPath(const std::string& path) {
    if (!path.empty())
        m_strPath = path;
}

// Needs SetPath or Load first. It changes only the file on disk, not the sections in memory; a new
// file is readable and writable by its owner alone.
void CIniFile::CreateFile() {
    int fd = ::open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        throw CFileException(CFileException::accessDenied, -1, m_strPath);
    ::close(fd);
}

int CIniFile::Load(const std::string& path) {
    // Entries added but not yet written are dropped by a new Load.
    m_bModified = 0;
    SetPath(path);
    // The early returns below leave this one unnamed section, so FindSection of an empty name
    // gives 0 after them.
    m_sections.assign(1, Section{});
    m_index.clear();
    m_index.emplace(std::string(), 0);

    std::string data;
    int error = 0;
    if (path.empty() || ReadWholeFile(path, data, error) != ReadResult::Read)
        return 0;

    ProfileText text(data);
    std::vector<std::string> names = text.SectionNames();
    if (names.empty())
        return 0;
    // Names "ab" and "c" count 3 + 2 = 5. This is summed before the loop below moves the names
    // away.
    std::size_t listLength = 0;
    for (const std::string& name : names)
        listLength += name.size() + 1;

    m_sections.clear();
    m_index.clear();
    m_sections.reserve(names.size());
    for (std::string& name : names) {
        Section section;
        for (Entry& e : text.SectionEntries(name)) {
            section.m_keys.push_back(std::move(e.key));
            section.m_values.push_back(std::move(e.value));
        }
        // Moved only now, because SectionEntries above still reads the name.
        section.m_name = std::move(name);
        m_index.emplace(Fold(section.m_name), static_cast<int>(m_sections.size()));
        m_sections.push_back(std::move(section));
    }
    return listLength > INT_MAX ? INT_MAX : static_cast<int>(listLength);
}

int CIniFile::FindSection(std::string_view name) const {
    auto it = m_index.find(Fold(name));
    return it == m_index.end() ? -1 : it->second;
}

int CIniFile::FindKey(int section, std::string_view key) const {
    if (section < 0 || static_cast<std::size_t>(section) >= m_sections.size())
        throw CInvalidArgException("CIniFile::FindKey: section index " + std::to_string(section) + " out of range");
    const Section& s = m_sections[static_cast<std::size_t>(section)];
    for (std::size_t i = 0; i < s.m_keys.size(); ++i)
        if (NamesEqual(s.m_keys[i], key))
            return static_cast<int>(i);
    return -1;
}

bool CIniFile::HasKey(std::string_view section, std::string_view key) const {
    int s = FindSection(section);
    return s >= 0 && FindKey(s, key) >= 0;
}

// A stored empty value comes back with length 0, an absent key with length 1.
std::string CIniFile::GetValue(std::string_view section, std::string_view key) const {
    int s = FindSection(section);
    if (s >= 0) {
        int k = FindKey(s, key);
        if (k >= 0)
            return m_sections[static_cast<std::size_t>(s)].m_values[static_cast<std::size_t>(k)];
    }
    return std::string(1, '\0');
}

// Does not check for an existing name: emplace keeps the older index entry, so lookups go on
// finding the first section, while the returned index is that of the new one. m_bModified stays as
// it was, so adding a section alone does not make the destructor write.
int CIniFile::AddSection(std::string_view name) {
    m_sections.push_back(Section{std::string(name), {}, {}});
    const int index = static_cast<int>(m_sections.size() - 1);
    m_index.emplace(Fold(name), index);
    return index;
}

int CIniFile::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    int s = FindSection(section);
    if (s < 0)
        return -1;
    int k = FindKey(s, key);
    if (k < 0)
        return -1;
    m_sections[static_cast<std::size_t>(s)].m_values[static_cast<std::size_t>(k)] = std::string(value);
    m_bModified = 1;
    return k;
}

void CIniFile::AddValue(std::string_view section, std::string_view key, std::string_view value) {
    int s = FindSection(section);
    if (s < 0)
        s = AddSection(section);
    // Taken after AddSection, whose push may move the sections in memory. Key and value are then
    // added together, as the two arrays share one index.
    Section& target = m_sections[static_cast<std::size_t>(s)];
    target.m_keys.emplace_back(key);
    target.m_values.emplace_back(value);
    m_bModified = 1;
}

win::BOOL CIniFile::WriteBack() {
    // Cleared even if the write fails later, so the destructor does not try again; a retry is up
    // to the caller.
    m_bModified = 0;
    m_strLastError.clear();

    // Everything is checked before anything is written: a file missing one
    // refused entry would look complete to its reader.
    std::vector<std::pair<std::string, std::vector<Entry>>> blocks;
    for (const Section& section : m_sections) {
        std::string_view name = AsCText(section.m_name);
        if (name.empty() && section.m_keys.empty())
            continue; // the placeholder Load leaves for a file without sections
        // Catches names of blanks only, and the unnamed section once it has keys. Such a header
        // would be left out of the names list on the next Load.
        if (Trim(name).empty()) {
            m_strLastError = "a section without a name cannot be written";
            break;
        }
        // Checks the name by itself, so that a section without keys is covered too.
        m_strLastError = RefusalOf(name, {}, {});
        std::vector<Entry> entries;
        entries.reserve(section.m_keys.size());
        for (std::size_t i = 0; i < section.m_keys.size() && m_strLastError.empty(); ++i) {
            std::string_view key = AsCText(section.m_keys[i]);
            std::string_view value = AsCText(section.m_values[i]);
            m_strLastError = RefusalOf(name, key, value);
            entries.push_back(Entry{std::string(key), std::string(value)});
        }
        if (!m_strLastError.empty())
            break;
        blocks.emplace_back(std::string(name), std::move(entries));
    }
    if (!m_strLastError.empty()) {
        m_strLastError = m_strPath + ": not written: " + m_strLastError;
        return win::FALSE;
    }
    if (blocks.empty())
        return win::FALSE;

    std::string data;
    int error = 0;
    // A missing file passes with empty data, and the write below creates it. For an empty path
    // nothing was read and error is still 0, hence the ENOENT in the message.
    if (m_strPath.empty() || ReadWholeFile(m_strPath, data, error) == ReadResult::Failed) {
        m_strLastError = m_strPath + ": cannot be read: " + std::strerror(m_strPath.empty() ? ENOENT : error);
        return win::FALSE;
    }
    ProfileText text(data);
    for (const auto& [name, entries] : blocks)
        text.WriteSection(name, entries);
    std::string out = text.Text();

    // An existing file keeps its permission bits, which must be passed on because the write puts a
    // new file in its place; 07777 strips the file type from st_mode.
    unsigned mode = 0600;
    struct stat st {};
    if (::stat(m_strPath.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (!win::WriteFileAtomic(m_strPath, out.data(), out.size(), mode)) {
        m_strLastError = m_strPath + ": cannot be written: " + std::strerror(errno);
        return win::FALSE;
    }
    return win::TRUE;
}
