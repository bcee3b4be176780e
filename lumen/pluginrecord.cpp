// Plug-in lookup in the context record's table, loading with dlopen.
#include "lumen/pluginrecord.h"

#include <cstring>
#include <dlfcn.h>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"

namespace lumen {

std::string FindPluginPath(std::uint16_t fileType) {
    ViewerContext* ctx = State().context;
    if (!ctx || !ctx->PluginTable || ctx->PluginCount == 0)
        return {};
    const std::size_t size = win::GlobalSize(ctx->PluginTable);
    const auto* table = static_cast<const PluginRecord*>(win::GlobalLock(ctx->PluginTable));
    std::string path;
    if (table) {
        // The count is capped by the whole records the block can hold, so a PluginCount that is
        // too large does not index past the end. A 600-byte block holds two records of 264 bytes.
        const std::size_t count = std::min<std::size_t>(ctx->PluginCount, size / sizeof(PluginRecord));
        for (std::size_t i = 0; i < count; ++i)
            if (table[i].FileTypeCode == fileType) {
                // A path may fill all 260 characters with no terminator, so the copy is bounded by
                // the array.
                path.assign(table[i].Path, strnlen(table[i].Path, sizeof table[i].Path));
                break;
            }
        win::GlobalUnlock(ctx->PluginTable);
    }
    return path;
}

PluginLibrary::PluginLibrary(const std::string& path) {
    // An empty path, FindPluginPath's answer for no match, leaves the handle null, and Function
    // then returns null.
    if (!path.empty())
        m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

PluginLibrary::~PluginLibrary() {
    if (m_handle)
        ::dlclose(m_handle);
}

void* PluginLibrary::Function(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

} // namespace lumen
