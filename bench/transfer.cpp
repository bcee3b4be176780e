// File transfer speed over loopback: one large file down and up through
// the engine (the engine-driver tool: real engine threads, one job) against
// vsftpd without and with TLS, and down with MODE Z from proftpd; each timed
// side by side with curl and lftp on the same file in the same run. Prints
// the seconds, the bytes per second and the ratio ours over theirs (below 1
// means we are faster). Every fetched file is compared with the original.
//
//   transfer [MiB]     (1024 when not given)
//
// The servers are the integration tests' peers (tests/support/peers.h),
// started in a temporary folder on free loopback ports and stopped when done.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
std::string& MutableTestRoot();
}

namespace {

using namespace hrbl::testing;
using Clock = std::chrono::steady_clock;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Seconds the command took; negative when it failed.
double Time(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

// Half random bytes, half runs: something for MODE Z to compress.
bool MakeFile(const std::string& path, std::uint64_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::mt19937_64 random(42);
    std::vector<unsigned char> block(1 << 20);
    for (std::uint64_t written = 0; written < size;) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t value = random();
            for (int b = 0; b < 8; ++b)
                block[i + static_cast<std::size_t>(b)] = (i / 4096) % 2 ? 'r' : static_cast<unsigned char>(value >> (8 * b));
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        if (std::fwrite(block.data(), 1, n, out) != n) {
            std::fclose(out);
            return false;
        }
        written += n;
    }
    return std::fclose(out) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    return std::system(("cmp -s " + Quote(a) + " " + Quote(b)).c_str()) == 0;
}

void GiveToServer(const std::string& path) {
    std::system(("chown -R " + std::string(kFtpUser) + " " + Quote(path) + " 2>/dev/null").c_str());
}

struct Scenario {
    const char* name;
    PeerKind kind;
    PeerTls tls;
    bool modeZ;
    bool upload;
};

class Bench {
public:
    Bench(const std::string& root, std::uint64_t size) : m_root(root), m_size(size) {}

    bool Prepare() {
        m_original = m_root + "/original.bin";
        if (!MakeFile(m_original, m_size))
            return false;
        m_netrc = m_root + "/netrc";
        std::ofstream(m_netrc) << "machine 127.0.0.1 login " << kFtpUser << " password " << kFtpPassword << "\n";
        ::chmod(m_netrc.c_str(), 0600);
        return true;
    }

    int Run(const Scenario& s) {
        PeerOptions options;
        options.tls = s.tls;
        TestPeer peer(s.kind, options);
        const PeerStart start = peer.Start();
        if (start.outcome != PeerStart::Started) {
            std::fprintf(stderr, "%s: the server did not start: %s\n", s.name, start.message.c_str());
            return 1;
        }
        const std::string port = std::to_string(peer.Port());
        const std::string home = FtpHome();
        const std::string served = home + "/big.bin";
        std::system(("cp " + Quote(m_original) + " " + Quote(served)).c_str());
        std::system(("mkdir -p " + Quote(home + "/ours") + " " + Quote(home + "/curl") + " " + Quote(home + "/lftp"))
                        .c_str());
        GiveToServer(home);
        const std::string local = m_root + "/" + s.name;
        std::system(("rm -rf " + Quote(local) + "; mkdir -p " + Quote(local)).c_str());
        const bool tls = s.tls != PeerTls::None;

        std::string ours = "HRBL_FTP_PASSWORD=" + std::string(kFtpPassword) + " " + Quote(HRBL_ENGINE_DRIVER) +
                           " --port " + port + " --user " + kFtpUser + " --timeout 120 --deadline 3600";
        if (tls)
            ours += " --tls explicit --trust-cert";
        if (s.modeZ)
            ours += " --mode-z";
        std::string curl = "curl -s -S --netrc-file " + Quote(m_netrc);
        if (tls)
            curl += " --ssl-reqd -k";
        std::string lftp = "LFTP_PASSWORD=" + std::string(kFtpPassword) + " lftp -c 'set ssl:verify-certificate no; " +
                           "set ftp:ssl-allow " + (tls ? "yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; "
                                                       : "no; ") +
                           "open --env-password -u " + kFtpUser + " ftp://127.0.0.1:" + port + "; ";
        const std::string url = "ftp://127.0.0.1:" + port;
        double tOurs, tCurl, tLftp;
        bool same = true;
        if (s.upload) {
            tOurs = Time(ours + " put " + Quote(m_original) + " /ours > " + Quote(local + "/ours.log") + " 2>&1");
            same = same && SameFile(home + "/ours/original.bin", m_original);
            tCurl = Time(curl + " -T " + Quote(m_original) + " " + url + "/curl/original.bin");
            tLftp = Time(lftp + "put \"" + m_original + "\" -o /lftp/original.bin' > /dev/null 2>&1");
        } else {
            tOurs = Time(ours + " get /big.bin " + Quote(local) + " > " + Quote(local + "/ours.log") + " 2>&1");
            same = same && SameFile(local + "/big.bin", m_original);
            tCurl = Time(curl + " -o " + Quote(local + "/curl.bin") + " " + url + "/big.bin");
            // Inside lftp's own single-quoted script: its double quotes.
            tLftp = Time(lftp + "get /big.bin -o \"" + local + "/lftp.bin\"' > /dev/null 2>&1");
        }
        if (tOurs < 0 || !same) {
            std::fprintf(stderr, "%s: the engine's transfer failed or differs (see %s/ours.log)\n", s.name,
                         local.c_str());
            return 1;
        }
        const double bytes = static_cast<double>(m_size);
        std::printf("%-28s ours %7.2f s %12.0f B/s", s.name, tOurs, bytes / tOurs);
        auto other = [&](const char* name, double t) {
            if (t < 0)
                std::printf(" | %s failed", name);
            else
                std::printf(" | %s %7.2f s %12.0f B/s ratio %.2f", name, t, bytes / t, tOurs / t);
        };
        other("curl", tCurl);
        other("lftp", tLftp);
        std::printf("\n");
        std::fflush(stdout);
        // The next scenario starts with an empty served folder.
        std::system(("rm -rf " + Quote(home) + "/* " + Quote(local)).c_str());
        return 0;
    }

private:
    std::string m_root;
    std::uint64_t m_size;
    std::string m_original;
    std::string m_netrc;
};

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mebibytes = 1024;
    if (argc > 1)
        mebibytes = std::strtoull(argv[1], nullptr, 10);
    if (mebibytes == 0) {
        std::fprintf(stderr, "usage: transfer [MiB]\n");
        return 2;
    }
    char folder[] = "/tmp/hrbl-bench-transfer-XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = folder;
    ::chmod(root.c_str(), 0755);
    MutableTestRoot() = root; // the peers' folders live below it
    Bench bench(root, mebibytes << 20);
    int failures = 0;
    if (!bench.Prepare()) {
        std::fprintf(stderr, "transfer: could not write the test file in %s\n", root.c_str());
        failures = 1;
    } else {
        std::printf("%llu MiB over loopback; ratio = ours / theirs (curl and lftp have no MODE Z: plain for them)\n",
                    static_cast<unsigned long long>(mebibytes));
        const Scenario scenarios[] = {
            {"vsftpd plain download", PeerKind::Vsftpd, PeerTls::None, false, false},
            {"vsftpd plain upload", PeerKind::Vsftpd, PeerTls::None, false, true},
            {"vsftpd TLS download", PeerKind::Vsftpd, PeerTls::Explicit, false, false},
            {"vsftpd TLS upload", PeerKind::Vsftpd, PeerTls::Explicit, false, true},
            {"proftpd MODE Z download", PeerKind::Proftpd, PeerTls::None, true, false},
        };
        for (const Scenario& s : scenarios)
            failures += bench.Run(s);
    }
    std::system(("rm -rf " + Quote(root)).c_str());
    return failures ? 1 : 0;
}
