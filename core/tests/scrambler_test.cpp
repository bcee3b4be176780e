// Stored-password scrambler: byte-exact texts for a known key, round trips,
// the cut and malformed texts stored values may hold, and the per-user key
// file shared by several programs.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/scrambler.h"
#include "platform/base/folders.h"

namespace {

// Key A = 1 ... 10, key B = 101 ... 115.
void InstallKnownKeys() {
    std::uint8_t bytes[kScramblerKeyASize + kScramblerKeyBSize];
    for (std::size_t i = 0; i < kScramblerKeyASize; ++i)
        bytes[i] = static_cast<std::uint8_t>(1 + i);
    for (std::size_t i = 0; i < kScramblerKeyBSize; ++i)
        bytes[kScramblerKeyASize + i] = static_cast<std::uint8_t>(101 + i);
    ASSERT_TRUE(win::WriteFileAtomic(ScramblerKeyPath(), bytes, sizeof bytes, 0600));
}

std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return out;
    char buffer[256];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, got);
    std::fclose(file);
    return out;
}

constexpr std::int64_t kSaltTime = 0x6A1B2C3D;

} // namespace

// Expected texts worked out independently from the algorithm for the known
// keys and the salt time above.
TEST(Scrambler, KnownKeyGivesExactTexts) {
    InstallKnownKeys();
    struct Case {
        std::string password;
        const char* textA;
        const char* textB;
    };
    const Case cases[] = {
        {"hello", "82TM57BQXX828282T4", "PSwbaiOfWXYU7A=="},
        {"p@ss w\xe9rd!", "82TM57BQBB8MM9TKB5M09K5R4QR4", "PSwbakUHDGF5yWVpTgLg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        std::string text;
        ScramblePasswordAt(c.password.c_str(), c.password.size(), text, kSaltTime);
        EXPECT_EQ(text, c.textA);
        ScramblePasswordBAt(c.password.c_str(), c.password.size() + 1, text, kSaltTime);
        EXPECT_EQ(text, c.textB);

        char out[100];
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(UnscramblePassword(c.textA, out, 99), c.password.size());
        EXPECT_EQ(std::string(out), c.password);
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(UnscramblePasswordB(c.textB, out, 60), c.password.size() + 1);
        EXPECT_EQ(std::string(out, c.password.size() + 1), c.password + std::string(1, '\0'));
    }
}

TEST(Scrambler, LengthsAndSalt) {
    std::string a1, a2, b1, b2;
    ScramblePasswordAt("abcde", 5, a1, 1000);
    ScramblePasswordAt("abcde", 5, a2, 1001);
    EXPECT_EQ(a1.size(), 18u);
    EXPECT_NE(a1, a2);
    ScramblePasswordBAt("abcde", 6, b1, 1000);
    ScramblePasswordBAt("abcde", 6, b2, 1001);
    EXPECT_EQ(b1.size(), 16u);
    EXPECT_EQ(b1.substr(14), "==");
    EXPECT_NE(b1, b2);

    for (const std::string& text : {a1, a2}) {
        char out[100];
        EXPECT_EQ(UnscramblePassword(text.c_str(), out, sizeof out), 5u);
        EXPECT_STREQ(out, "abcde");
    }
    for (const std::string& text : {b1, b2}) {
        char out[60];
        ASSERT_EQ(UnscramblePasswordB(text.c_str(), out, sizeof out), 6u);
        EXPECT_STREQ(out, "abcde");
    }

    std::string empty = "unchanged";
    ScramblePassword("", 0, empty);
    EXPECT_EQ(empty, "");
    ScramblePasswordB("", 0, empty);
    EXPECT_EQ(empty, "");

    // The current-time forms round-trip as well.
    std::string now;
    ScramblePasswordB("now", 4, now);
    char out[60];
    ASSERT_EQ(UnscramblePasswordB(now.c_str(), out, sizeof out), 4u);
    EXPECT_STREQ(out, "now");
}

// What a stored value may hold besides a clean text.
TEST(Scrambler, UnscrambleOfStoredTexts) {
    std::string a, b;
    ScramblePasswordAt("secret", 6, a, 5000);      // 20 characters
    ScramblePasswordBAt("secret", 7, b, 5000);     // 11 bytes, "...=" at the end
    struct Case {
        std::string text;
        std::size_t capacity;
        std::size_t count;
        std::string restored;
    };
    const Case casesA[] = {
        {a, 99, 6, "secret"},
        {" \t " + a, 99, 6, "secret"},        // leading blanks and tabs skipped
        {a + "z;junk", 99, 6, "secret"},       // stops at a character outside the alphabet
        {a.substr(0, 15), 99, 3, "sec"},       // cut short, odd character not counted
        {a.substr(0, 8), 99, 0, ""},           // the salt alone restores nothing
        {a, 4, 3, "sec"},                      // capacity leaves room for the zero
        {"", 99, 0, ""},
        {"   ", 99, 0, ""},
    };
    for (const Case& c : casesA) {
        SCOPED_TRACE("A " + c.text);
        std::vector<char> out(c.capacity, 'x');
        EXPECT_EQ(UnscramblePassword(c.text.c_str(), out.data(), c.capacity), c.count);
        EXPECT_EQ(std::string(out.data()), c.restored);
    }
    const Case casesB[] = {
        {b, 60, 7, std::string("secret", 7)},
        {"\t " + b, 60, 7, std::string("secret", 7)},
        {b.substr(0, 12), 60, 5, "secre"},     // 12 characters hold 9 bytes
        {b, 3, 3, "sec"},                      // capacity cuts, no zero added
        {b.substr(0, 6), 60, 0, ""},
    };
    for (const Case& c : casesB) {
        SCOPED_TRACE("B " + c.text);
        std::vector<char> out(c.capacity + 1, 'x');
        EXPECT_EQ(UnscramblePasswordB(c.text.c_str(), out.data(), c.capacity), c.count);
        EXPECT_EQ(std::string(out.data(), c.count), c.restored);
        EXPECT_EQ(out[c.count], 'x') << "nothing written past the count";
    }
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(UnscramblePasswordB("", out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(Scrambler, Base64MatchesRfc4648) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        char text[16];
        std::size_t length = std::strlen(plain);
        EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(plain), length, text), std::strlen(encoded));
        EXPECT_STREQ(text, encoded);
        std::uint8_t bytes[16] = {};
        EXPECT_EQ(Base64Decode(encoded, bytes, sizeof bytes), length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), plain);
    }
    // The count is what the text holds, even past the capacity.
    std::uint8_t two[2] = {};
    EXPECT_EQ(Base64Decode("Zm9vYmFy", two, sizeof two), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "fo");
}

TEST(Scrambler, GeneratorAndTables) {
    // Position runs 9, 8, ..., 0, 9: K[p] += K[p-1] + K[p-6] (indices mod 10).
    std::uint8_t key[kScramblerKeyASize] = {0, 0, 0, 5, 0, 0, 0, 0, 0, 1};
    int position = 0;
    const int expected[] = {6, 0, 0, 0, 6, 5, 5, 0, 6, 11, 11, 0};
    for (int value : expected)
        EXPECT_EQ(ScrambleKeyStepA(key, &position), value);

    std::uint8_t keyB[kScramblerKeyBSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 200, 201, 202, 203, 204};
    ScrambleTables tables;
    BuildScrambleTablesB(keyB, tables);
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i) {
        EXPECT_FALSE(seen[tables.P[i]]);
        seen[tables.P[i]] = true;
        EXPECT_EQ(tables.Q[tables.P[i]], i);
    }
}

TEST(Scrambler, HexLikeRoundTrip) {
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xF0, 0xFF, 0x3D};
    char text[11];
    EXPECT_EQ(HexLikeEncode(bytes, 5, text), 10u);
    EXPECT_STREQ(text, "KKRKKRRR82"); // low nibble first
    std::uint8_t back[5] = {};
    EXPECT_EQ(HexLikeDecode(text, back, 5), 5u);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
}

TEST(ScramblerKeyFile, MadeAtFirstUseRandomAndPrivate) {
    std::string path = ScramblerKeyPath();
    ASSERT_NE(::access(path.c_str(), F_OK), 0);
    // Nothing can have been scrambled yet: no key is made up to read a text.
    char none[60] = "x";
    EXPECT_EQ(UnscramblePasswordB("AAAAAAAAAAAAAA==", none, sizeof none), 0u);
    EXPECT_EQ(UnscramblePassword("82TM57BQXX828282T4", none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);

    std::string text;
    ScramblePasswordB("pw", 3, text);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 25);
    std::string first = ReadFile(path);

    // The key is kept, so the stored text stays readable.
    char out[60];
    ASSERT_EQ(UnscramblePasswordB(text.c_str(), out, sizeof out), 3u);
    EXPECT_STREQ(out, "pw");
    EXPECT_EQ(ReadFile(path), first);

    // Another installation draws another key: nothing is built in.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::uint8_t keyA[kScramblerKeyASize], keyB[kScramblerKeyBSize];
    ASSERT_TRUE(LoadScramblerKeys(keyA, keyB));
    EXPECT_NE(ReadFile(path), first);

    // A file that is not a key file is replaced.
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs("bad", file);
    std::fclose(file);
    ASSERT_TRUE(LoadScramblerKeys(keyA, keyB));
    EXPECT_EQ(ReadFile(path).size(), 25u);
}

// Several programs of the user meet the missing key file at once; they must
// all end up with the one key, or some stored passwords would not unscramble.
TEST(ScramblerKeyFile, ProgramsStartingTogetherShareOneKey) {
    constexpr int kChildren = 6;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < kChildren; ++i) {
        int result[2];
        ASSERT_EQ(::pipe(result), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            while (::read(go[0], &byte, 1) > 0) {
            }
            std::string password = "child" + std::to_string(i);
            std::string text;
            ScramblePasswordB(password.c_str(), password.size() + 1, text);
            ssize_t written = ::write(result[1], text.data(), text.size());
            ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
        }
        ::close(result[1]);
        children.emplace_back(pid, result[0]);
    }
    ::close(go[0]);
    ::close(go[1]); // all children start now
    for (int i = 0; i < kChildren; ++i) {
        auto [pid, fd] = children[i];
        std::string text;
        char buffer[128];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char out[60];
        std::string password = "child" + std::to_string(i);
        ASSERT_EQ(UnscramblePasswordB(text.c_str(), out, sizeof out), password.size() + 1);
        EXPECT_STREQ(out, password.c_str());
    }
}
