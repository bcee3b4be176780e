// A test CA made with the openssl command in the current test's folder, and
// leaf certificates for one key: signed by the CA (any subjectAltName,
// any dates) or self-signed, with their SHA-1 fingerprints as openssl
// computes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hrbl::testing {

// The subject of every leaf (common name 127.0.0.1).
extern const char* const kTestLeafSubject;

class TestPki {
public:
    TestPki();

    bool Ok() const { return m_ok; }
    std::string Ca() const { return m_dir + "/ca.pem"; }
    std::string Key() const { return m_dir + "/leaf.key"; }

    // A leaf signed by the CA, its path ("" on failure); dates as openssl ca
    // takes them (YYMMDDHHMMSSZ for UTCTime, YYYYMMDDHHMMSSZ for
    // GeneralizedTime), none: valid for two days from now.
    std::string Issue(const std::string& name, const std::string& san, const std::string& from = "",
                      const std::string& until = "");
    // A self-signed leaf, for 127.0.0.1 unless san names another host.
    std::string SelfSigned(const std::string& name, const std::string& san = "IP:127.0.0.1");
    std::vector<std::uint8_t> Fingerprint(const std::string& certificate);

private:
    bool Run(const std::string& command);

    std::string m_dir;
    bool m_ok = false;
};

} // namespace hrbl::testing
