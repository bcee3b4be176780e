// The trusted-certificates file: look-up and append (see the header).
#include "ftpclient/trustedcerts.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/folders.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

namespace {

// Reads whole 20-byte records from the file's current position until one matches. A short read
// ends the loop, whether it comes from the end of the file, a torn tail or a read error, so a
// partial record is never compared.
bool FileHolds(std::FILE* file, const CertFingerprint& fingerprint) {
    CertFingerprint record{};
    while (std::fread(record.data(), 1, record.size(), file) == record.size())
        if (record == fingerprint)
            return true;
    return false;
}

} // namespace

std::string TrustedCertsFilePath() {
    return win::DataFolder() + "/" + kTrustedCertsFileName;
}

bool TrustedCertsFileHolds(const CertFingerprint& fingerprint) {
    std::FILE* file = std::fopen(TrustedCertsFilePath().c_str(), "rb");
    if (!file)
        return false;
    const bool found = FileHolds(file, fingerprint);
    std::fclose(file);
    return found;
}

// True means that this call appended the record and the descriptor closed without error. A
// fingerprint that is already in the file gives false, as nothing is written then.
bool StoreTrustedCertificate(const CertFingerprint& fingerprint) {
    win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, kTrustedCertsMutexName);
    // An abandoned mutex counts as acquired.
    if (mutex)
        win::WaitForSingleObject(mutex, win::INFINITE);
    bool stored = false;
    if (!TrustedCertsFileHolds(fingerprint)) {
        // O_CREAT makes the file but not its parent folders, so the data folder has to exist
        // before the open. Both modes give access to the owner alone.
        win::CreateFolderPath(win::DataFolder(), 0700);
        const std::string path = TrustedCertsFilePath();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        struct stat info {};
        // With a size of 50 bytes, 50 % 20 is 10, so end is 40: the file is cut to two records and
        // the new one fills bytes 40 to 59. With a size of 40 nothing is cut.
        if (fd >= 0 && ::fstat(fd, &info) == 0) {
            // The new record starts at a record boundary: a torn tail (the
            // reader ignores it) would shift it and every later one.
            const off_t end = info.st_size - info.st_size % static_cast<off_t>(fingerprint.size());
            if ((end == info.st_size || ::ftruncate(fd, end) == 0) &&
                ::pwrite(fd, fingerprint.data(), fingerprint.size(), end) ==
                    static_cast<ssize_t>(fingerprint.size()))
                stored = true;
        }
        // Close can report a write error that came late, so a failure here takes back the success
        // noted above.
        if (fd >= 0 && ::close(fd) != 0)
            stored = false;
    }
    // The steps above have no early return, so each path that took the mutex comes through here to
    // release it.
    if (mutex) {
        win::ReleaseMutex(mutex);
        win::CloseHandle(mutex);
    }
    return stored;
}
