// The test CA and its leaves, made by the openssl command.
#include "tests/support/testpki.h"

#include <fstream>
#include <sstream>

#include "tests/support/testenv.h"

namespace hrbl::testing {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Issue and SelfSigned both use this subject, so their certificates differ in the issuer, not in
// the name.
const char* const kTestLeafSubject =
    "/C=DE/ST=Hessen/L=Frankfurt/O=Harborline Test/OU=Engine/CN=127.0.0.1/emailAddress=tls@example.org"
    "/serialNumber=42";

TestPki::TestPki() : m_dir(TestPath("pki", true)) {
    // The openssl ca command needs its database and serial file in place before the first Issue:
    // an empty index, and 01 as the first serial number.
    std::ofstream(m_dir + "/index.txt");
    std::ofstream(m_dir + "/serial") << "01\n";
    // Every leaf has the same subject, so without unique_subject = no a second Issue would be
    // refused while the first leaf is in the index.
    std::ofstream(m_dir + "/ca.cnf") << "[ca]\ndefault_ca = testca\n[testca]\ndir = " << m_dir
                                    << "\ndatabase = " << m_dir << "/index.txt\nnew_certs_dir = " << m_dir
                                    << "\nserial = " << m_dir
                                    << "/serial\ndefault_md = sha256\npolicy = anything\nunique_subject = no\n"
                                       "[anything]\ncountryName = optional\nstateOrProvinceName = optional\n"
                                       "localityName = optional\norganizationName = optional\n"
                                       "organizationalUnitName = optional\ncommonName = supplied\n"
                                       "emailAddress = optional\nserialNumber = optional\n";
    // True only when the CA and the one key shared by all leaves were both made; a failed CA skips
    // the key.
    m_ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + Quote(m_dir + "/ca.key") + " -out " +
               Quote(Ca()) +
               " -subj '/O=Harborline/CN=Harborline Test CA' -days 2 -addext "
               "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
           Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + Quote(Key()));
}

std::string TestPki::Issue(const std::string& name, const std::string& san, const std::string& from,
                           const std::string& until) {
    const std::string base = m_dir + "/" + name;
    std::ofstream(base + ".ext") << "basicConstraints=CA:FALSE\nsubjectAltName=" << san << "\n";
    // An empty from means two days from now, and until is ignored. Otherwise both must be given,
    // in openssl's form such as 20200101000000Z; they enter the command unquoted.
    std::string dates = from.empty() ? " -days 2" : " -startdate " + from + " -enddate " + until;
    // Signing runs only once the request exists. -batch keeps openssl from waiting for a
    // confirmation, and -preserveDN keeps the request's field order.
    bool made = Run("openssl req -new -key " + Quote(Key()) + " -subj " + Quote(kTestLeafSubject) + " -out " +
                    Quote(base + ".csr")) &&
                Run("openssl ca -batch -notext -preserveDN -config " + Quote(m_dir + "/ca.cnf") + " -cert " +
                    Quote(Ca()) + " -keyfile " + Quote(m_dir + "/ca.key") + " -in " + Quote(base + ".csr") +
                    " -out " + Quote(base + ".pem") + " -extfile " + Quote(base + ".ext") + dates);
    return made ? base + ".pem" : std::string();
}

std::string TestPki::SelfSigned(const std::string& name, const std::string& san) {
    const std::string path = m_dir + "/" + name + ".pem";
    bool made = Run("openssl req -x509 -key " + Quote(Key()) + " -subj " + Quote(kTestLeafSubject) +
                    " -addext " + Quote("subjectAltName=" + san) + " -days 2 -out " + Quote(path));
    return made ? path : std::string();
}

std::vector<std::uint8_t> TestPki::Fingerprint(const std::string& certificate) {
    const std::string out = m_dir + "/fingerprint.txt";
    std::vector<std::uint8_t> bytes;
    // Not through Run, whose own redirection would come later on the line, win over this one and
    // send the fingerprint to the log.
    if (RunCommand("openssl x509 -noout -sha1 -fingerprint -in " + Quote(certificate) + " > " + Quote(out)) != 0)
        return bytes;
    std::string text = ReadFile(out);
    std::size_t at = text.find('=');
    // Steps over two hex digits and a colon: "=AB:0F" gives 0xAB, then 0x0F. The bound on i + 1
    // stops at the line end, and text without "=" gives no bytes.
    for (std::size_t i = at + 1; at != std::string::npos && i + 1 < text.size(); i += 3)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool TestPki::Run(const std::string& command) {
    // 2>&1 must follow the log redirection for error output to land in the log too.
    return RunCommand(command + " >>" + Quote(m_dir + "/openssl.log") + " 2>&1") == 0;
}

} // namespace hrbl::testing
