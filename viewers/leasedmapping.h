// CLeasedMapping: a large file mapped copy-on-write under a read lease, so
// that opening it costs no copy. A mapping that other programs could change
// underneath (or cut short, which would fault on access) is never left
// standing: when another program opens the file for writing or truncates
// it, the kernel holds that program back and tells us; OnBreak then runs on
// the thread that opened the mapping, which copies what it needs and calls
// Close, and only then does the other program go on. Where no lease can be
// had (another writer has the file open, the file system has no leases),
// Open fails and the caller reads the file instead.
//
// Threads: opened, used and closed on one thread with a Qt event loop (the
// GUI thread); the kernel's signal only wakes that loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CLeasedMapping {
public:
    CLeasedMapping();
    ~CLeasedMapping();
    CLeasedMapping(const CLeasedMapping&) = delete;
    CLeasedMapping& operator=(const CLeasedMapping&) = delete;

    // Maps the whole regular file of that size (not 0); false leaves nothing open.
    bool Open(const std::string& path, std::uint64_t size);
    void Close();
    bool IsOpen() const { return m_pData != nullptr; }
    std::uint8_t* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }

    // Another program wants to change the file: copy out and Close.
    std::function<void()> OnBreak;

private:
    struct Notifier;
    static void Dispatch(int fd);

    int m_nFd = -1;
    std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
};
