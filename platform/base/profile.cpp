// The application object's registry profile: HKEY_CURRENT_USER
// "Software\<registry key>\<profile name>", one sub-key per section, one
// value per entry. Reads open keys for reading only, so looking up a missing
// entry never creates anything; writes create the keys they need. Any value
// of the wrong type or size reads as the caller's default. No state of its
// own: every call goes to the registry, which is thread-safe.
#include <cstring>

#include "platform/base/registry.h"
#include "platform/base/winapp.h"

namespace win {
namespace {

bool HasText(const char* text) {
    return text && *text;
}

// Opens a section of the profile for reading; nullptr when it does not exist.
HKEY OpenSection(const CWinApp& app, const char* section, REGSAM access) {
    // An empty section would leave a trailing '\' on the path, which the registry accepts, and the
    // profile key itself would be opened instead.
    if (app.m_pszRegistryKey.empty() || app.m_pszProfileName.empty() || !HasText(section))
        return nullptr;
    std::string path = "Software\\" + app.m_pszRegistryKey + "\\" + app.m_pszProfileName + "\\" + section;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, access, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Closes the key when the scope ends, whichever return is taken. A null key is allowed, so the
// result of a failed open can be passed straight in.
class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : m_key(key) {}
    ~KeyCloser() {
        if (m_key)
            RegCloseKey(m_key);
    }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;
    HKEY Get() const { return m_key; }

private:
    HKEY m_key;
};

// Reads a whole value of the given type; false when missing or of another type.
bool ReadTyped(const CWinApp& app, const char* section, const char* entry, DWORD wanted, std::string& out) {
    if (!entry)
        return false;
    KeyCloser key(OpenSection(app, section, KEY_QUERY_VALUE));
    if (!key.Get())
        return false;
    // The value may change between asking for its size and reading it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The first query asks only for type and size, the second fetches the bytes. The type is
        // checked both times because the value may be replaced in between.
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (RegQueryValueEx(key.Get(), entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != wanted)
            return false;
        out.assign(size, '\0');
        LONG result = RegQueryValueEx(key.Get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(out.data()), &size);
        // The value grew after its size was taken; ask again, up to four times in all.
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS || type != wanted)
            return false;
        // The value may also have shrunk, so the text is cut to the size really read.
        out.resize(size);
        return true;
    }
    return false;
}

} // namespace

// The profile name is taken from the application name at this moment, so that name must be set
// before the call. A null key empties the registry key, after which reads give defaults and writes
// fail.
void CWinApp::SetRegistryKey(const char* registryKey) {
    m_pszRegistryKey = registryKey ? registryKey : "";
    m_pszProfileName = m_pszAppName;
}

// Creates the profile key when it is missing. The caller owns the handle and must close it.
HKEY CWinApp::GetAppRegistryKey() {
    if (m_pszRegistryKey.empty() || m_pszProfileName.empty())
        return nullptr;
    std::string path = "Software\\" + m_pszRegistryKey + "\\" + m_pszProfileName;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

HKEY CWinApp::GetSectionKey(const char* section) {
    if (!HasText(section))
        return nullptr;
    // The profile key's handle is closed on return; the section's handle carries its own full path
    // and does not depend on it. The caller closes the section's handle.
    KeyCloser app(GetAppRegistryKey());
    if (!app.Get())
        return nullptr;
    HKEY key = nullptr;
    if (RegCreateKeyEx(app.Get(), section, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Stored and default values both come back as UINT, so -1 is returned as 0xFFFFFFFF and a signed
// caller has to cast it back.
UINT CWinApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
    std::string data;
    if (!ReadTyped(*this, section, entry, REG_DWORD, data) || data.size() != sizeof(DWORD))
        return static_cast<UINT>(defaultValue);
    DWORD value = 0;
    std::memcpy(&value, data.data(), sizeof value);
    return value;
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* defaultValue) {
    std::string data;
    if (!ReadTyped(*this, section, entry, REG_SZ, data))
        return defaultValue ? defaultValue : "";
    // The writer stores the ending NUL as well: "abc" is four bytes in the registry and is cut
    // back to three here. Data without a NUL is returned whole.
    std::size_t end = data.find('\0');
    if (end != std::string::npos)
        data.resize(end);
    return data;
}

// On success the caller owns the array and frees it with delete[]. On failure whichever outputs
// were given are null and 0.
BOOL CWinApp::GetProfileBinary(const char* section, const char* entry, BYTE** data, UINT* bytes) {
    if (data)
        *data = nullptr;
    if (bytes)
        *bytes = 0;
    if (!data || !bytes)
        return FALSE;
    std::vector<BYTE> value;
    if (!GetProfileBinary(section, entry, value))
        return FALSE;
    *data = new BYTE[value.empty() ? 1 : value.size()];
    // An empty value still yields a one-byte array, so a non-null pointer with 0 bytes means the
    // entry exists but is empty.
    if (!value.empty())
        std::memcpy(*data, value.data(), value.size());
    *bytes = static_cast<UINT>(value.size());
    return TRUE;
}

BOOL CWinApp::GetProfileBinary(const char* section, const char* entry, std::vector<BYTE>& data) {
    data.clear();
    std::string value;
    if (!ReadTyped(*this, section, entry, REG_BINARY, value))
        return FALSE;
    data.assign(value.begin(), value.end());
    return TRUE;
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* entry, int value) {
    if (!entry)
        return FALSE;
    KeyCloser key(GetSectionKey(section));
    if (!key.Get())
        return FALSE;
    DWORD number = static_cast<DWORD>(value);
    return RegSetValueEx(key.Get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number) ==
           ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const char* value) {
    // With an empty section the path for deleting would end at the profile key, and the whole
    // profile would go instead of one section.
    if (!HasText(section))
        return FALSE;
    if (!entry) {
        // The whole section goes, with anything below it.
        if (m_pszRegistryKey.empty() || m_pszProfileName.empty())
            return FALSE;
        std::string path = "Software\\" + m_pszRegistryKey + "\\" + m_pszProfileName + "\\" + section;
        return RegDeleteTree(HKEY_CURRENT_USER, path.c_str()) == ERROR_SUCCESS;
    }
    // Deleting an entry opens the section without creating it, so removing something from a
    // missing section returns FALSE and leaves no empty key behind.
    if (!value) {
        KeyCloser key(OpenSection(*this, section, KEY_SET_VALUE));
        return key.Get() && RegDeleteValue(key.Get(), entry) == ERROR_SUCCESS;
    }
    KeyCloser key(GetSectionKey(section));
    if (!key.Get())
        return FALSE;
    // The size counts the ending NUL, so even an empty string is stored as one byte.
    return RegSetValueEx(key.Get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                         static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileBinary(const char* section, const char* entry, const BYTE* data, UINT bytes) {
    // Null data is accepted with a size of 0 and stores an empty value.
    if (!entry || (!data && bytes > 0))
        return FALSE;
    KeyCloser key(GetSectionKey(section));
    if (!key.Get())
        return FALSE;
    return RegSetValueEx(key.Get(), entry, 0, REG_BINARY, data, bytes) == ERROR_SUCCESS;
}

} // namespace win
