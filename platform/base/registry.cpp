// The registry: one hive file per root, shared by every program of the user.
//
// Model. A hive is a tree of keys; each key has values (name, type, exact
// bytes) and sub-keys, both kept in insertion order. Names compare without
// regard to ASCII case and keep the case they were created with. A process
// keeps no state of its own beyond open handles (root folder, key path,
// access rights) and the parsed copy of each hive file, re-used only while
// the file on disk is the same (device, inode, size, mtime in ns). The cache
// keeps the parsed file open, so its inode cannot be recycled by a later
// file and a matching stat really means the same file. Files are never
// changed in place: a write takes the flock on "hive.lock" beside the hive,
// re-reads the hive, applies its change and replaces the file atomically
// (temporary file, fsync, rename), so a reader always sees a whole hive and
// a crash while saving leaves the previous one. A hive that cannot be parsed
// reads as empty; the first write moves it aside to "hive.corrupt" before a
// new hive is written. A hive we may not read also reads as empty, but is
// never replaced (writes give ERROR_ACCESS_DENIED). Every function may be
// called from any thread.
//
// File format, version 1 (UTF-8 free text, one record per line, '\n' ends
// every line, fields separated by exactly one blank):
//
//   hrbl-registry 1
//   k 0 <lastwrite>                    the root key (empty name), always first
//   v <type> <name> <data>             a value of the key above it
//   k <depth> <lastwrite> <name>       a key, in depth-first order; depth 1 is
//                                      a child of the root, and a key's depth
//                                      is at most one more than the key above
//   end <keys> <values>                counts of the k and v lines; last line
//
// <type>, <depth>, <lastwrite> (FILETIME ticks) and the counts are decimal.
// Names and data are escaped: bytes 0x21-0x7E other than '%' stand for
// themselves, every other byte is "%XX" (upper-case hex); an empty field is
// an empty string. Anything else (unknown record, bad escape, duplicate
// name, key name with '\', depth over 512, wrong counts, missing "end",
// bytes after it) makes the file invalid. A file of a later version reads as
// empty and is never overwritten.
#include "platform/base/registry.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/base/folders.h"

namespace win {
namespace {

// Bounds the recursion over a tree. Parsing and key creation enforce the same limit, so a hive
// written here can be read again.
constexpr std::size_t kMaxDepth = 512;
constexpr const char kHiveName[] = "hive";
constexpr const char kMagic[] = "hrbl-registry";
constexpr unsigned kVersion = 1;
constexpr std::size_t kCacheSize = 8;

// The data is kept byte for byte, with no regard to the type; a string holds its ending NUL only
// when the writer counted it.
struct Value {
    std::string m_name;
    DWORD m_type = REG_NONE;
    std::string m_data;
};

// Children are held by value, so copying a key copies its whole branch. Adding or removing a child
// may move its siblings, and pointers to them must not be kept across that.
struct Key {
    std::string m_name;
    std::uint64_t m_lastWrite = 0;
    std::vector<Value> m_values;
    std::vector<Key> m_children;
};

using Path = std::vector<std::string>;

// Only ASCII letters are folded, independent of the locale; bytes of UTF-8 letters beyond ASCII
// compare exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// Gives names that SameName treats as equal the same spelling, so they can be sorted and compared
// directly.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// K is Key or const Key, so the same search serves readers of a shared snapshot and writers of a
// private copy.
template <typename K>
K* FindChild(K& key, std::string_view name) {
    for (auto& child : key.m_children)
        if (SameName(child.m_name, name))
            return &child;
    return nullptr;
}

// Follows the path one name at a time; an empty path gives the root itself, so a root is always
// found.
template <typename K>
K* FindKey(K& root, const Path& path) {
    K* key = &root;
    for (const std::string& part : path) {
        key = FindChild(*key, part);
        if (!key)
            return nullptr;
    }
    return key;
}

template <typename K>
auto FindValue(K& key, std::string_view name) -> decltype(&key.m_values[0]) {
    for (auto& value : key.m_values)
        if (SameName(value.m_name, name))
            return &value;
    return nullptr;
}

// Counts 100 ns steps from 1601: the Unix time 0 gives 11644473600 * 10000000 =
// 116444736000000000.
std::uint64_t NowFileTime() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::uint64_t kEpochDifference = 11644473600ULL; // 1601 to 1970, seconds
    return (static_cast<std::uint64_t>(now.tv_sec) + kEpochDifference) * 10000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec) / 100;
}

// The low half comes first: 0x100000002 becomes low 2, high 1.
FILETIME ToFileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// ---- file format ----

void Escape(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        // The blank and the line end separate fields and records, and '%' begins an escape, so
        // none of them may appear as itself: "a b%" is written "a%20b%25".
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// Lower-case digits are refused, since Escape writes upper-case ones only.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The reverse of Escape. On failure out holds the part decoded so far and must not be used.
bool Unescape(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size())
                return false;
            int high = HexDigit(text[i + 1]);
            int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c > 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
    if (text.empty())
        return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be consumed and fit the type: "12x" stops early, a minus sign is no
    // digit for the unsigned types used here, and a number too large sets an error.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Writes the key, then its values, then its children. A v line belongs to the nearest k line above
// it, so values placed after a child would be read as that child's.
void SerializeKey(std::string& out, const Key& key, std::size_t depth, std::size_t& keys, std::size_t& values) {
    out += "k ";
    out += std::to_string(depth);
    out += ' ';
    out += std::to_string(key.m_lastWrite);
    // The root has no name, so its line has three fields where other keys have four.
    if (depth > 0) {
        out += ' ';
        Escape(out, key.m_name);
    }
    out += '\n';
    ++keys;
    for (const Value& value : key.m_values) {
        out += "v ";
        out += std::to_string(value.m_type);
        out += ' ';
        Escape(out, value.m_name);
        out += ' ';
        Escape(out, value.m_data);
        out += '\n';
        ++values;
    }
    for (const Key& child : key.m_children)
        SerializeKey(out, child, depth + 1, keys, values);
}

std::string Serialize(const Key& root) {
    std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    std::size_t keys = 0;
    std::size_t values = 0;
    SerializeKey(out, root, 0, keys, values);
    out += "end " + std::to_string(keys) + " " + std::to_string(values) + "\n";
    return out;
}

// Blanks next to each other or at the end yield empty fields, which stand for empty strings: "v 1
// " gives "v", "1", "" and "", a value with neither name nor data.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t blank = line.find(' ', start);
        if (blank == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
}

template <typename Items, typename NameOf>
bool NamesUnique(const Items& items, NameOf nameOf) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items)
        names.push_back(Folded(nameOf(item)));
    // After sorting, equal names stand side by side, so one pass finds a duplicate without
    // comparing every pair.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// Lookups take the first match, so a second key or value of the same name could not be reached.
// Values and sub-keys are checked apart; a value may share its name with a sub-key.
bool CheckUnique(const Key& key) {
    if (!NamesUnique(key.m_values, [](const Value& v) -> const std::string& { return v.m_name; }) ||
        !NamesUnique(key.m_children, [](const Key& k) -> const std::string& { return k.m_name; }))
        return false;
    for (const Key& child : key.m_children)
        if (!CheckUnique(child))
            return false;
    return true;
}

enum class ParseResult { Ok, Invalid, LaterVersion };

// Reads the text line by line and builds the tree in root. Unless the result is Ok, root may be
// empty or half built, and callers must not use it.
ParseResult Parse(std::string_view text, Key& root) {
    root = Key{};
    // Because the text ends with a line end, the search in nextLine always finds one.
    if (text.empty() || text.back() != '\n')
        return ParseResult::Invalid;
    std::size_t pos = 0;
    auto nextLine = [&](std::string_view& line) {
        if (pos >= text.size())
            return false;
        std::size_t end = text.find('\n', pos);
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string_view line;
    nextLine(line);
    std::vector<std::string_view> header = SplitFields(line);
    unsigned version = 0;
    if (header.size() != 2 || header[0] != kMagic || !ParseNumber(header[1], version))
        return ParseResult::Invalid;
    // The version is judged before any record, so a later format may differ in everything after
    // the first line. Version 0 is merely invalid.
    if (version > kVersion)
        return ParseResult::LaterVersion;
    if (version != kVersion)
        return ParseResult::Invalid;

    std::vector<Key*> stack; // the keys from the root down to the current one
    std::size_t keys = 0;
    std::size_t values = 0;
    bool ended = false;
    std::string name;
    std::string data;
    while (nextLine(line)) {
        // Nothing may follow the end record, not even an empty line.
        if (ended)
            return ParseResult::Invalid;
        std::vector<std::string_view> fields = SplitFields(line);
        if (fields[0] == "k") {
            std::size_t depth = 0;
            std::uint64_t lastWrite = 0;
            if (fields.size() < 3 || !ParseNumber(fields[1], depth) || !ParseNumber(fields[2], lastWrite))
                return ParseResult::Invalid;
            if (depth == 0) {
                if (!stack.empty() || fields.size() != 3)
                    return ParseResult::Invalid;
                root.m_lastWrite = lastWrite;
                stack.push_back(&root);
            } else {
                // A key may go only one level below the current one: after a key at depth 1 the
                // stack holds two entries, so depth 2 passes and depth 3 is refused.
                if (fields.size() != 4 || depth > kMaxDepth || stack.empty() || depth > stack.size() ||
                    !Unescape(fields[3], name) || name.empty() || name.find('\\') != std::string::npos)
                    return ParseResult::Invalid;
                // Leaves the ancestors only. Adding a child may move its siblings in memory, so
                // pointers to them must be off the stack by then. With root, A and B stacked, a
                // key of depth 1 cuts it to the root.
                stack.resize(depth);
                Key* parent = stack.back();
                parent->m_children.push_back(Key{name, lastWrite, {}, {}});
                stack.push_back(&parent->m_children.back());
            }
            ++keys;
        } else if (fields[0] == "v") {
            DWORD type = 0;
            if (fields.size() != 4 || stack.empty() || !ParseNumber(fields[1], type) || !Unescape(fields[2], name) ||
                !Unescape(fields[3], data))
                return ParseResult::Invalid;
            stack.back()->m_values.push_back(Value{name, type, data});
            ++values;
        } else if (fields[0] == "end") {
            std::size_t wantKeys = 0;
            std::size_t wantValues = 0;
            // The counts reveal lines lost or added in the middle, which could otherwise still
            // parse.
            if (fields.size() != 3 || !ParseNumber(fields[1], wantKeys) || !ParseNumber(fields[2], wantValues) ||
                wantKeys != keys || wantValues != values)
                return ParseResult::Invalid;
            ended = true;
        } else {
            return ParseResult::Invalid;
        }
    }
    // Without the end record the file was cut short, even if each line before the cut is well
    // formed.
    if (!ended || !CheckUnique(root))
        return ParseResult::Invalid;
    return ParseResult::Ok;
}

// ---- roots, hive files and the cache ----

int RootIndex(HKEY key) {
    if (key == HKEY_CURRENT_USER)
        return 0;
    if (key == HKEY_LOCAL_MACHINE)
        return 1;
    if (key == HKEY_CLASSES_ROOT)
        return 2;
    return -1;
}

std::string RootFolderPath(int index) {
    static const char* const kOverrides[] = {"HRBL_REGISTRY_USER", "HRBL_REGISTRY_MACHINE", "HRBL_REGISTRY_CLASSES"};
    static const char* const kNames[] = {"registry", "machine", "classes"};
    const char* value = std::getenv(kOverrides[index]);
    std::string folder;
    if (value && *value) {
        folder = value;
    } else {
        std::string config = ConfigFolder();
        if (config.empty())
            return std::string(); // no home at all: no registry rather than one in "/"
        folder = config + "/" + kNames[index];
    }
    // One spelling per folder keeps the hive path the same for the cache and for a write batch:
    // "/a/b//" becomes "/a/b". A lone "/" stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// An empty folder gives an empty path, which Load answers with an empty hive and Mutate never gets
// to.
std::string HivePath(const std::string& folder) {
    return folder.empty() ? std::string() : folder + "/" + kHiveName;
}

// Unreadable: the file is there but we may not read it; never replaced.
enum class HiveState { Missing, Ok, Invalid, LaterVersion, Unreadable };

// The tree is shared and const, so a reader can go on using it without a lock after the cache has
// dropped or replaced the entry. The root is never null once Load has filled it in.
struct Snapshot {
    std::shared_ptr<const Key> m_root;
    HiveState m_state = HiveState::Missing;
};

// What identifies a parsed file on disk, with its result. There is no destructor that closes the
// descriptor, so CloseEntry has to run before an entry is erased.
struct CacheEntry {
    std::string m_path;
    int m_fd = -1; // keeps the inode alive while we trust it
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    off_t m_size = 0;
    std::int64_t m_mtime = 0;
    Snapshot m_snapshot;
};

std::int64_t MtimeNs(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
}

bool Matches(const CacheEntry& entry, const struct stat& info) {
    return entry.m_fd >= 0 && entry.m_dev == info.st_dev && entry.m_ino == info.st_ino &&
           entry.m_size == info.st_size && entry.m_mtime == MtimeNs(info);
}

// A handle remembers where its key is, not the key itself. Once the key is deleted the handle
// gives ERROR_KEY_DELETED, and if a key of that path is made again it works on the new one.
struct OpenKey {
    std::string m_folder;
    Path m_path;
    REGSAM m_access = 0;
};

// State shared by the threads of the process. A writer takes m_writeLock, then the hive's flock,
// and m_cacheLock only briefly inside them; taking them in another order could deadlock.
struct State {
    std::mutex m_cacheLock;
    std::list<CacheEntry> m_cache; // most recently used first
    std::mutex m_handleLock;
    std::unordered_map<std::uintptr_t, OpenKey> m_handles;
    std::uintptr_t m_nextHandle = 0x10000;
    std::mutex m_writeLock; // one writer per process; the flock orders processes
};

State& TheState() {
    static State* state = new State; // outlives static destructors of callers
    return *state;
}

bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

void CloseEntry(CacheEntry& entry) {
    if (entry.m_fd >= 0)
        ::close(entry.m_fd);
    entry.m_fd = -1;
}

// Puts a freshly read or written hive at the front of the cache. Caller holds m_cacheLock.
void Remember(State& state, const std::string& path, int fd, const struct stat& info, Snapshot snapshot) {
    // A path has at most one entry, so the older one goes first. The new entry takes over fd, and
    // the caller must not close it afterwards.
    for (auto it = state.m_cache.begin(); it != state.m_cache.end(); ++it) {
        if (it->m_path == path) {
            CloseEntry(*it);
            state.m_cache.erase(it);
            break;
        }
    }
    CacheEntry entry;
    entry.m_path = path;
    entry.m_fd = fd;
    entry.m_dev = info.st_dev;
    entry.m_ino = info.st_ino;
    entry.m_size = info.st_size;
    entry.m_mtime = MtimeNs(info);
    entry.m_snapshot = std::move(snapshot);
    state.m_cache.push_front(std::move(entry));
    // The ninth hive pushes out the one used longest ago.
    while (state.m_cache.size() > kCacheSize) {
        CloseEntry(state.m_cache.back());
        state.m_cache.pop_back();
    }
}

const std::shared_ptr<const Key>& EmptyRoot() {
    static const std::shared_ptr<const Key> empty = std::make_shared<const Key>();
    return empty;
}

// Returns the hive as it is on disk now: stat tells whether the cached tree is still current, and
// only a changed file is read and parsed. The cache lock is held throughout, so two threads do not
// parse the same file twice.
Snapshot Load(const std::string& path) {
    if (path.empty())
        return Snapshot{EmptyRoot(), HiveState::Missing};
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.m_cacheLock);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Snapshot{EmptyRoot(), HiveState::Missing};
    for (auto it = state.m_cache.begin(); it != state.m_cache.end(); ++it) {
        if (it->m_path == path && Matches(*it, info)) {
            // splice moves the entry to the front without copying it, and the iterator stays valid
            // for the next line.
            state.m_cache.splice(state.m_cache.begin(), state.m_cache, it);
            return it->m_snapshot;
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Snapshot{EmptyRoot(), errno == ENOENT ? HiveState::Missing : HiveState::Unreadable};
    std::string text;
    // fstat overwrites what stat found, since another process may have replaced the file in
    // between; the entry must describe the file that is really read. Anything but a regular file
    // counts as unreadable.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ReadAll(fd, text)) {
        ::close(fd);
        return Snapshot{EmptyRoot(), HiveState::Unreadable};
    }
    auto root = std::make_shared<Key>();
    Snapshot snapshot;
    switch (Parse(text, *root)) {
    case ParseResult::Ok:
        snapshot = Snapshot{std::move(root), HiveState::Ok};
        break;
    case ParseResult::Invalid:
        // The half-built tree is discarded and readers see an empty hive. The state goes along, so
        // that a writer knows what it would replace.
        snapshot = Snapshot{EmptyRoot(), HiveState::Invalid};
        break;
    case ParseResult::LaterVersion:
        snapshot = Snapshot{EmptyRoot(), HiveState::LaterVersion};
        break;
    }
    // Bad and later-version files are cached too, so they are not parsed again on each read.
    // Unreadable ones returned earlier and are tried afresh.
    Remember(state, path, fd, info, snapshot);
    return snapshot;
}

LONG ErrorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_CANTWRITE;
    }
}

// Holds an exclusive flock for its lifetime. Test Held before Error: the error of a failed first
// open stays set even when the second one succeeds.
class LockFile {
public:
    explicit LockFile(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // A lock file we may only read still orders the writers.
            m_error = errno;
            // flock does not need write permission, so a descriptor opened for reading can take
            // the exclusive lock.
            m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (m_fd < 0)
                return;
        }
        // Blocks until the other holder is done; a signal only restarts the wait.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~LockFile() {
        if (m_fd >= 0)
            ::close(m_fd); // releases the flock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool Held() const { return m_fd >= 0; }
    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// Applies change to the current hive of folder under the hive lock and
// replaces the file when the change says it changed something.
using Change = std::function<LONG(Key& root, bool& changed)>;

// Writes root as the hive at path; the caller holds the hive lock.
LONG Commit(const std::string& path, HiveState previous, Key root) {
    State& state = TheState();
    // The broken file is moved away before the new one is written. If that fails nothing is
    // written, so its contents are not lost. An earlier ".corrupt" file is replaced.
    if (previous == HiveState::Invalid && ::rename(path.c_str(), (path + ".corrupt").c_str()) != 0)
        return ErrorFromErrno(errno);
    std::string text = Serialize(root);
    if (!WriteFileAtomic(path, text.data(), text.size(), 0600))
        return ErrorFromErrno(errno);
    // We still hold the lock, so the file now on disk is the one we wrote.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Putting the tree into the cache spares the next read a parse. If the file cannot be opened
    // again the write still counts as done, and the next Load simply reads it.
    struct stat info {};
    std::lock_guard<std::mutex> guard(state.m_cacheLock);
    if (fd >= 0 && ::fstat(fd, &info) == 0)
        Remember(state, path, fd, info, Snapshot{std::make_shared<const Key>(std::move(root)), HiveState::Ok});
    else if (fd >= 0)
        ::close(fd);
    return ERROR_SUCCESS;
}

// A write batch of the calling thread: per hive, the lock held since its
// first write and the changed tree that is written once at the end.
struct PendingHive {
    // m_previous keeps the state found at the first write, since Commit at the end must still know
    // whether a broken file has to be moved aside.
    std::string m_path;
    std::unique_ptr<LockFile> m_lock;
    HiveState m_previous = HiveState::Missing;
    std::shared_ptr<Key> m_root;
    bool m_changed = false;
};

// m_depth counts nested batches, and only the outermost one writes. A list keeps each PendingHive
// at its address while others are added.
struct Batch {
    int m_depth = 0;
    std::unique_lock<std::mutex> m_writer;
    std::list<PendingHive> m_hives;
};

// Being thread-local, a batch must be opened and finished on the same thread; the other threads
// read the file as it was until the batch is written.
thread_local Batch t_batch;

PendingHive* FindPending(const std::string& path) {
    for (PendingHive& hive : t_batch.m_hives)
        if (hive.m_path == path)
            return &hive;
    return nullptr;
}

// All writes go through here. Outside a batch it locks, loads, changes and saves in one call;
// inside one, the first write to a hive locks and loads it, later ones work on the kept tree, and
// Finish saves.
LONG Mutate(const std::string& folder, const Change& change) {
    State& state = TheState();
    const bool batched = t_batch.m_depth > 0;
    std::unique_lock<std::mutex> writer;
    // A batch keeps the writer lock from its first write to Finish. The ownership test stops its
    // second write from locking a mutex this thread already holds.
    if (!batched)
        writer = std::unique_lock<std::mutex>(state.m_writeLock);
    else if (!t_batch.m_writer.owns_lock())
        t_batch.m_writer = std::unique_lock<std::mutex>(state.m_writeLock);
    if (folder.empty() || !CreateFolderPath(folder, 0700))
        return ERROR_ACCESS_DENIED;
    std::string path = HivePath(folder);
    if (PendingHive* pending = batched ? FindPending(path) : nullptr) {
        bool changed = false;
        // There is no copy to fall back on here, so a change must find its errors before it edits
        // anything.
        LONG result = change(*pending->m_root, changed);
        // Accumulated, so that a later change that alters nothing does not cancel the write an
        // earlier one needs.
        pending->m_changed |= changed;
        return result;
    }
    auto lock = std::make_unique<LockFile>(path + ".lock");
    if (!lock->Held())
        return ErrorFromErrno(lock->Error());
    // Loaded only once the lock is held; a tree read earlier could lack another process's last
    // write, and saving would undo it.
    Snapshot current = Load(path);
    if (current.m_state == HiveState::LaterVersion)
        return ERROR_BADDB;
    if (current.m_state == HiveState::Unreadable)
        return ERROR_ACCESS_DENIED;
    // A full copy, because the cached tree is shared with readers and must not change under them.
    Key root = *current.m_root;
    bool changed = false;
    LONG result = change(root, changed);
    if (batched) {
        // Keep the lock and the tree; later writes and reads of this thread use them.
        t_batch.m_hives.push_back(PendingHive{path, std::move(lock), current.m_state,
                                              std::make_shared<Key>(std::move(root)), changed});
        return result;
    }
    // A failed or empty change leaves the file alone, and the copy is thrown away.
    if (result != ERROR_SUCCESS || !changed)
        return result;
    return Commit(path, current.m_state, std::move(root));
}

// ---- handles ----

struct Target {
    std::string m_folder;
    Path m_path;
    REGSAM m_access = 0;
    bool m_predefined = false;
};

// Copies the handle's data out under the lock, so another thread may close the handle while this
// call goes on. Predefined roots need no table entry and carry all access rights.
LONG Resolve(HKEY key, Target& target) {
    int root = RootIndex(key);
    if (root >= 0) {
        target = Target{RootFolderPath(root), {}, KEY_ALL_ACCESS, true};
        return ERROR_SUCCESS;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.m_handleLock);
    auto it = state.m_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == state.m_handles.end())
        return ERROR_INVALID_HANDLE;
    target = Target{it->second.m_folder, it->second.m_path, it->second.m_access, false};
    return ERROR_SUCCESS;
}

HKEY NewHandle(const std::string& folder, Path path, REGSAM access) {
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.m_handleLock);
    std::uintptr_t id = state.m_nextHandle;
    state.m_nextHandle += 0x10;
    // Numbers grow by 0x10 from 0x10000 and are not reused, so a closed handle cannot come to mean
    // another key. The block from 0x80000000 to 0x800000FF is stepped over.
    if (state.m_nextHandle >= 0x80000000u && state.m_nextHandle < 0x80000100u)
        state.m_nextHandle = 0x80000100u; // never collide with the predefined roots
    state.m_handles.emplace(id, OpenKey{folder, std::move(path), access});
    return reinterpret_cast<HKEY>(id);
}

// Splits "a\b\c" into its names; one trailing '\' is allowed, empty names are not.
bool SplitPath(const char* subKey, Path& out) {
    out.clear();
    // A null or empty name means the key of the handle itself and gives an empty path.
    if (!subKey || !*subKey)
        return true;
    std::string_view text(subKey);
    // "a\b\" gives a and b. A lone "\" becomes empty here and is refused in the loop, as are "\a"
    // and "a\\b".
    if (text.back() == '\\')
        text.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('\\', start);
        std::string_view part = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty())
            return false;
        out.emplace_back(part);
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Path Joined(const Path& base, const Path& more) {
    Path full = base;
    full.insert(full.end(), more.begin(), more.end());
    return full;
}

// The key a read works on, or the error for a handle whose key is gone.
LONG ReadKey(const Target& target, Snapshot& snapshot, const Key*& key) {
    // key points into the tree that snapshot holds, so the caller must keep snapshot alive as long
    // as it uses key.
    std::string path = HivePath(target.m_folder);
    if (PendingHive* pending = t_batch.m_depth > 0 ? FindPending(path) : nullptr)
        snapshot = Snapshot{pending->m_root, HiveState::Ok};
    else
        snapshot = Load(path);
    key = FindKey(*snapshot.m_root, target.m_path);
    return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Copies a name with its NUL, or reports the size needed (with the NUL).
LONG CopyName(const std::string& name, char* out, DWORD* cch) {
    // *cch is the buffer size going in. For "Path", 4 is too small and comes back as 5; with 5 the
    // name is copied and *cch becomes 4, the length without the NUL.
    if (*cch < name.size() + 1) {
        *cch = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Keys have no class here, so callers that ask are given an empty string of length 0.
void NoClass(char* className, DWORD* cchClass) {
    if (className && cchClass && *cchClass > 0)
        className[0] = '\0';
    if (cchClass)
        *cchClass = 0;
}

} // namespace

// Takes no lock yet; a batch that writes nothing holds nobody up.
RegistryWriteBatch::RegistryWriteBatch() {
    ++t_batch.m_depth;
}

RegistryWriteBatch::~RegistryWriteBatch() {
    Finish();
}

LONG RegistryWriteBatch::Finish() {
    // A second call, such as the destructor's after an explicit Finish, returns the first result
    // and does not count the depth down again.
    if (m_finished)
        return m_result;
    m_finished = true;
    // An inner batch only steps back; its success does not mean that anything is on disk yet.
    if (--t_batch.m_depth > 0)
        return m_result = ERROR_SUCCESS;
    LONG result = ERROR_SUCCESS;
    for (PendingHive& hive : t_batch.m_hives) {
        if (!hive.m_changed)
            continue;
        // A failure with one hive does not stop the others from being written; the first error is
        // the one returned.
        if (LONG error = Commit(hive.m_path, hive.m_previous, std::move(*hive.m_root)); error && !result)
            result = error;
    }
    // The locks go only after all commits, since Commit relies on the hive lock being held.
    t_batch.m_hives.clear(); // releases the hive locks
    if (t_batch.m_writer.owns_lock())
        t_batch.m_writer.unlock();
    t_batch.m_writer = std::unique_lock<std::mutex>();
    return m_result = result;
}

const char* RegistryRootFolder(HKEY root) {
    int index = RootIndex(root);
    if (index < 0)
        return nullptr;
    // The pointer returned stays good until the same thread asks for the same root again or ends;
    // other roots and other threads have their own strings.
    thread_local std::string folders[3];
    folders[index] = RootFolderPath(index);
    return folders[index].c_str();
}

LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD, REGSAM access, HKEY* result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target target;
    if (LONG error = Resolve(root, target))
        return error;
    Path parts;
    if (!SplitPath(subKey, parts))
        return ERROR_INVALID_PARAMETER;
    Snapshot snapshot;
    const Key* base = nullptr;
    if (LONG error = ReadKey(target, snapshot, base))
        return error;
    // Every part must exist already. An empty sub-key finds the base itself, which gives a second,
    // independent handle to the same key.
    if (!FindKey(*base, parts))
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(target.m_folder, Joined(target.m_path, parts), access);
    return ERROR_SUCCESS;
}

// Opens the key when it is there; otherwise creates it together with each missing key on the way.
LONG RegCreateKeyEx(HKEY root, const char* subKey, DWORD, char*, DWORD, REGSAM access, void*, HKEY* result,
                    DWORD* disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target target;
    if (LONG error = Resolve(root, target))
        return error;
    Path parts;
    if (!SplitPath(subKey, parts))
        return ERROR_INVALID_PARAMETER;
    Path full = Joined(target.m_path, parts);
    {
        // This first look takes no write lock, so opening an existing key does not wait for
        // writers and does not need the right to create sub-keys.
        Snapshot snapshot;
        const Key* base = nullptr;
        if (LONG error = ReadKey(target, snapshot, base))
            return error;
        if (FindKey(*base, parts)) {
            if (disposition)
                *disposition = REG_OPENED_EXISTING_KEY;
            *result = NewHandle(target.m_folder, std::move(full), access);
            return ERROR_SUCCESS;
        }
    }
    if (!(target.m_access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    // A deeper key would be saved, but the parser would then refuse the whole hive.
    if (full.size() > kMaxDepth)
        return ERROR_INVALID_PARAMETER;
    bool created = false;
    LONG error = Mutate(target.m_folder, [&](Key& hive, bool& changed) -> LONG {
        // Everything is looked up again under the lock, because the tree may have changed since
        // the look above.
        Key* key = FindKey(hive, target.m_path);
        if (!key)
            return ERROR_KEY_DELETED;
        std::uint64_t now = NowFileTime();
        // With a present, "a\b\c" adds b and c; a and b get a new write time as parents. key stays
        // valid while its own children list grows, since key itself lives in its parent's list.
        for (const std::string& part : parts) {
            Key* child = FindChild(*key, part);
            if (!child) {
                key->m_lastWrite = now;
                key->m_children.push_back(Key{part, now, {}, {}});
                child = &key->m_children.back();
                changed = true;
            }
            key = child;
        }
        // Stays false when another writer made the key in the meantime, and the caller is then
        // told that it was opened.
        created = changed;
        return ERROR_SUCCESS;
    });
    if (error)
        return error;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(target.m_folder, std::move(full), access);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    // The predefined roots are not in the table; closing one succeeds and does nothing.
    if (RootIndex(key) >= 0)
        return ERROR_SUCCESS;
    State& state = TheState();
    std::lock_guard<std::mutex> guard(state.m_handleLock);
    return state.m_handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key) {
    // Every write is on disk before it returns.
    Target target;
    return Resolve(key, target);
}

// With null data only the type and size are reported, so a caller can ask first and allocate
// after. A null name means the value with the empty name.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (data && !cbData)
        return ERROR_INVALID_PARAMETER;
    Snapshot snapshot;
    const Key* found = nullptr;
    if (LONG error = ReadKey(target, snapshot, found))
        return error;
    const Value* value = FindValue(*found, valueName ? valueName : "");
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->m_type;
    if (data) {
        // Too small a buffer is left untouched and the size needed is returned. A caller should be
        // ready for this even after asking, as the value may grow between the calls.
        if (*cbData < value->m_data.size()) {
            *cbData = static_cast<DWORD>(value->m_data.size());
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, value->m_data.data(), value->m_data.size());
    }
    if (cbData)
        *cbData = static_cast<DWORD>(value->m_data.size());
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    if (!data && cbData > 0)
        return ERROR_INVALID_PARAMETER;
    std::string name = valueName ? valueName : "";
    // The bytes are copied before any lock is taken; the change below can then move them into the
    // tree, as it runs at most once.
    std::string bytes(reinterpret_cast<const char*>(data), data ? cbData : 0);
    return Mutate(target.m_folder, [&](Key& hive, bool& changed) -> LONG {
        Key* found = FindKey(hive, target.m_path);
        if (!found)
            return ERROR_KEY_DELETED;
        Value* value = FindValue(*found, name);
        // An equal value leaves changed false, so the file is not replaced and the key keeps its
        // write time.
        if (value && value->m_type == type && value->m_data == bytes)
            return ERROR_SUCCESS; // nothing to write
        // An existing value keeps its place in the order and the case of its first name; only type
        // and data are replaced.
        if (value) {
            value->m_type = type;
            value->m_data = std::move(bytes);
        } else {
            found->m_values.push_back(Value{name, type, std::move(bytes)});
        }
        found->m_lastWrite = NowFileTime();
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, const char* valueName) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = valueName ? valueName : "";
    // A missing value gives ERROR_FILE_NOT_FOUND before anything is edited, and the file is not
    // rewritten.
    return Mutate(target.m_folder, [&](Key& hive, bool& changed) -> LONG {
        Key* found = FindKey(hive, target.m_path);
        if (!found)
            return ERROR_KEY_DELETED;
        auto it = std::find_if(found->m_values.begin(), found->m_values.end(),
                               [&](const Value& v) { return SameName(v.m_name, name); });
        if (it == found->m_values.end())
            return ERROR_FILE_NOT_FOUND;
        found->m_values.erase(it);
        found->m_lastWrite = NowFileTime();
        changed = true;
        return ERROR_SUCCESS;
    });
}

namespace {

// Removes base\parts (not empty) with its branch, or only when it has no sub-keys.
LONG RemoveKey(const Target& target, const Path& parts, bool refuseWithChildren) {
    return Mutate(target.m_folder, [&](Key& hive, bool& changed) -> LONG {
        Key* base = FindKey(hive, target.m_path);
        if (!base)
            return ERROR_KEY_DELETED;
        // Everything but the last name leads to the parent, which must be found because the key is
        // erased from its list. parts must not be empty, or end() - 1 would be out of range.
        Path parentPath(parts.begin(), parts.end() - 1);
        Key* parent = FindKey(*base, parentPath);
        if (!parent)
            return ERROR_FILE_NOT_FOUND;
        auto it = std::find_if(parent->m_children.begin(), parent->m_children.end(),
                               [&](const Key& k) { return SameName(k.m_name, parts.back()); });
        if (it == parent->m_children.end())
            return ERROR_FILE_NOT_FOUND;
        // Only sub-keys stand in the way; a key that still has values can be removed.
        if (refuseWithChildren && !it->m_children.empty())
            return ERROR_ACCESS_DENIED;
        parent->m_children.erase(it);
        parent->m_lastWrite = NowFileTime();
        changed = true;
        return ERROR_SUCCESS;
    });
}

// A handle's own key is deleted by naming it from its parent.
bool SplitOwnKey(Target& target, Path& parts) {
    // Moves the last name from the handle's path into parts: a handle to a\b with no parts becomes
    // the base a and the part b. A path that already names a sub-key is left as it is.
    if (!parts.empty())
        return true;
    if (target.m_path.empty())
        return false; // a root cannot go
    parts.push_back(target.m_path.back());
    target.m_path.pop_back();
    return true;
}

} // namespace

LONG RegDeleteKey(HKEY key, const char* subKey) {
    if (!subKey)
        return ERROR_INVALID_PARAMETER;
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    Path parts;
    if (!SplitPath(subKey, parts))
        return ERROR_INVALID_PARAMETER;
    // Checked before the path is split up, so a vanished key gives ERROR_KEY_DELETED; RemoveKey,
    // starting from the parent, would report ERROR_FILE_NOT_FOUND.
    if (parts.empty()) {
        // The handle's own key: it must still be there to be deleted.
        Snapshot snapshot;
        const Key* own = nullptr;
        if (LONG error = ReadKey(target, snapshot, own))
            return error;
    }
    if (!SplitOwnKey(target, parts))
        return ERROR_ACCESS_DENIED;
    return RemoveKey(target, parts, true);
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    Path parts;
    if (!SplitPath(subKey, parts))
        return ERROR_INVALID_PARAMETER;
    // A named sub-key goes with its whole branch. Without a name the handle's key stays and only
    // its contents are removed, which is also how a root can be emptied.
    if (!parts.empty())
        return RemoveKey(target, parts, false);
    constexpr REGSAM kNeeded = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_SET_VALUE;
    if ((target.m_access & kNeeded) != kNeeded)
        return ERROR_ACCESS_DENIED;
    return Mutate(target.m_folder, [&](Key& hive, bool& changed) -> LONG {
        Key* found = FindKey(hive, target.m_path);
        if (!found)
            return ERROR_KEY_DELETED;
        // Nothing to clear, so nothing is written and the write time stays.
        if (found->m_values.empty() && found->m_children.empty())
            return ERROR_SUCCESS;
        found->m_values.clear();
        found->m_children.clear();
        found->m_lastWrite = NowFileTime();
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD*, char* className, DWORD* cchClass,
                  FILETIME* lastWrite) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    if (!name || !cchName)
        return ERROR_INVALID_PARAMETER;
    Snapshot snapshot;
    const Key* found = nullptr;
    if (LONG error = ReadKey(target, snapshot, found))
        return error;
    // Each call looks at the current tree, and the index is a position in it. Deleting a sub-key
    // moves the later ones down by one, so a loop that deletes should go from the highest index
    // down or ask for index 0 again.
    if (index >= found->m_children.size())
        return ERROR_NO_MORE_ITEMS;
    const Key& child = found->m_children[index];
    if (LONG error = CopyName(child.m_name, name, cchName))
        return error;
    NoClass(className, cchClass);
    if (lastWrite)
        *lastWrite = ToFileTime(child.m_lastWrite);
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName, DWORD*, DWORD* type, BYTE* data,
                  DWORD* cbData) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (!valueName || !cchValueName || (data && !cbData))
        return ERROR_INVALID_PARAMETER;
    Snapshot snapshot;
    const Key* found = nullptr;
    if (LONG error = ReadKey(target, snapshot, found))
        return error;
    if (index >= found->m_values.size())
        return ERROR_NO_MORE_ITEMS;
    const Value& value = found->m_values[index];
    const DWORD size = static_cast<DWORD>(value.m_data.size());
    // Both buffers are checked before either is filled, so a short data buffer does not leave a
    // name copied with its length changed.
    bool nameFits = *cchValueName >= value.m_name.size() + 1;
    bool dataFits = !data || *cbData >= size;
    if (type)
        *type = value.m_type;
    if (!nameFits || !dataFits) {
        // Each size is corrected only where its buffer was too small; the name's size includes the
        // NUL. The type has been delivered by then.
        if (!nameFits)
            *cchValueName = static_cast<DWORD>(value.m_name.size() + 1);
        if (!dataFits)
            *cbData = size;
        return ERROR_MORE_DATA;
    }
    // Cannot fail here, as nameFits has tested the same condition.
    CopyName(value.m_name, valueName, cchValueName);
    if (data)
        std::memcpy(data, value.m_data.data(), size);
    if (cbData)
        *cbData = size;
    return ERROR_SUCCESS;
}

// Takes all figures from one snapshot, so they agree with each other; a later call may already see
// another tree. Null outputs are skipped.
LONG RegQueryInfoKey(HKEY key, char* className, DWORD* cchClass, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, FILETIME* lastWrite) {
    Target target;
    if (LONG error = Resolve(key, target))
        return error;
    if (!(target.m_access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    Snapshot snapshot;
    const Key* found = nullptr;
    if (LONG error = ReadKey(target, snapshot, found))
        return error;
    NoClass(className, cchClass);
    // Name lengths are in bytes without the NUL, so a buffer for enumerating needs one more: a
    // longest name of 4 calls for 5. The data length is the full stored size.
    std::size_t longestKey = 0;
    for (const Key& child : found->m_children)
        longestKey = std::max(longestKey, child.m_name.size());
    std::size_t longestName = 0;
    std::size_t longestData = 0;
    for (const Value& value : found->m_values) {
        longestName = std::max(longestName, value.m_name.size());
        longestData = std::max(longestData, value.m_data.size());
    }
    if (subKeys)
        *subKeys = static_cast<DWORD>(found->m_children.size());
    if (maxSubKeyLen)
        *maxSubKeyLen = static_cast<DWORD>(longestKey);
    if (maxClassLen)
        *maxClassLen = 0;
    if (values)
        *values = static_cast<DWORD>(found->m_values.size());
    if (maxValueNameLen)
        *maxValueNameLen = static_cast<DWORD>(longestName);
    if (maxValueLen)
        *maxValueLen = static_cast<DWORD>(longestData);
    if (securityDescriptor)
        *securityDescriptor = 0;
    if (lastWrite)
        *lastWrite = ToFileTime(found->m_lastWrite);
    return ERROR_SUCCESS;
}

} // namespace win
