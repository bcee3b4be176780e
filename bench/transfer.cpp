// Transfer jobs over loopback, each timed side by side with curl and lftp in
// the same run: one large file down (to disk and to /dev/shm) and up against
// vsftpd without and with TLS, a MODE Z download of generated text from
// proftpd (with the client's CPU time per byte against raw zlib inflate of
// the same stream), a recursive download of many small files, and the speed
// limit held over a long transfer in both directions. Ours is the
// engine-driver tool: real engine threads, one session.
//
//   transfer [--rounds N] [--size MiB] [--text MiB] [--files N]
//            [--limit KBPS] [--limit-seconds S] [--jobs NAME,...] [MiB]
//
// Every job runs N rounds with the tools taking turns (the first tool of a
// round moves on by one each round); the median of each tool is printed with
// the ratio ours over theirs (below 1: we are faster) and the target beside
// it. Every file the engine fetched or sent is compared with the original.
// The servers are the integration tests' peers (tests/support/peers.h),
// started in a temporary folder on free loopback ports and stopped when done.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "bench/benchsupport.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
// Returns a reference, so main can set the root by assignment; it does so before Bench runs, and
// so before the first TestPeer is made.
std::string& MutableTestRoot();
}

namespace {

using namespace hrbl::testing;
using bench::MakeTempFolder;
using bench::Median;
using Clock = std::chrono::steady_clock;

// The level ours asks for MODE Z (the "Compression Level" option's default).
// lftp sends no level for downloads (its ftp:mode-z-level is for uploads) and
// proftpd has no setting for its default, so lftp is made to ask the same
// with a quoted OPTS: the server's deflate then costs both the same.
constexpr int kModeZLevel = 8;
// The highest ratio that still holds, since Line compares with <=. The same figure is written out
// in the target texts that Download and Upload pass, so a change here needs a change there.
constexpr double kPlainTarget = 1.1; // ours / curl

// What the command line can change, with the values used when an option is absent. ParseArguments
// lets only positive numbers through, and the jobs rely on that: with no rounds there would be no
// times to take a median of.
struct Settings {
    int rounds = 3;
    std::uint64_t mebibytes = 1024;
    std::uint64_t textMebibytes = 512;
    int smallFiles = 2000;
    // In units of 1024 bytes per second: Limit multiplies by 1024 for its file size and divides by
    // it for the measured rate.
    int limitKbps = 8000;
    // How long the transfer should last at the limit. It sets the size of the file and does not
    // stop anything after that time.
    int limitSeconds = 20;
    std::vector<std::string> jobs; // empty: all
};

// Printed on stderr by main when ParseArguments refuses an argument; the exit status is then 2.
const char* const kUsage =
    "usage: transfer [--rounds N] [--size MiB] [--text MiB] [--files N] [--limit KBPS]\n"
    "                [--limit-seconds S] [--jobs NAME,...] [MiB]\n"
    "jobs: download shm upload tls-download tls-upload tls-shm modez small limit\n";

// For untimed steps around the measurements. A failure is printed but not returned, so the caller
// goes on and the effect shows later, as a failed command or a comparison that does not match.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "transfer: '%s' failed\n", command.c_str());
}

// Whole seconds and microseconds are summed apart, so no carry is needed: 1 s 600000 us of user
// time and 0 s 700000 us of system time give 1 + 1.3 = 2.3.
double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One run of a command as Time saw it. The CPU figure is filled in even when the command failed,
// so look at the sign of seconds first.
struct Timed {
    double seconds = -1; // negative: the command failed
    double cpu = 0;      // user + system of the command and its children
};

// RUSAGE_CHILDREN covers children that have ended and been waited for, and system() waits for its
// shell, so the difference of the two readings is the cost of this command. Any other child of
// this process reaped between the readings would be counted too.
Timed Time(const std::string& command) {
    rusage before{}, after{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::getrusage(RUSAGE_CHILDREN, &after);
    // Any status but 0 counts as failure, whether the shell could not start or the tool ended with
    // an error.
    return Timed{status == 0 ? seconds : -1, CpuSeconds(after) - CpuSeconds(before)};
}

// Writes size bytes to path, a block at a time as make fills it (about a
// mebibyte each); the last block is cut to fit.
bool WriteMade(const std::string& path, std::uint64_t size, const std::function<void(std::string&)>& make) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    std::string block;
    // make must leave at least one byte in the block: an empty block would not advance written and
    // the loop would not end.
    for (std::uint64_t written = 0; written < size;) {
        make(block);
        // For 2.5 MiB made in blocks of 1 MiB this gives 1 MiB, 1 MiB and then half of the third
        // block.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        if (std::fwrite(block.data(), 1, n, out) != n) {
            std::fclose(out);
            return false;
        }
        written += n;
    }
    // Closing flushes what stdio still holds, so a full disk may show only here; the result has to
    // be part of the answer.
    return std::fclose(out) == 0;
}

// Half random bytes, half runs: bulk data that MODE Z could partly compress.
bool MakeFile(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    // A fixed seed gives the same bytes in every run, so figures of different runs come from the
    // same data.
    std::mt19937_64 random(seed);
    return WriteMade(path, size, [&](std::string& block) {
        block.resize(1 << 20);
        // Stretches of 4096 bytes alternate: offsets 0 to 4095 of a block are random, 4096 to 8191
        // are all 'r', and so on. The step of 8 uses up one 64-bit number at a time.
        for (std::size_t i = 0; i < block.size(); i += 8) {
            // Drawn for the runs of 'r' as well, where it is dropped. Skipping the draw there
            // would change the random bytes that follow.
            const std::uint64_t value = random();
            // The bytes are taken out by shifting, lowest first, so the file does not depend on
            // the machine's byte order.
            for (int b = 0; b < 8; ++b)
                block[i + static_cast<std::size_t>(b)] =
                    (i / 4096) % 2 ? 'r' : static_cast<char>(static_cast<unsigned char>(value >> (8 * b)));
        }
    });
}

// Lines of words drawn with a skewed choice from a fixed vocabulary: about
// as compressible as prose or logs.
bool MakeText(const std::string& path, std::uint64_t size) {
    std::mt19937_64 random(7);
    std::vector<std::string> words;
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        // 2 to 10 letters, as the remainder is 0 to 8.
        const int length = 2 + static_cast<int>(random() % 9);
        for (int c = 0; c < length; ++c)
            word += static_cast<char>('a' + random() % 26);
        words.push_back(word);
    }
    // Lives outside the lambda, so a line that is unfinished at the end of one block goes on in
    // the next with its count intact.
    std::size_t line = 0;
    return WriteMade(path, size, [&](std::string& block) {
        block.clear();
        // The last word may carry the block a few bytes past 1 MiB; WriteMade goes by the block's
        // real size.
        while (block.size() < (1u << 20)) {
            // The square of a uniform number favours the first words.
            const double u = static_cast<double>(random() % 1000000) / 1e6;
            // u stays below 1, so the index stays inside the vector: 0.999999 squared times 4000
            // is 3999.99, cut to 3999. With u = 0.5 the index is 1000, so half of the draws fall
            // on the first quarter of the words.
            const std::string& word = words[static_cast<std::size_t>(u * u * static_cast<double>(words.size()))];
            block += word;
            line += word.size() + 1;
            // The count includes the separator after each word. It is at most 72 before a word is
            // added and a word adds at most 11, so a line has at most 83 bytes with its line feed.
            if (line > 72) {
                block += '\n';
                line = 0;
            } else {
                block += ' ';
            }
        }
    });
}

// False also when either file is missing or cannot be read, since cmp then ends with a status
// other than 0 as well.
bool SameFile(const std::string& a, const std::string& b) {
    return std::system(("cmp -s " + Quote(a) + " " + Quote(b)).c_str()) == 0;
}

// A file found on one side only counts as a difference too, so leftovers in the fetched tree fail
// the check just as missing files do.
bool SameTree(const std::string& a, const std::string& b) {
    return std::system(("diff -r -q " + Quote(a) + " " + Quote(b) + " > /dev/null").c_str()) == 0;
}

// Raw zlib: CPU seconds to inflate a deflate stream in memory, the median
// of rounds like the tools' figures. The stream ends with its end mark or, as a server's stream may,
// with all of it taken after its last flush.
double InflateCpuSeconds(const std::vector<unsigned char>& compressed, int rounds) {
    // One buffer is overwritten again and again: the inflated text is dropped, and the figure
    // holds neither disk writes nor a growing result.
    std::vector<unsigned char> output(1 << 20);
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        timespec start{}, end{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
        z_stream d{};
        if (inflateInit(&d) != Z_OK)
            return -1;
        // zlib does not write through next_in; the cast is there because the field's type is not
        // const in its default build. The whole stream is handed over in one piece, so its length
        // must fit in uInt.
        d.next_in = const_cast<unsigned char*>(compressed.data());
        d.avail_in = static_cast<uInt>(compressed.size());
        int result = Z_OK;
        // inflate returns Z_OK as long as it makes progress. It stops with Z_STREAM_END at the end
        // mark, or with Z_BUF_ERROR once there is no input left, which is how a stream without an
        // end mark leaves the loop.
        while (result == Z_OK) {
            d.next_out = output.data();
            d.avail_out = static_cast<uInt>(output.size());
            result = inflate(&d, Z_NO_FLUSH);
        }
        // Z_BUF_ERROR counts as success only with all input taken. A damaged stream stops with
        // another code, and the function then answers -1 and not the time of a partial run.
        const bool whole = result == Z_STREAM_END || (result == Z_BUF_ERROR && d.avail_in == 0);
        // Comes before the check, so zlib's state is released on the failing path too, and before
        // the second clock reading, so its cost is part of the figure.
        inflateEnd(&d);
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
        if (!whole)
            return -1;
        seconds.push_back(static_cast<double>(end.tv_sec - start.tv_sec) +
                          static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9);
    }
    return Median(seconds);
}

// The file's deflate stream at the level, made in one pass in memory.
double InflateCpuSeconds(const std::string& path, int level, int rounds) {
    // Deflates the file into memory with no flush on the way and hands the result to the overload
    // above. The compression is not timed.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> compressed;
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK)
        return -1;
    std::vector<unsigned char> input(1 << 20), output(1 << 20);
    int flush = Z_NO_FLUSH;
    do {
        in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(in.gcount());
        // A read that comes up short puts the stream in a failed state, which marks the last
        // piece. A file of exactly 2 MiB takes three passes, the third with 0 bytes of input and
        // Z_FINISH.
        flush = in ? Z_NO_FLUSH : Z_FINISH;
        // A full output buffer means deflate may hold more, so it is called again until it leaves
        // room. Stopping earlier would lose the tail of the stream.
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            deflate(&z, flush);
            // Only the filled part is kept: the buffer's size less the room that deflate reported
            // as left.
            compressed.insert(compressed.end(), output.data(), output.data() + (output.size() - z.avail_out));
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return InflateCpuSeconds(compressed, rounds);
}

// The compressed bytes exactly as the server sends them in MODE Z at the
// level (Python's ftplib keeps a data connection's bytes as they come).
std::vector<unsigned char> ServerModeZStream(int port, const std::string& remote, int level, const std::string& out) {
    // The login, port and path are pasted into Python string literals, so the remote path must
    // hold no single quote or backslash. The output path goes in as an argument instead.
    const std::string script =
        "import ftplib,sys\n"
        "f=ftplib.FTP()\n"
        "f.connect('127.0.0.1'," + std::to_string(port) + ")\n"
        "f.login('" + std::string(kFtpUser) + "','" + std::string(kFtpPassword) + "')\n"
        "f.voidcmd('TYPE I')\n"
        "f.voidcmd('MODE Z')\n"
        "f.voidcmd('OPTS MODE Z LEVEL " + std::to_string(level) + "')\n"
        "o=open(sys.argv[1],'wb')\n"
        "f.retrbinary('RETR " + remote + "',o.write,blocksize=1<<20)\n"
        "o.close()\n"
        "f.quit()\n";
    const std::string scriptPath = out + ".py";
    // The unnamed stream closes at the end of this statement, so the script is complete on disk
    // before Python reads it.
    std::ofstream(scriptPath) << script;
    std::vector<unsigned char> stream;
    // An empty vector tells the caller that the fetch failed.
    if (std::system(("/usr/bin/python3 " + Quote(scriptPath) + " " + Quote(out) + " > /dev/null 2>&1").c_str()) != 0)
        return stream;
    std::ifstream in(out, std::ios::binary);
    stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    std::remove(scriptPath.c_str());
    return stream;
}

// One tool's way to move the job's data; empty when the tool sits the job out.
struct Tool {
    const char* name;
    // Goes through the shell in Time, so it carries its own environment assignments and
    // redirections.
    std::string command;
};

// The default of -1 stands for failed or not measured, and the printing methods test for it. Both
// medians are taken separately, so they may come from different rounds.
struct Medians {
    double seconds = -1;
    double cpu = 0;
};

// Prepare must come before Run. Each job in Run starts its own server, builds the tools' command
// lines with Ours, Curl and Lftp, has Rounds time them (Limit times a single run itself) and
// prints a line, while Count adds up the targets across all jobs.
class Bench {
public:
    Bench(const std::string& root, const Settings& settings) : m_root(root), m_settings(settings) {}

    bool Prepare() {
        // Gives curl the login through a file readable by its owner only, so the password is not
        // on curl's command line.
        m_netrc = m_root + "/netrc";
        std::ofstream(m_netrc) << "machine 127.0.0.1 login " << kFtpUser << " password " << kFtpPassword << "\n";
        ::chmod(m_netrc.c_str(), 0600);
        // The process number in the name keeps two runs at the same time out of each other's
        // folder.
        m_shm = "/dev/shm/hrbl-bench-" + std::to_string(::getpid());
        Shell("mkdir -p " + Quote(m_shm));
        return true;
    }

    // This folder is not below the root, so the removal at the end of main does not reach it.
    ~Bench() { std::system(("rm -rf " + Quote(m_shm)).c_str()); }

    bool Wanted(const char* job) const {
        return m_settings.jobs.empty() ||
               std::find(m_settings.jobs.begin(), m_settings.jobs.end(), job) != m_settings.jobs.end();
    }

    // Returns the number of transfers that failed or differed, not of missed targets: a slow but
    // correct run returns 0, and missed targets show only in the table and in the last line.
    int Run() {
        std::printf("loopback, %d round(s) per job, tools taking turns, median seconds; ratio = ours / theirs\n",
                    m_settings.rounds);
        std::printf("%-36s %8s %13s | %8s %13s %6s | %8s %13s %6s | %s\n", "job", "ours s", "ours B/s", "curl s",
                    "curl B/s", "ratio", "lftp s", "lftp B/s", "ratio", "target");
        std::fflush(stdout);
        int failures = 0;
        // These six jobs share one source file, which is written once before them and removed
        // after the last of them. The later jobs make their own data.
        const bool bulk = Wanted("download") || Wanted("shm") || Wanted("upload") || Wanted("tls-download") ||
                          Wanted("tls-upload") || Wanted("tls-shm");
        if (bulk) {
            m_big = m_root + "/original.bin";
            if (!MakeFile(m_big, m_settings.mebibytes << 20, 42)) {
                std::fprintf(stderr, "transfer: could not write %s\n", m_big.c_str());
                return 1;
            }
        }
        const std::string mib = " (" + std::to_string(m_settings.mebibytes) + " MiB)";
        if (Wanted("download"))
            failures += Download(("download to disk" + mib).c_str(), PeerTls::None, m_root + "/down");
        if (Wanted("shm"))
            failures += Download(("download to /dev/shm" + mib).c_str(), PeerTls::None, m_shm);
        if (Wanted("upload"))
            failures += Upload(("upload" + mib).c_str(), PeerTls::None);
        if (Wanted("tls-download"))
            failures += Download(("TLS download to disk" + mib).c_str(), PeerTls::Explicit, m_root + "/down");
        if (Wanted("tls-shm"))
            failures += Download(("TLS download to /dev/shm" + mib).c_str(), PeerTls::Explicit, m_shm);
        if (Wanted("tls-upload"))
            failures += Upload(("TLS upload" + mib).c_str(), PeerTls::Explicit);
        if (bulk)
            std::remove(m_big.c_str());
        if (Wanted("modez"))
            failures += ModeZ();
        if (Wanted("small"))
            failures += SmallFiles();
        if (Wanted("limit"))
            failures += Limit();
        std::printf("targets held: %d of %d\n", m_held, m_targets);
        return failures;
    }

private:
    // Starts the server with the file layout in place; false when it failed.
    bool StartPeer(TestPeer& peer, const char* job) {
        // On false the job returns 1 and Run goes on with the next one.
        const PeerStart start = peer.Start();
        if (start.outcome != PeerStart::Started) {
            std::fprintf(stderr, "%s: the server did not start: %s\n", job, start.message.c_str());
            return false;
        }
        return true;
    }

    // The command up to the verb. The extra part is appended as it stands, so it must begin with a
    // space. The password goes in through an environment assignment ahead of the program's name.
    std::string Ours(int port, PeerTls tls, const std::string& extra = std::string()) const {
        std::string ours = "HRBL_FTP_PASSWORD=" + std::string(kFtpPassword) + " " + Quote(HRBL_ENGINE_DRIVER) +
                           " --port " + std::to_string(port) + " --user " + kFtpUser +
                           " --timeout 120 --deadline 3600 --overwrite";
        if (tls != PeerTls::None)
            ours += " --tls explicit --trust-cert";
        return ours + extra;
    }

    // -s with -S drops the progress display but keeps error messages. With TLS, --ssl-reqd makes
    // curl fail where it could otherwise go on unencrypted, and -k accepts the server's
    // certificate without verifying it.
    std::string Curl(PeerTls tls) const {
        std::string curl = "curl -s -S --netrc-file " + Quote(m_netrc);
        if (tls != PeerTls::None)
            curl += " --ssl-reqd -k";
        return curl;
    }

    // Up to the open command of lftp's script, inside its single quotes.
    static std::string Lftp(int port, PeerTls tls, const std::string& settings = std::string()) {
        // The single quote opened here stays open: the caller appends its lftp commands and then
        // the closing quote. Extra settings must end with a semicolon, since the open command
        // follows directly. --env-password makes lftp take LFTP_PASSWORD.
        return "LFTP_PASSWORD=" + std::string(kFtpPassword) + " lftp -c 'set ssl:verify-certificate no; " +
               "set ftp:ssl-allow " +
               (tls != PeerTls::None ? "yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; " : "no; ") +
               settings + "open --env-password -u " + kFtpUser + " ftp://127.0.0.1:" + std::to_string(port) + "; ";
    }

    // Runs the tools in turns; `before` runs untimed ahead of each command
    // (clearing the target), `check` after ours. Medians per tool, or the
    // seconds of the first round that failed as -1.
    std::vector<Medians> Rounds(const std::vector<Tool>& tools, const std::function<void(std::size_t)>& before,
                                const std::function<bool()>& checkOurs) {
        // Results keep the order of the tools, whatever order they ran in. Ours must be the first
        // entry, because the check of the fetched or sent data is tied to index 0.
        std::vector<std::vector<double>> seconds(tools.size()), cpu(tools.size());
        // One failed round rules a tool out: it is skipped from then on and its earlier times are
        // not used.
        std::vector<bool> failed(tools.size(), false);
        for (int round = 0; round < m_settings.rounds; ++round) {
            for (std::size_t k = 0; k < tools.size(); ++k) {
                // With three tools, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2,
                // 0, 1, so no tool keeps the place behind the same neighbour's leftovers in every
                // round.
                const std::size_t t = (k + static_cast<std::size_t>(round)) % tools.size();
                if (failed[t])
                    continue;
                before(t);
                // Writes out what the previous tool and the clearing left in the page cache, so
                // the next command does not compete with that writing while it is timed.
                Shell("sync");
                const Timed timed = Time(tools[t].command);
                // The comparison starts after Time has returned, so it adds nothing to our figure,
                // and it is skipped when the command itself failed.
                if (timed.seconds < 0 || (t == 0 && !checkOurs())) {
                    failed[t] = true;
                    continue;
                }
                seconds[t].push_back(timed.seconds);
                cpu[t].push_back(timed.cpu);
            }
        }
        std::vector<Medians> result(tools.size());
        // A tool that failed keeps the default of -1 seconds.
        for (std::size_t t = 0; t < tools.size(); ++t)
            if (!failed[t])
                result[t] = Medians{Median(seconds[t]), Median(cpu[t])};
        return result;
    }

    // One table line; the ratio under target is checked against `targetTool`
    // (1 curl, 2 lftp).
    int Line(const char* job, double bytes, const std::vector<Medians>& m, std::size_t targetTool, double target,
             const char* targetText) {
        // Without a time of ours there is no ratio to form. This is the one case that counts as a
        // failure towards the exit status.
        if (m[0].seconds < 0) {
            std::printf("%-36s the engine's transfer failed or differs\n", job);
            std::fflush(stdout);
            return 1;
        }
        std::printf("%-36s %8.2f %13.0f", job, m[0].seconds, bytes / m[0].seconds);
        // Always fills both columns, with dashes for a tool that is not in the list, so the table
        // stays aligned.
        for (std::size_t t = 1; t < 3; ++t) {
            if (t >= m.size())
                std::printf(" | %8s %13s %6s", "-", "-", "-");
            else if (m[t].seconds < 0)
                std::printf(" | %8s %13s %6s", "failed", "", "");
            else
                std::printf(" | %8.2f %13.0f %6.2f", m[t].seconds, bytes / m[t].seconds, m[0].seconds / m[t].seconds);
        }
        // A target whose tool failed or is absent is printed as not measured and left out of the
        // count, so it lowers neither side of the summary.
        if (targetTool < m.size() && m[targetTool].seconds > 0) {
            // 10.5 s against 10 s is 1.05 and holds a target of 1.1; 11.5 s is 1.15 and does not.
            const bool holds = m[0].seconds / m[targetTool].seconds <= target;
            std::printf(" | %s: %s\n", targetText, holds ? "holds" : "FAILS");
            Count(holds);
        } else {
            std::printf(" | %s: not measured\n", targetText);
        }
        std::fflush(stdout);
        return 0;
    }

    void Count(bool holds) {
        ++m_targets;
        m_held += holds ? 1 : 0;
    }

    int Download(const char* job, PeerTls tls, const std::string& folder) {
        PeerOptions options;
        options.tls = tls;
        TestPeer peer(PeerKind::Vsftpd, options);
        if (!StartPeer(peer, job))
            return 1;
        const std::string home = FtpHome();
        Shell("cp " + Quote(m_big) + " " + Quote(home + "/big.bin"));
        GiveToServer(home);
        Shell("mkdir -p " + Quote(folder));
        const std::string url = "ftp://127.0.0.1:" + std::to_string(peer.Port());
        const std::string target = folder + "/big.bin";
        // The order matters: Line prints index 1 under curl and index 2 under lftp. All three
        // tools write the same target path, which is why it is removed ahead of each command.
        const std::vector<Tool> tools = {
            {"ours", Ours(peer.Port(), tls, " get /big.bin " + Quote(folder) + " > " + Quote(m_root + "/ours.log") +
                                                " 2>&1")},
            {"curl", Curl(tls) + " -o " + Quote(target) + " " + url + "/big.bin"},
            // Inside lftp's own single-quoted script: its double quotes.
            {"lftp", Lftp(peer.Port(), tls) + "get /big.bin -o \"" + target + "\"' > /dev/null 2>&1"},
        };
        const auto medians = Rounds(
            tools, [&](std::size_t) { std::remove(target.c_str()); },
            [&] { return SameFile(target, m_big); });
        std::remove(target.c_str());
        // The asterisk stays outside the quotes so that the shell expands it; the folder itself
        // remains.
        Shell("rm -rf " + Quote(home) + "/*");
        return Line(job, static_cast<double>(m_settings.mebibytes << 20), medians, 1, kPlainTarget, "<= 1.1x curl");
    }

    int Upload(const char* job, PeerTls tls) {
        PeerOptions options;
        options.tls = tls;
        TestPeer peer(PeerKind::Vsftpd, options);
        if (!StartPeer(peer, job))
            return 1;
        const std::string home = FtpHome();
        Shell("mkdir -p " + Quote(home + "/up"));
        GiveToServer(home);
        const std::string url = "ftp://127.0.0.1:" + std::to_string(peer.Port());
        // Looks at the server's folder directly instead of fetching the file back. Our command
        // names only the folder /up, so the file arrives under the name of m_big; this path must
        // follow if Run names the source differently.
        const std::string served = home + "/up/original.bin";
        const std::vector<Tool> tools = {
            {"ours", Ours(peer.Port(), tls, " put " + Quote(m_big) + " /up > " + Quote(m_root + "/ours.log") + " 2>&1")},
            {"curl", Curl(tls) + " -T " + Quote(m_big) + " " + url + "/up/original.bin"},
            {"lftp", Lftp(peer.Port(), tls) + "put \"" + m_big + "\" -o /up/original.bin' > /dev/null 2>&1"},
        };
        const auto medians = Rounds(
            tools, [&](std::size_t) { std::remove(served.c_str()); },
            [&] { return SameFile(served, m_big); });
        Shell("rm -rf " + Quote(home) + "/*");
        return Line(job, static_cast<double>(m_settings.mebibytes << 20), medians, 1, kPlainTarget, "<= 1.1x curl");
    }

    int ModeZ() {
        const std::string job = "MODE Z level " + std::to_string(kModeZLevel) + " text (" +
                                std::to_string(m_settings.textMebibytes) + " MiB)";
        const std::string text = m_root + "/text.txt";
        const std::uint64_t bytes = m_settings.textMebibytes << 20;
        if (!MakeText(text, bytes)) {
            std::fprintf(stderr, "transfer: could not write %s\n", text.c_str());
            return 1;
        }
        int failures = 0;
        std::vector<unsigned char> serverStream;
        {
            TestPeer peer(PeerKind::Proftpd);
            if (!StartPeer(peer, job.c_str()))
                return 1;
            const std::string home = FtpHome();
            Shell("cp " + Quote(text) + " " + Quote(home + "/text.txt"));
            GiveToServer(home);
            const std::string folder = m_root + "/down";
            Shell("mkdir -p " + Quote(folder));
            const std::string target = folder + "/text.txt";
            // No curl here, so index 1 is lftp in these medians, unlike in the other jobs.
            const std::vector<Tool> tools = {
                {"ours", Ours(peer.Port(), PeerTls::None,
                              " --mode-z get /text.txt " + Quote(folder) + " > " + Quote(m_root + "/ours.log") + " 2>&1")},
                {"lftp", Lftp(peer.Port(), PeerTls::None, "set ftp:use-mode-z yes; ") + "quote OPTS MODE Z LEVEL " +
                             std::to_string(kModeZLevel) + "; get /text.txt -o \"" + target + "\"' > /dev/null 2>&1"},
            };
            auto medians = Rounds(
                tools, [&](std::size_t) { std::remove(target.c_str()); },
                [&] { return SameFile(target, text); });
            std::remove(target.c_str());
            // Has to happen while the server runs and before its folder is emptied.
            serverStream = ServerModeZStream(peer.Port(), "/text.txt", kModeZLevel, m_root + "/stream.z");
            Shell("rm -rf " + Quote(home) + "/*");
            // The table's columns are curl then lftp; curl has no MODE Z.
            const std::vector<Medians> line = {medians[0], Medians{}, medians[1]};
            failures += LineWithoutCurl(job.c_str(), static_cast<double>(bytes), line);
            if (medians[0].seconds > 0) {
                // The target compares with inflating the very stream the
                // server sent (its flushes included); a one-pass stream of the
                // same file is printed beside it.
                const double zlib = InflateCpuSeconds(serverStream, m_settings.rounds);
                const double onePass = InflateCpuSeconds(text, kModeZLevel, m_settings.rounds);
                // Nanoseconds per byte of the plain text, not of the compressed stream: 1.61 s
                // over 512 MiB (536870912 bytes) is about 3.0. Both sides use the same divisor, so
                // the ratio is simply that of the CPU times.
                const double oursPerByte = medians[0].cpu / static_cast<double>(bytes) * 1e9;
                const double zlibPerByte = zlib / static_cast<double>(bytes) * 1e9;
                const double ratio = oursPerByte / zlibPerByte;
                // The test for zlib > 0 is needed because a failed inflate gives -1, and the
                // negative ratio from it would pass as below 1.5.
                const bool holds = zlib > 0 && ratio <= 1.5;
                std::printf("%-36s ours %.2f ns/B (%.2f s) | raw zlib inflate of the server's stream %.2f ns/B "
                            "(%.2f s, %zu bytes) | ratio %.2f | of a one-pass stream %.2f ns/B, ratio %.2f",
                            "  client CPU per byte", oursPerByte, medians[0].cpu, zlibPerByte, zlib,
                            serverStream.size(), ratio, onePass / static_cast<double>(bytes) * 1e9,
                            oursPerByte / (onePass / static_cast<double>(bytes) * 1e9));
                if (medians[1].seconds > 0)
                    std::printf(" | lftp %.2f ns/B", medians[1].cpu / static_cast<double>(bytes) * 1e9);
                std::printf(" | <= 1.5x raw zlib: %s\n", holds ? "holds" : "FAILS");
                std::fflush(stdout);
                Count(holds);
            }
        }
        std::remove(text.c_str());
        return failures;
    }

    // Takes the usual three places, with index 1 left unused, and judges against lftp at a ratio
    // of 1. As in Line, only a failed transfer of ours returns 1.
    int LineWithoutCurl(const char* job, double bytes, const std::vector<Medians>& m) {
        if (m[0].seconds < 0) {
            std::printf("%-36s the engine's transfer failed or differs\n", job);
            std::fflush(stdout);
            return 1;
        }
        std::printf("%-36s %8.2f %13.0f | %8s %13s %6s", job, m[0].seconds, bytes / m[0].seconds, "no MODE Z", "",
                    "");
        if (m[2].seconds < 0) {
            std::printf(" | %8s %13s %6s | <= lftp: not measured\n", "failed", "", "");
        } else {
            const double ratio = m[0].seconds / m[2].seconds;
            std::printf(" | %8.2f %13.0f %6.2f | <= lftp: %s\n", m[2].seconds, bytes / m[2].seconds, ratio,
                        ratio <= 1.0 ? "holds" : "FAILS");
            Count(ratio <= 1.0);
        }
        std::fflush(stdout);
        return 0;
    }

    // A tree of 10 folders of 10 subfolders each, the files spread over the
    // subfolders.
    int SmallFiles() {
        const int files = m_settings.smallFiles;
        const std::string job = std::to_string(files) + " files of 4 KiB, recursive";
        TestPeer peer(PeerKind::Vsftpd);
        if (!StartPeer(peer, job.c_str()))
            return 1;
        const std::string home = FtpHome();
        const std::string tree = home + "/tree";
        std::mt19937_64 random(3);
        std::vector<char> data(4096);
        std::vector<std::string> paths;
        for (int i = 0; i < files; ++i) {
            // The last digit of i picks the folder and the digit before it the subfolder: file 237
            // goes to d7/s3. The default of 2000 files puts 20 in each of the 100 subfolders.
            const std::string folder = "d" + std::to_string(i % 10) + "/s" + std::to_string((i / 10) % 10);
            const std::string path = folder + "/f" + std::to_string(i) + ".dat";
            Shell("mkdir -p " + Quote(tree + "/" + folder));
            for (char& c : data)
                c = static_cast<char>(random());
            std::ofstream(tree + "/" + path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
            paths.push_back(path);
        }
        // Runs once the whole tree is in place.
        GiveToServer(home);
        const std::string local = m_root + "/small";
        const std::string url = "ftp://127.0.0.1:" + std::to_string(peer.Port());
        // curl: one process, the list of URLs in a config file.
        const std::string config = m_root + "/curl-urls";
        {
            // The inner block closes the stream, so the list is complete on disk before curl reads
            // it. Each url line is paired with the output line after it.
            std::ofstream out(config);
            for (const std::string& path : paths)
                out << "url = \"" << url << "/tree/" << path << "\"\noutput = \"" << local << "/" << path << "\"\n";
        }
        const std::vector<Tool> tools = {
            {"ours", Ours(peer.Port(), PeerTls::None, " -r get /tree " + Quote(local) + " > " + Quote(m_root + "/ours.log") +
                                                          " 2>&1")},
            {"curl", Curl(PeerTls::None) + " --create-dirs -K " + Quote(config)},
            // One connection, as ours uses.
            {"lftp", Lftp(peer.Port(), PeerTls::None) + "mirror --parallel=1 /tree \"" + local + "\"' > /dev/null 2>&1"},
        };
        // The whole local tree goes before each command. Files left by the previous tool could
        // otherwise hide one that ours did not fetch.
        const auto medians = Rounds(
            tools, [&](std::size_t) { Shell("rm -rf " + Quote(local) + "; mkdir -p " + Quote(local)); },
            [&] { return SameTree(tree, local); });
        Shell("rm -rf " + Quote(local) + " " + Quote(home) + "/*");
        // Judged against index 2, lftp, not curl as in the single-file jobs.
        return Line(job.c_str(), static_cast<double>(files) * 4096, medians, 2, 1.0, "<= lftp mirror");
    }

    int Limit() {
        const int kbps = m_settings.limitKbps;
        // As many bytes as the limit lets through in the wanted time: 8000 * 1024 * 20 = 163840000
        // with the defaults. The casts make the product 64 bits wide.
        const std::uint64_t bytes = static_cast<std::uint64_t>(kbps) * 1024 * static_cast<std::uint64_t>(m_settings.limitSeconds);
        const std::string file = m_root + "/limited.bin";
        if (!MakeFile(file, bytes, 11))
            return 1;
        TestPeer peer(PeerKind::Vsftpd);
        if (!StartPeer(peer, "speed limit"))
            return 1;
        const std::string home = FtpHome();
        Shell("mkdir -p " + Quote(home + "/up"));
        Shell("cp " + Quote(file) + " " + Quote(home + "/limited.bin"));
        GiveToServer(home);
        const std::string folder = m_root + "/down";
        Shell("mkdir -p " + Quote(folder));
        const std::string limit = " --limit " + std::to_string(kbps);
        int failures = 0;
        // The command and the path where its result must appear: in the local folder for a
        // download, in the server's folder for an upload.
        struct Direction {
            const char* name;
            std::string command, result;
        };
        const Direction directions[] = {
            {"download", Ours(peer.Port(), PeerTls::None, limit + " get /limited.bin " + Quote(folder)),
             folder + "/limited.bin"},
            {"upload", Ours(peer.Port(), PeerTls::None, limit + " put " + Quote(file) + " /up"),
             home + "/up/limited.bin"},
        };
        for (const Direction& d : directions) {
            std::remove(d.result.c_str());
            // A single run for each direction; the number of rounds does not apply here.
            const Timed timed = Time(d.command + " > " + Quote(m_root + "/ours.log") + " 2>&1");
            if (timed.seconds < 0 || !SameFile(d.result, file)) {
                std::printf("limit %d KB/s %-16s the engine's transfer failed or differs\n", kbps, d.name);
                ++failures;
                continue;
            }
            // The time is that of the whole command, with start and login in it, so a longer
            // transfer makes their share smaller. With the defaults, 20.5 s gives 7805 KB/s, a
            // deviation of -2.44 %.
            const double rate = static_cast<double>(bytes) / timed.seconds / 1024;
            const double deviation = rate / kbps - 1;
            // Too fast misses the target as much as too slow: 19 s would be 8421 KB/s, 5.26 % over
            // the limit.
            const bool holds = std::fabs(deviation) <= 0.05;
            std::printf("limit %d KB/s %-16s %8.2f s %10.0f KB/s  deviation %+6.2f%% | within 5%%: %s\n", kbps, d.name,
                        timed.seconds, rate, deviation * 100, holds ? "holds" : "FAILS");
            std::fflush(stdout);
            Count(holds);
            std::remove(d.result.c_str());
        }
        std::remove(file.c_str());
        Shell("rm -rf " + Quote(home) + "/*");
        return failures;
    }

    std::string m_root;
    Settings m_settings;
    // Set by Run only when one of the six bulk jobs is wanted; Download and Upload depend on it.
    std::string m_big;
    std::string m_netrc;
    std::string m_shm;
    // Targets that could be judged; those printed as not measured are not in it.
    int m_targets = 0;
    int m_held = 0;
};

// Stops at the first argument it cannot use, and the settings may be partly changed by then, so
// they are not to be used after false. When an option with a number is repeated, the last one
// wins.
bool ParseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Reads the argument after the option into a field of any integer type and steps i past
        // it, so the loop does not take the value for an argument of its own.
        auto number = [&](auto& out) {
            if (!value)
                return false;
            char* end = nullptr;
            const long long parsed = std::strtoll(value, &end, 10);
            // Refuses an empty value, trailing characters as in 5x, and zero or less.
            if (!*value || *end || parsed <= 0)
                return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(parsed);
            ++i;
            return true;
        };
        bool ok = true;
        if (arg == "--rounds")
            ok = number(s.rounds);
        else if (arg == "--size")
            ok = number(s.mebibytes);
        else if (arg == "--text")
            ok = number(s.textMebibytes);
        else if (arg == "--files")
            ok = number(s.smallFiles);
        else if (arg == "--limit")
            ok = number(s.limitKbps);
        else if (arg == "--limit-seconds")
            ok = number(s.limitSeconds);
        else if (arg == "--jobs" && value) {
            std::string list = value;
            ++i;
            // For shm,,limit the parts start at 0, 4 and 5: the first gives shm, the second is
            // empty and skipped, the third runs to the end of the list because min turns a comma
            // not found into the length. A repeated --jobs adds to the list.
            for (std::size_t start = 0; start <= list.size();) {
                const std::size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start)
                    s.jobs.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (!arg.empty() && arg[0] != '-') {
            // A bare number sets the same field as --size, so the later of the two counts.
            char* end = nullptr;
            s.mebibytes = std::strtoull(arg.c_str(), &end, 10);
            ok = *end == 0 && s.mebibytes > 0;
        } else {
            // An unknown option, an empty argument, or --jobs with nothing after it.
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Exit status 2 is for bad arguments, 1 for a missing temporary folder or a failed job, and 0 for
// a run whose transfers were all correct, even if targets were missed.
int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string root = MakeTempFolder("hrbl-bench-transfer");
    if (root.empty())
        return 1;
    ::chmod(root.c_str(), 0755);
    MutableTestRoot() = root; // the peers' folders live below it
    int failures = 0;
    {
        // The inner block ends the Bench, and with it its folder in /dev/shm, before the root is
        // removed.
        Bench bench(root, settings);
        failures = bench.Prepare() ? bench.Run() : 1;
    }
    std::system(("rm -rf " + Quote(root)).c_str());
    // Reduced to 0 or 1, because an exit status keeps only the low 8 bits of a number.
    return failures ? 1 : 0;
}
