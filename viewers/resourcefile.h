// The resources of a 32-bit program or library, read in place from a
// read-only view of the file: ResourceFile finds the root resource
// directory, ResourceDirectory walks one level of it, ResourceEntry is one
// resource of a type with its (first language's) data entry. Every
// directory, entry, name and data block is checked against the section that
// holds the resources before it is read; one that lies outside is not
// there. 64-bit images keep the resource directory at another place of
// their optional header, which is read from there.
//
// Ownership: the file owns the view; directories and entries point into
// it and must not outlive it. Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/filemapping.h"

class ResourceEntry;

class ResourceDirectory {
public:
    // The subdirectory of the numbered entry with this id, or none.
    std::unique_ptr<ResourceDirectory> SubdirectoryById(std::uint16_t id) const;
    std::unique_ptr<ResourceEntry> FindById(std::uint16_t id) const;
    // Exact, case-sensitive comparison of the names as CopyResourceName gives them.
    std::unique_ptr<ResourceEntry> FindByName(const std::string& name) const;
    // The entry after `previous` (the first for none): named entries first,
    // then numbered ones, in directory order; none after the last.
    std::unique_ptr<ResourceEntry> NextEntry(const ResourceEntry* previous) const;

    std::uint32_t RootRva() const { return m_root; }
    unsigned EntryCount() const { return m_count; }

private:
    friend class ResourceFile;
    friend class ResourceEntry;
    std::unique_ptr<ResourceEntry> EntryAt(unsigned index) const;

    const win::FileMapping* m_file = nullptr;
    std::uint64_t m_sectionStart = 0; // file offsets of the section's raw data
    std::uint64_t m_sectionEnd = 0;
    std::uint32_t m_root = 0;          // RVA of the root directory; 0: no resources
    std::int64_t m_delta = 0;          // PointerToRawData - VirtualAddress
    std::uint32_t m_directory = 0;     // RVA of this directory
    unsigned m_named = 0;
    unsigned m_count = 0;

    // A file offset for bytes at an RVA, inside the section; false when not.
    bool At(std::uint64_t rva, std::uint64_t n, std::uint64_t* offset) const;
};

class ResourceEntry {
public:
    // For a named entry the name, else empty.
    std::string Name() const;
    bool IsNamed() const { return m_nameWord & 0x80000000u; }
    std::uint16_t Id() const { return static_cast<std::uint16_t>(m_nameWord); }
    unsigned Index() const { return m_index; }
    // The resource's bytes (null when its data entry or data lie outside).
    const std::uint8_t* Data() const { return m_data; }
    std::uint32_t Size() const { return m_size; }

private:
    friend class ResourceDirectory;
    const ResourceDirectory* m_dir = nullptr;
    unsigned m_index = 0;
    std::uint32_t m_nameWord = 0;
    const std::uint8_t* m_data = nullptr;
    std::uint32_t m_size = 0;
};

class ResourceFile {
public:
    // Never fails as an operation: a file that cannot be read or is no
    // image with resources has no root (RootRva 0).
    void Open(const std::string& path);
    void Close();
    const ResourceDirectory& Root() const { return m_root; }
    bool HasResources() const { return m_root.m_root != 0; }

private:
    win::FileMapping m_file;
    ResourceDirectory m_root;
};

// The low byte of each UTF-16 unit of a counted string, as many as its
// count says and the buffer takes (length - 1 characters), zero-ended.
std::size_t CopyResourceName(const std::uint8_t* counted, std::size_t available, char* buffer, std::size_t length);

// Resource types the viewer shows.
constexpr std::uint16_t RT_CURSOR = 1;
constexpr std::uint16_t RT_BITMAP = 2;
constexpr std::uint16_t RT_ICON = 3;
constexpr std::uint16_t RT_DIALOG = 5;
