// The registry: typed values in a tree of keys, kept in one hive file per
// root. Several programs use it at once, so nothing is cached beyond the
// parsed hive of a file that has not changed on disk; every write takes the
// hive's lock, re-reads, writes a temporary file, syncs and renames.
#pragma once

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

// Predefined roots.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

using REGSAM = DWORD;
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Keys and value names are case-insensitive, as on the original system, and
// keep the case they were created with. Results are the ERROR_* codes.
HRBL_BASE_API LONG RegOpenKeyEx(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
HRBL_BASE_API LONG RegCreateKeyEx(HKEY root, const char* subKey, DWORD reserved, char* className,
                                  DWORD options, REGSAM access, void* security, HKEY* result,
                                  DWORD* disposition);
HRBL_BASE_API LONG RegCloseKey(HKEY key);
HRBL_BASE_API LONG RegFlushKey(HKEY key);

// Reads fail rather than truncate: a buffer that is too small gives
// ERROR_MORE_DATA with the needed size in *cbData. data == nullptr asks for
// the size only.
HRBL_BASE_API LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                                   BYTE* data, DWORD* cbData);
HRBL_BASE_API LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD cbData);
HRBL_BASE_API LONG RegDeleteValue(HKEY key, const char* valueName);

// Deletes a key without sub-keys (as the system does); RegDeleteTree removes
// a whole branch (subKey nullptr or "" = everything below key).
HRBL_BASE_API LONG RegDeleteKey(HKEY key, const char* subKey);
HRBL_BASE_API LONG RegDeleteTree(HKEY key, const char* subKey);

// Enumeration runs in insertion order. A name buffer that is too small gives
// ERROR_MORE_DATA with the size needed (with the NUL) in *cchName; on success
// *cchName is the name's length without the NUL.
HRBL_BASE_API LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* cchName, DWORD* reserved,
                                char* className, DWORD* cchClass, FILETIME* lastWrite);
HRBL_BASE_API LONG RegEnumValue(HKEY key, DWORD index, char* valueName, DWORD* cchValueName,
                                DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
HRBL_BASE_API LONG RegQueryInfoKey(HKEY key, char* className, DWORD* cchClass, DWORD* reserved,
                                   DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* maxClassLen,
                                   DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                                   DWORD* securityDescriptor, FILETIME* lastWrite);

// Gathers the registry writes of the calling thread into one rewrite per
// hive at the end of the scope (saving many values at once costs one file
// replacement instead of one per value). Reads of this thread see the
// pending values; other processes see all of them at once when it ends.
// While it lives the thread holds the hives it wrote locked, so it must not
// wait for another thread that writes the registry. Scopes nest; the
// outermost one writes.
class HRBL_BASE_API RegistryWriteBatch {
public:
    RegistryWriteBatch();
    ~RegistryWriteBatch();
    RegistryWriteBatch(const RegistryWriteBatch&) = delete;
    RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;
    // Ends the batch now; the first error of the final writes, or ERROR_SUCCESS.
    LONG Finish();

private:
    bool m_finished = false;
    LONG m_result = ERROR_SUCCESS;
};

// Where each root lives: $HRBL_REGISTRY_USER, $HRBL_REGISTRY_MACHINE,
// $HRBL_REGISTRY_CLASSES override the folders under
// $XDG_CONFIG_HOME/harborline/{registry,machine,classes}.
HRBL_BASE_API const char* RegistryRootFolder(HKEY root);

} // namespace win
