// The trusted-certificates file "HRBLTrustedCerts.dat" in the data folder:
// a flat run of 20-byte SHA-1 fingerprints of server certificates the user
// chose to always trust, in the order they were added; no header, no
// count; a trailing part shorter than 20 bytes is ignored. Records are only
// ever appended.
//
// Threads: any. Several instances of the program may append at once: the
// named mutex "SSL Cert Storage Mutex" makes the look-up and the append one
// step. The plain look-up takes no lock.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using CertFingerprint = std::array<std::uint8_t, 20>;

inline constexpr const char* kTrustedCertsFileName = "HRBLTrustedCerts.dat";
inline constexpr const char* kTrustedCertsMutexName = "SSL Cert Storage Mutex";

// The file's full path (data folder, '/', the name).
std::string TrustedCertsFilePath();

// True when the fingerprint is one of the file's records; false when it is
// not, or when the file is missing or cannot be read.
bool TrustedCertsFileHolds(const CertFingerprint& fingerprint);

// Under the named mutex: appends the fingerprint unless the file holds it
// already. A file that cannot be opened or written loses the choice
// silently (false).
bool StoreTrustedCertificate(const CertFingerprint& fingerprint);
