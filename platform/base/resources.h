// String tables by id, one per module. Each library registers its table at
// load; LoadString looks a text up in the module it is asked for.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

struct StringEntry {
    UINT id;
    const char* text;
};

// The module handle of the running program (nullptr name) or of a library
// of ours registered under its base name ("lumen32").
HRBL_BASE_API HINSTANCE GetModuleHandle(const char* name);
HRBL_BASE_API HINSTANCE RegisterModule(const char* name);

// Adds entries to a module's table; a later entry with the same id wins.
HRBL_BASE_API void RegisterStringTable(HINSTANCE module, const StringEntry* entries, std::size_t count);
template <std::size_t N>
inline void RegisterStringTable(HINSTANCE module, const StringEntry (&entries)[N]) {
    RegisterStringTable(module, entries, N);
}

// True and the text when the module holds the id.
HRBL_BASE_API bool LoadString(HINSTANCE module, UINT id, std::string& out);
// The Win32 form: copies at most cch-1 bytes and a NUL; returns the length
// copied, 0 when the id is missing.
HRBL_BASE_API int LoadStringA(HINSTANCE module, UINT id, char* buffer, int cch);

} // namespace win
