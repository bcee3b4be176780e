// Module registry and string tables. Tables are filled at start-up, before
// other threads run, and read afterwards from any thread; the lock keeps
// late registrations (a library loaded later) safe.
#include "platform/base/resources.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace win {
namespace {

struct ModuleTable {
    std::mutex lock;
    std::map<std::string, std::uintptr_t> modules;
    std::unordered_map<std::uintptr_t, std::unordered_map<UINT, std::string>> strings;
    // Handles are plain numbers, not addresses: the first module gets 0x400000, the second
    // 0x410000, in order of registration.
    std::uintptr_t next = 0x400000;
};

ModuleTable& Table() {
    static ModuleTable* table = new ModuleTable; // lives until the process ends
    return *table;
}

} // namespace

// Finds or creates the entry under the lock, so a name keeps one handle for the life of the
// process. A null name and "" share the same entry.
HINSTANCE RegisterModule(const char* name) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    std::string key = name ? name : "";
    auto it = t.modules.find(key);
    if (it == t.modules.end()) {
        it = t.modules.emplace(key, t.next).first;
        t.next += 0x10000;
    }
    return reinterpret_cast<HINSTANCE>(it->second);
}

HINSTANCE GetModuleHandle(const char* name) {
    // An unknown name is registered here rather than refused, so a handle asked for before the
    // library registers is the one it gets later.
    return RegisterModule(name);
}

void RegisterStringTable(HINSTANCE module, const StringEntry* entries, std::size_t count) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    // The module's table is created on first use, so the handle need not have an entry in modules.
    auto& strings = t.strings[reinterpret_cast<std::uintptr_t>(module)];
    for (std::size_t i = 0; i < count; ++i)
        strings[entries[i].id] = entries[i].text ? entries[i].text : "";
}

bool LoadString(HINSTANCE module, UINT id, std::string& out) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    auto mit = t.strings.find(reinterpret_cast<std::uintptr_t>(module));
    if (mit == t.strings.end())
        return false;
    auto sit = mit->second.find(id);
    if (sit == mit->second.end())
        return false;
    // The text is copied while the lock is held, because a later registration may replace the
    // stored string.
    out = sit->second;
    return true;
}

int LoadStringA(HINSTANCE module, UINT id, char* buffer, int cch) {
    if (!buffer || cch <= 0)
        return 0;
    std::string text;
    if (!LoadString(module, id, text)) {
        buffer[0] = '\0';
        return 0;
    }
    // One byte is kept for the NUL: with cch 5, "Harbor" is cut to "Harb" and 4 is returned. The
    // cut counts bytes, not characters.
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(cch - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace win
