// The texts of a certificate's verification result.
#include "ftpengine/certificateinfo.h"

#include "ftpengine/socketlayers.h"

// Puts a verification result into words: CertificateProblems looks the chain's code up in
// CertificateErrorText, which gives one general text for a code outside its table, and then adds
// the host mismatch.
const char* CertificateErrorText(int verifyError) {
    switch (verifyError) {
    case 0: return "The certificate seems to be valid.";
    case 2: return "Unable to get issuer certificate.";
    case 4: return "Unable to decrypt certificate signature.";
    case 6: return "Unable to decode issuer public key.";
    case 7: return "Certificate signature failure.";
    case 9: return "Certificate is not yet valid.";
    case 10: return "Certificate has expired.";
    case 13: return "Format error in certificate's valid from field.";
    case 14: return "Format error in certificate's valid until field.";
    case 18: return "Self signed certificate.";
    case 19: return "Self signed certificate in certificate chain.";
    case 20: return "Unable to get local issuer certificate.";
    case 21: return "Unable to verify the first certificate.";
    case 24: return "Invalid CA certificate.";
    case 25: return "Path length constraint exceeded.";
    case 26: return "Unsupported certificate purpose.";
    case 27: return "Certificate not trusted.";
    case 28: return "Certificate rejected.";
    case 32: return "Key usage does not include certificate signing.";
    case kSslVerifyHostMismatch: return "The certificate was not issued for this host.";
    case 3002: return "Certificate chain too long.";
    default: return "Unknown certificate verification error.";
    }
}

std::string CertificateProblems(const CertificateInfo& info) {
    std::string text;
    if (info.VerifyError != 0)
        text = CertificateErrorText(info.VerifyError);
    // A mismatch that is itself the VerifyError is in the text already and is not said twice.
    // VerifyError 10 with HostMismatch set gives "Certificate has expired. The certificate was not
    // issued for this host."; with VerifyError 0 the second sentence stands alone, without the
    // leading blank.
    if (info.HostMismatch && info.VerifyError != kSslVerifyHostMismatch)
        text += std::string(text.empty() ? "" : " ") + CertificateErrorText(kSslVerifyHostMismatch);
    return text;
}
