/*
 * Loads the shared library once per process and hands out its functions by ordinal. Load publishes
 * the handle and the table together, and only after the version and count match; until then Raw
 * and Symbol return null. One mutex guards both pointers, so any thread may call.
 */
#include "lumen/binding.h"

#include <dlfcn.h>
#include <mutex>

#include "platform/base/folders.h"

namespace lumen {
namespace {

std::mutex g_lock;
void* g_handle = nullptr;
const ExportTable* g_table = nullptr;

} // namespace

std::string Library::LibraryPath() {
    return win::ModuleFolder() + "../lib/liblumen32.so";
}

bool Library::Load(std::string* error) {
    std::lock_guard guard(g_lock);
    if (g_table)
        return true;
    void* handle = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        handle = ::dlopen("liblumen32.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror describes the latest attempt, so the message is about the search-path lookup,
        // not the first path.
        if (error)
            *error = ::dlerror();
        return false;
    }
    auto getTable = reinterpret_cast<const ExportTable* (*)()>(::dlsym(handle, "Lumen32ExportTable"));
    const ExportTable* table = getTable ? getTable() : nullptr;
    if (!table || table->version != kExportTableVersion || table->count != kOrdinalCount) {
        // Neither global is set yet, so a later Load can try again.
        if (error)
            *error = "liblumen32.so has no export table of this version";
        ::dlclose(handle);
        return false;
    }
    g_handle = handle; // stays loaded for the life of the process
    g_table = table;
    return true;
}

bool Library::IsLoaded() {
    std::lock_guard guard(g_lock);
    return g_table != nullptr;
}

ExportFn Library::Raw(unsigned ordinal) {
    std::lock_guard guard(g_lock);
    if (!g_table || ordinal >= g_table->count)
        return nullptr;
    return g_table->entries[ordinal];
}

void* Library::Symbol(const char* name) {
    std::lock_guard guard(g_lock);
    return g_handle ? ::dlsym(g_handle, name) : nullptr;
}

} // namespace lumen
