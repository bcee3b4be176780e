// Writing archive members to disk, for every reader that extracts: member
// names become safe path components below one target folder, the folder
// levels are walked and made by descriptors that never follow a link, and
// each file is written beside its place and renamed into it, so an
// existing file (or a link planted where it goes) is replaced, never
// written through. The private extraction root that the archive view
// extracts into lives here too.
//
// Threads: any; nothing here is shared between calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }
    // Closes now, reporting a failed close (a late write error).
    bool Close();

private:
    int m_fd = -1;
};

// Writes every byte, going on after interruptions.
bool WriteAll(int fd, const void* data, std::size_t size);

// The member's path below the target folder, as safe components: no
// absolute start, drive, "." or "..", whichever separator the name used.
std::vector<std::string> SafeComponents(const std::string& name);
// The components joined with '/', the path below the target they name.
std::string JoinComponents(const std::vector<std::string>& parts);

// Opens the folder at path (made 0700 when missing); closed when it
// cannot be had.
UniqueFd OpenTargetFolder(const std::string& path);
// Opens, making the missing ones, the first count levels of parts below
// dirFd without following a link; closed when a level cannot be had. With
// count 0 the answer is a duplicate of dirFd.
UniqueFd OpenFolderLevels(int dirFd, const std::vector<std::string>& parts, std::size_t count);

// One file on its way into a folder, created exclusively (no link
// followed): in its place when nothing is there, else under a hidden
// temporary name beside it that Commit renames over what is there.
// Dropped unfinished, the file made is removed.
class ExtractWriter {
public:
    ExtractWriter() = default;
    // mode: the new file's permission bits (the umask applies).
    ExtractWriter(int dirFd, std::string name, mode_t mode);
    ExtractWriter(ExtractWriter&& other) noexcept;
    ExtractWriter& operator=(ExtractWriter&& other) noexcept;
    ExtractWriter(const ExtractWriter&) = delete;
    ExtractWriter& operator=(const ExtractWriter&) = delete;
    ~ExtractWriter();

    bool IsOpen() const { return m_fd.IsOpen(); }
    int Fd() const { return m_fd.Get(); }
    bool Write(const void* data, std::size_t size) { return WriteAll(m_fd.Get(), data, size); }
    // Sets the modification time (when not 0), closes and renames the file
    // into place; false (the temporary file removed) when any step failed.
    bool Commit(std::time_t modified);
    // Removes the temporary file now.
    void Discard();

private:
    int m_dirFd = -1;
    std::string m_name;
    std::string m_tempName;
    UniqueFd m_fd;
};

// Writes a whole member: name below the target folder (its folder part
// kept unless flat), bytes as given. On success *written (when given) is
// the path below the target that was created.
bool WriteMemberFile(int targetFd, const std::string& name, bool flat, const void* data, std::size_t size,
                     std::time_t modified, std::string* written);

// The per-user folder the archive view extracts into: "<temporary
// folder>/extract", 0700, owned by us and no link (made or mended on
// first use); empty when it cannot be had safely.
std::string ExtractionRoot();
// Target folder of a mode: 0 the root itself, 1 "<root>/Harborline/<archive
// file name>"; every level made without following a link. Empty when it
// cannot be made.
std::string ExtractionTarget(int mode, const std::string& archivePath);
