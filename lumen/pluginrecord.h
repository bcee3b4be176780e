// The plug-in table of the context record (ViewerContext.PluginTable):
// entries the library reads but nothing in Harborline fills. A plug-in is
// a shared library loaded by path for each use.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>

namespace lumen {

struct PluginRecord {
    char Path[260];
    std::uint16_t FileTypeCode;
    std::uint16_t Kind;
};

// The path of the first entry for the file type; empty for none.
std::string FindPluginPath(std::uint16_t fileType);

// The library loaded for one call; its function by name (null when the
// library or the function is missing).
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    bool Loaded() const { return m_handle != nullptr; }
    void* Function(const char* name) const;

private:
    void* m_handle = nullptr;
};

} // namespace lumen
