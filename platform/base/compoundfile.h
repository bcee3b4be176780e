// Read-only compound files (CFB version 3 and 4): the structured storage
// that Word 97, Works, WordPerfect and Excel files are kept in. A file is
// mapped, not read: only the sectors of its tables and of the streams asked
// for are ever touched, so a large or sparse file costs what its streams
// hold (and a stream read may stop at a bound). Every sector chain is bounded by the file
// and checked for loops, the directory walk keeps a visited set and a depth
// limit, and no stream is larger than the file. Widget-free, so the word
// and sheet readers share it.
//
// Threads: any; one object per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/filemapping.h"

namespace win {

class HRBL_BASE_API CompoundFile {
public:
    enum class EntryType : std::uint8_t { Empty = 0, Storage = 1, Stream = 2, Root = 5 };

    struct Entry {
        std::u16string name;
        EntryType type = EntryType::Empty;
        std::uint32_t left = kNoStream;
        std::uint32_t right = kNoStream;
        std::uint32_t child = kNoStream;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };

    static constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
    // Deeper storages than this are not searched.
    static constexpr int kMaxDepth = 32;

    // True when the file starts with the compound-file signature.
    static bool IsStorageFile(const std::string& path);

    CompoundFile() = default;
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // False when the data is no readable compound file (or no regular file).
    bool Open(const std::string& path);
    bool OpenBytes(std::vector<std::uint8_t> bytes);

    const std::vector<Entry>& Entries() const { return m_entries; }

    // Calls `visit` for the children of storage `parent` in the tree's
    // order (the element enumeration order); stops when it returns false.
    // Ids already seen are skipped, so a cyclic tree ends.
    void EnumElements(std::uint32_t parent, const std::function<bool(std::uint32_t id)>& visit) const;

    // Depth-first search below the root for a stream named one of `names`;
    // kNoStream when there is none.
    std::uint32_t FindStream(const std::vector<std::u16string>& names) const;

    // The stream's bytes, at most `most` of them; false when its chain is
    // broken or shorter than its size.
    bool ReadStream(std::uint32_t id, std::vector<std::uint8_t>& out, std::size_t most = SIZE_MAX) const;

private:
    bool Load();
    bool Parse();
    bool Chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::vector<std::uint32_t>& out,
               std::size_t most = SIZE_MAX) const;
    std::uint32_t Search(std::uint32_t storage, const std::vector<std::u16string>& names, int depth,
                         std::vector<bool>& searched) const;

    std::vector<std::uint8_t> m_owned; // the bytes given to OpenBytes
    FileMapping m_map;                 // or the file's view
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    unsigned m_sectorShift = 9;
    std::uint32_t m_miniCutoff = 4096;
    std::vector<std::uint32_t> m_fat;
    std::vector<std::uint32_t> m_miniFat;
    std::vector<std::uint8_t> m_miniStream;
    std::vector<Entry> m_entries;
};

} // namespace win
