// The editor's registry access: free functions over the registry (each
// takes a parent key and an optional subkey, opened or created for the
// call and closed again) and CRegistryKey, which holds one open key. Every
// failure gives FALSE and leaves the out arguments as they were (the key
// counts excepted, which become 0). User-interface thread only: the value
// enumeration keeps its state process-wide, so enumerations do not nest.
#pragma once

#include <string>
#include <vector>

#include "platform/base/registry.h"

namespace editors {

// A value read with its type: types 1, 2, 3, 6 and 7 own a copy of their
// bytes, REG_DWORD keeps the number; type 0 when empty.
struct RegistryValue {
    win::DWORD type = win::REG_NONE;
    std::vector<win::BYTE> bytes;
    win::DWORD number = 0;
    win::DWORD size = 0;
};

// Access rights of the three uses.
inline constexpr win::REGSAM kRegReadAccess = win::KEY_READ;
inline constexpr win::REGSAM kRegWriteAccess = win::KEY_WRITE;
inline constexpr win::REGSAM kRegDeleteAccess = win::KEY_READ | win::KEY_CREATE_SUB_KEY | win::KEY_SET_VALUE;

// The handle, or nullptr.
win::HKEY OpenRegKey(win::HKEY parent, const char* subkey, win::REGSAM access);
win::HKEY CreateRegKey(win::HKEY parent, const char* subkey, win::REGSAM access);
void CloseRegKey(win::HKEY key);

// Types 1, 2, 3, 4, 6 and 7; the previous contents of `value` go first.
bool QueryRegValue(win::HKEY key, const char* subkey, const char* name, RegistryValue& value);
bool QueryRegDWORD(win::HKEY key, const char* subkey, const char* name, win::DWORD& value);
// A REG_BINARY value that fits the buffer (a shorter one fills its start).
bool QueryRegBinary(win::HKEY key, const char* subkey, const char* name, void* buffer, win::DWORD size);
// A string value (1, 2, 6, 7) that fits the buffer with its NUL; the text
// is always NUL-terminated.
bool QueryRegString(win::HKEY key, const char* subkey, const char* name, char* buffer, win::DWORD size);

bool SetRegDWORD(win::HKEY key, const char* subkey, const char* name, win::DWORD value);
bool SetRegBinary(win::HKEY key, const char* subkey, const char* name, const void* bytes, win::DWORD size);
// REG_SZ with the text's NUL.
bool SetRegString(win::HKEY key, const char* subkey, const char* name, const char* text);

// Deletes every subkey of the key, the last first, recursively.
bool RemoveAllSubkeys(win::HKEY key);
// With a name: that value (of the subkey when given). Without: the
// subkey's whole tree, then the subkey.
bool DeleteRegKeyOrValue(win::HKEY key, const char* subkey, const char* name);
bool QueryRegKeyInfo(win::HKEY key, const char* subkey, win::DWORD& subkeys, win::DWORD& values);

// Values in the key's own order; FALSE when there is none left or a step fails.
bool EnumRegValueFirst(win::HKEY key, std::string& name, RegistryValue& value);
bool EnumRegValueNext(win::HKEY key, std::string& name, RegistryValue& value);
void EndRegValueEnum();

void FreeRegValue(RegistryValue& value);
// Types 1, 2, 6 and 7: the bytes as text, cut at the first NUL.
bool RegValueToString(const RegistryValue& value, std::string& text);
// Type 3 when the bytes fit.
bool CopyBinaryRegValue(const RegistryValue& value, void* buffer, win::DWORD size);

// One open key; the user closes it (the object does not).
class CRegistryKey {
public:
    bool Open(win::HKEY parent, const char* subkey, win::REGSAM access);
    bool Create(win::HKEY parent, const char* subkey, win::REGSAM access);
    void Close();
    win::HKEY GetKey() const { return m_hKey; }

    bool QueryDWORD(const char* name, win::DWORD& value) const;
    bool QueryBinary(const char* name, void* buffer, win::DWORD size) const;
    bool QueryString(const char* name, char* buffer, win::DWORD size) const;
    bool SetDWORD(const char* name, win::DWORD value) const;
    bool SetBinary(const char* name, const void* bytes, win::DWORD size) const;
    bool SetString(const char* name, const char* text) const;
    bool DeleteValue(const char* name) const;
    bool QueryInfo(win::DWORD& subkeys, win::DWORD& values) const;
    bool EnumFirstValue(std::string& name, RegistryValue& value) const;
    bool EnumNextValue(std::string& name, RegistryValue& value) const;
    void EndEnumValues() const;

private:
    win::HKEY m_hKey = nullptr;
};

} // namespace editors
