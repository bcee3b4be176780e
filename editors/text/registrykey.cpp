// The registry functions of the editor over win::Reg*. A subkey argument is
// opened (reading, deleting) or created (writing) for the one call and
// closed on every path; reads take the value into a local copy first, so a
// failed or oversized read never touches the caller's buffer.
#include "editors/text/registrykey.h"

#include <algorithm>
#include <cstring>

namespace editors {

namespace {

// Reads, writes, enumerates and deletes registry values and keys, reporting failure through the
// return value. Value reads and writes go through CallKey, which picks the key to work on and
// closes what it opened. Typed reads meet in QueryRegValue, which fetches raw bytes with ReadRaw
// and sorts them by type; the wrappers then check the type and copy out. Typed writes meet in
// SetRaw. Value enumeration is the one part with lasting state: g_enumeration is filled by the
// first call, advanced by the next ones and cleared at the end. CRegistryKey adds only a stored
// handle.
bool IsByteType(win::DWORD type) {
    return type == win::REG_SZ || type == win::REG_EXPAND_SZ || type == win::REG_BINARY || type == win::REG_LINK ||
           type == win::REG_MULTI_SZ;
}

// The byte types without REG_BINARY: a binary value is never handed out as text, even if its bytes
// happen to be printable.
bool IsStringType(win::DWORD type) {
    return type == win::REG_SZ || type == win::REG_EXPAND_SZ || type == win::REG_LINK || type == win::REG_MULTI_SZ;
}

// The key a call works on: the parent itself, or its subkey for the call.
class CallKey {
public:
    // A null or empty subkey borrows the parent, and m_owned stays false so the destructor leaves
    // the caller's handle open. A failed open or create leaves m_key null, which users detect
    // through Get().
    CallKey(win::HKEY parent, const char* subkey, win::REGSAM access, bool create) {
        if (!subkey || !*subkey) {
            m_key = parent;
            return;
        }
        m_key = create ? CreateRegKey(parent, subkey, access) : OpenRegKey(parent, subkey, access);
        m_owned = m_key != nullptr;
    }
    ~CallKey() {
        if (m_owned)
            CloseRegKey(m_key);
    }
    // A copy would hold the same handle and close it a second time.
    CallKey(const CallKey&) = delete;
    CallKey& operator=(const CallKey&) = delete;
    win::HKEY Get() const { return m_key; }

private:
    win::HKEY m_key = nullptr;
    bool m_owned = false;
};

// The value's type and bytes; false when it is missing or unreadable.
bool ReadRaw(win::HKEY key, const char* name, win::DWORD& type, std::vector<win::BYTE>& bytes) {
    // With no data buffer the first query only reports the type and the byte count.
    win::DWORD size = 0;
    if (!key || win::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS)
        return false;
    // Another program may grow the value between the two calls.
    for (int attempt = 0; attempt < 4; ++attempt) {
        bytes.resize(size);
        // In and out: the buffer's capacity going in, the value's real size coming out. It must be
        // set again on each attempt.
        win::DWORD got = size;
        const win::LONG rc = win::RegQueryValueEx(key, name, nullptr, &type, bytes.data(), &got);
        if (rc == win::ERROR_SUCCESS) {
            // The value may also have shrunk since the size query, so the surplus bytes are cut
            // off.
            bytes.resize(got);
            return true;
        }
        if (rc != win::ERROR_MORE_DATA)
            return false;
        // On ERROR_MORE_DATA the call has put the size now needed into got, which the next attempt
        // allocates. After four attempts the read gives up.
        size = got;
    }
    return false;
}

// The subkey is created if it is absent, so a write can leave a new key behind even when setting
// the value then fails.
bool SetRaw(win::HKEY key, const char* subkey, const char* name, win::DWORD type, const void* bytes,
            win::DWORD size) {
    CallKey target(key, subkey, kRegWriteAccess, true);
    return target.Get() && win::RegSetValueEx(target.Get(), name, 0, type, static_cast<const win::BYTE*>(bytes),
                                              size) == win::ERROR_SUCCESS;
}

// Where the running enumeration stands: a name buffer sized for the key's longest value name, the
// next index, and the value count taken at the start. The key itself is not kept, so the caller
// must pass the same one to every step.
struct Enumeration {
    std::vector<char> name;
    win::DWORD next = 0;
    win::DWORD count = 0;
};

Enumeration g_enumeration;

bool ReadEnumerated(win::HKEY key, std::string& name, RegistryValue& value) {
    // An empty name buffer means that no enumeration has been started, or that it has been ended.
    if (!key || g_enumeration.next >= g_enumeration.count || g_enumeration.name.empty())
        return false;
    win::DWORD cch = static_cast<win::DWORD>(g_enumeration.name.size());
    if (win::RegEnumValue(key, g_enumeration.next, g_enumeration.name.data(), &cch, nullptr, nullptr, nullptr,
                          nullptr) != win::ERROR_SUCCESS)
        return false;
    const std::string found(g_enumeration.name.data(), cch);
    // Only the name comes from the enumeration; the value is read again by that name, so type
    // checks and the growing-value retry are the same as for a direct read.
    if (!QueryRegValue(key, nullptr, found.c_str(), value))
        return false;
    // The index moves only after both name and value were read, and the caller's name changes only
    // then.
    ++g_enumeration.next;
    name = found;
    return true;
}

} // namespace

win::HKEY OpenRegKey(win::HKEY parent, const char* subkey, win::REGSAM access) {
    win::HKEY key = nullptr;
    return win::RegOpenKeyEx(parent, subkey, 0, access, &key) == win::ERROR_SUCCESS ? key : nullptr;
}

win::HKEY CreateRegKey(win::HKEY parent, const char* subkey, win::REGSAM access) {
    win::HKEY key = nullptr;
    return win::RegCreateKeyEx(parent, subkey, 0, nullptr, win::REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                               nullptr) == win::ERROR_SUCCESS
               ? key
               : nullptr;
}

void CloseRegKey(win::HKEY key) {
    if (key)
        win::RegCloseKey(key);
}

bool QueryRegValue(win::HKEY key, const char* subkey, const char* name, RegistryValue& value) {
    // Emptying first means a failed read leaves type REG_NONE: every failing return below comes
    // before value is filled in.
    FreeRegValue(value);
    CallKey source(key, subkey, kRegReadAccess, false);
    win::DWORD type = 0;
    std::vector<win::BYTE> bytes;
    if (!ReadRaw(source.Get(), name, type, bytes))
        return false;
    if (type == win::REG_DWORD) {
        // A REG_DWORD may be stored with any number of bytes; only exactly four can be copied into
        // number.
        if (bytes.size() != sizeof(win::DWORD))
            return false;
        std::memcpy(&value.number, bytes.data(), sizeof value.number);
    } else if (IsByteType(type)) {
        value.bytes = std::move(bytes);
    } else {
        return false;
    }
    value.type = type;
    value.size = type == win::REG_DWORD ? sizeof(win::DWORD) : static_cast<win::DWORD>(value.bytes.size());
    return true;
}

bool QueryRegDWORD(win::HKEY key, const char* subkey, const char* name, win::DWORD& value) {
    RegistryValue read;
    // The type test is needed because a string value also reads successfully, with number left at
    // 0.
    if (!QueryRegValue(key, subkey, name, read) || read.type != win::REG_DWORD)
        return false;
    value = read.number;
    return true;
}

bool QueryRegBinary(win::HKEY key, const char* subkey, const char* name, void* buffer, win::DWORD size) {
    RegistryValue read;
    return QueryRegValue(key, subkey, name, read) && CopyBinaryRegValue(read, buffer, size);
}

bool QueryRegString(win::HKEY key, const char* subkey, const char* name, char* buffer, win::DWORD size) {
    RegistryValue read;
    if (!buffer || !QueryRegValue(key, subkey, name, read) || !IsStringType(read.type))
        return false;
    // A value stored without its NUL needs room for one.
    const bool terminated = !read.bytes.empty() && read.bytes.back() == 0;
    // Bytes "abc" stored without a NUL need 4 bytes, while "abc" with its NUL is 4 bytes already.
    // An empty value needs 1 and yields an empty string.
    const std::size_t needed = read.bytes.size() + (terminated ? 0 : 1);
    if (needed > size)
        return false;
    if (!read.bytes.empty())
        std::memcpy(buffer, read.bytes.data(), read.bytes.size());
    // For a terminated value this rewrites the NUL just copied; otherwise it adds the missing one.
    buffer[needed - 1] = '\0';
    return true;
}

bool SetRegDWORD(win::HKEY key, const char* subkey, const char* name, win::DWORD value) {
    return SetRaw(key, subkey, name, win::REG_DWORD, &value, sizeof value);
}

bool SetRegBinary(win::HKEY key, const char* subkey, const char* name, const void* bytes, win::DWORD size) {
    return SetRaw(key, subkey, name, win::REG_BINARY, bytes, size);
}

bool SetRegString(win::HKEY key, const char* subkey, const char* name, const char* text) {
    if (!text)
        return false;
    // The registry counts the terminator in a string's size, hence the + 1: "//" is stored as 3
    // bytes.
    return SetRaw(key, subkey, name, win::REG_SZ, text, static_cast<win::DWORD>(std::strlen(text) + 1));
}

// Works depth first, since RegDeleteKey refuses a key that still has subkeys. The first failure
// stops the work and nothing is restored, so subkeys already deleted stay deleted. A key without
// subkeys gives true.
bool RemoveAllSubkeys(win::HKEY key) {
    win::DWORD count = 0;
    win::DWORD longest = 0;
    if (!key || win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
        return false;
    // The longest length is reported without the NUL, but RegEnumKeyEx needs room for it.
    std::vector<char> name(longest + 1);
    // Deleting a subkey moves the later ones down by one index. Going from count - 1 to 0 leaves
    // the indices still to be visited unchanged; counting upwards would skip every second subkey.
    for (win::DWORD index = count; index-- > 0;) {
        win::DWORD cch = static_cast<win::DWORD>(name.size());
        if (win::RegEnumKeyEx(key, index, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) !=
            win::ERROR_SUCCESS)
            return false;
        const std::string child(name.data(), cch);
        win::HKEY sub = OpenRegKey(key, child.c_str(), kRegDeleteAccess);
        if (!sub)
            return false;
        const bool emptied = RemoveAllSubkeys(sub);
        // The child's handle is closed before the child is deleted through its parent.
        CloseRegKey(sub);
        if (!emptied || win::RegDeleteKey(key, child.c_str()) != win::ERROR_SUCCESS)
            return false;
    }
    return true;
}

bool DeleteRegKeyOrValue(win::HKEY key, const char* subkey, const char* name) {
    // An empty name is still a name: it deletes the key's default value. Only nullptr selects the
    // tree deletion below.
    if (name) {
        CallKey target(key, subkey, kRegDeleteAccess, false);
        return target.Get() && win::RegDeleteValue(target.Get(), name) == win::ERROR_SUCCESS;
    }
    // Without a name and a subkey there is nothing to delete; the passed key itself is never
    // removed.
    if (!subkey || !*subkey)
        return false;
    win::HKEY sub = OpenRegKey(key, subkey, kRegDeleteAccess);
    if (!sub)
        return false;
    const bool emptied = RemoveAllSubkeys(sub);
    CloseRegKey(sub);
    return emptied && win::RegDeleteKey(key, subkey) == win::ERROR_SUCCESS;
}

bool QueryRegKeyInfo(win::HKEY key, const char* subkey, win::DWORD& subkeys, win::DWORD& values) {
    subkeys = 0;
    values = 0;
    CallKey source(key, subkey, kRegReadAccess, false);
    // The query writes to locals, so the out arguments are still 0 if it fails.
    win::DWORD keys = 0;
    win::DWORD count = 0;
    if (!source.Get() || win::RegQueryInfoKey(source.Get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr,
                                              &count, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
        return false;
    subkeys = keys;
    values = count;
    return true;
}

bool EnumRegValueFirst(win::HKEY key, std::string& name, RegistryValue& value) {
    win::DWORD count = 0;
    win::DWORD longest = 0;
    if (!key || win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                     nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
        return false;
    // Starting again simply overwrites the state of an enumeration that was not ended. The buffer
    // has one byte more than the longest name, for the NUL.
    g_enumeration.name.assign(longest + 1, '\0');
    g_enumeration.count = count;
    g_enumeration.next = 0;
    return ReadEnumerated(key, name, value);
}

bool EnumRegValueNext(win::HKEY key, std::string& name, RegistryValue& value) {
    return ReadEnumerated(key, name, value);
}

// Resets the count and the name buffer, so a further next call returns false until a new first
// call.
void EndRegValueEnum() {
    g_enumeration = Enumeration{};
}

void FreeRegValue(RegistryValue& value) {
    value = RegistryValue{};
}

bool RegValueToString(const RegistryValue& value, std::string& text) {
    if (!IsStringType(value.type))
        return false;
    const auto* begin = reinterpret_cast<const char*>(value.bytes.data());
    const auto* end = begin + value.bytes.size();
    // A multi-string holding "a", NUL, "b", NUL, NUL gives just "a". Without any NUL the whole
    // value is taken.
    text.assign(begin, std::find(begin, end, '\0'));
    return true;
}

// Here size is the buffer's capacity, not an expected length. A shorter value leaves the buffer's
// tail untouched and its length is not reported, so callers should fill the buffer beforehand.
bool CopyBinaryRegValue(const RegistryValue& value, void* buffer, win::DWORD size) {
    if (value.type != win::REG_BINARY || !buffer || value.bytes.size() > size)
        return false;
    if (!value.bytes.empty())
        std::memcpy(buffer, value.bytes.data(), value.bytes.size());
    return true;
}

// Replaces the stored handle without closing it, so call Close() before opening again. After a
// failure the handle is null and the query, set and enumeration methods return false.
bool CRegistryKey::Open(win::HKEY parent, const char* subkey, win::REGSAM access) {
    m_hKey = OpenRegKey(parent, subkey, access);
    return m_hKey != nullptr;
}

bool CRegistryKey::Create(win::HKEY parent, const char* subkey, win::REGSAM access) {
    m_hKey = CreateRegKey(parent, subkey, access);
    return m_hKey != nullptr;
}

// Clearing the handle makes a second Close() harmless.
void CRegistryKey::Close() {
    CloseRegKey(m_hKey);
    m_hKey = nullptr;
}

// This and the following methods pass no subkey, so the free functions borrow m_hKey and leave it
// open.
bool CRegistryKey::QueryDWORD(const char* name, win::DWORD& value) const {
    return QueryRegDWORD(m_hKey, nullptr, name, value);
}
bool CRegistryKey::QueryBinary(const char* name, void* buffer, win::DWORD size) const {
    return QueryRegBinary(m_hKey, nullptr, name, buffer, size);
}
bool CRegistryKey::QueryString(const char* name, char* buffer, win::DWORD size) const {
    return QueryRegString(m_hKey, nullptr, name, buffer, size);
}
bool CRegistryKey::SetDWORD(const char* name, win::DWORD value) const {
    return SetRegDWORD(m_hKey, nullptr, name, value);
}
bool CRegistryKey::SetBinary(const char* name, const void* bytes, win::DWORD size) const {
    return SetRegBinary(m_hKey, nullptr, name, bytes, size);
}
bool CRegistryKey::SetString(const char* name, const char* text) const {
    return SetRegString(m_hKey, nullptr, name, text);
}
bool CRegistryKey::DeleteValue(const char* name) const {
    return DeleteRegKeyOrValue(m_hKey, nullptr, name);
}
bool CRegistryKey::QueryInfo(win::DWORD& subkeys, win::DWORD& values) const {
    return QueryRegKeyInfo(m_hKey, nullptr, subkeys, values);
}
bool CRegistryKey::EnumFirstValue(std::string& name, RegistryValue& value) const {
    return EnumRegValueFirst(m_hKey, name, value);
}
bool CRegistryKey::EnumNextValue(std::string& name, RegistryValue& value) const {
    return EnumRegValueNext(m_hKey, name, value);
}
// Ends whichever enumeration is running, even one begun through another object.
void CRegistryKey::EndEnumValues() const {
    EndRegValueEnum();
}

} // namespace editors
