// A server certificate as the TLS layer reads it, carried to the
// user-interface thread in a certificate question. A plain fixed-size
// record; texts are NUL-terminated and cut to fit. Allocated with malloc
// and freed with free by whoever ends up holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CertificateName {
    char Organization[256];
    char Unit[256];
    char CommonName[256];
    char Mail[256];
    char Country[256];
    char StateOrProvince[256];
    char Locality[256];
    char Other[1024]; // "short name=value;" per further entry
};

struct CertificateTime {
    std::int32_t Year, Month, Day, Hour, Minute, Second;
};

struct CertificateInfo {
    CertificateName Subject;
    CertificateName Issuer;
    CertificateTime ValidFrom;
    CertificateTime ValidUntil;
    std::uint8_t Fingerprint[20]; // SHA-1 of the certificate
    std::int32_t VerifyError;     // 0 when the chain verified
    std::int32_t VerifyDepth;
    std::int32_t RequestCounter;  // quoted back by the answer
    // 1 when the certificate names another host than the one connected to,
    // also when the chain failed for another reason first.
    std::int32_t HostMismatch;
};

static_assert(sizeof(CertificateInfo) == 5716);

// The text of a VerifyError ("Certificate has expired." and the like; 0 is
// "The certificate seems to be valid.").
const char* CertificateErrorText(int verifyError);
// Why the certificate did not verify, for the session log and the question:
// the chain's error, then the host mismatch when it is not that error
// already; empty for a certificate that verified.
std::string CertificateProblems(const CertificateInfo& info);
