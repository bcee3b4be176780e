// Stored-password scrambler: per-call working key, permutation tables and
// text forms; no state between calls.
//
// The keys are settings of the installation, not constants of the code: a
// key compiled into the program would be the same for every user of every
// installation, so anyone with the program could unscramble anyone's stored
// passwords. They live instead in a per-user file, 0600, made from the
// system's random source at first use and kept for as long as the stored
// passwords live. Every program of the user (the main program, quiet
// instances, the scheduler) reads the same file.
#include "core/scrambler.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/base/folders.h"

namespace {

// Sixteen distinct characters; each stands for the 4-bit value of its position.
constexpr char kScramblerAlphabet[] = "K7M2X9Q4D0B5T8ZR";
// The encoder indexes this table with a 4-bit value, 0 to 15, so it needs sixteen characters plus
// the closing zero; a lost or added character stops the build.
static_assert(sizeof kScramblerAlphabet == 17);

// The position of a character is its 6-bit value; Base64Value computes the same order by ranges,
// so the two must stay in step.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::size_t kSaltSize = 4;
constexpr std::size_t kKeyFileSize = kScramblerKeyASize + kScramblerKeyBSize;

// Inverse of the alphabet lookup: "K" gives 0, "X" gives 4 and "R" gives 15. A lower-case letter
// gives -1.
int AlphabetValue(char c) {
    // strchr also finds the closing zero and would yield 16 here, so the scanning loop of
    // HexLikeDecode would run past the end of its text.
    if (c == 0)
        return -1;
    const char* found = std::strchr(kScramblerAlphabet, c);
    return found ? static_cast<int>(found - kScramblerAlphabet) : -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // The padding character "=" lands here too, which is how Base64Decode finds the end of the
    // data.
    return -1;
}

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t')
        ++text;
    return text;
}

// Moves the position one byte down, wrapping from 0 to N - 1, and adds two other key bytes to the
// byte there, modulo 256. With N = 10 and position 0, byte 9 grows by bytes 8 and 3. The key
// itself changes, so the order and number of steps decide all later values.
template <std::size_t N>
std::uint8_t KeyStep(std::uint8_t* key, int* position) {
    int p = *position - 1;
    if (p < 0)
        p = static_cast<int>(N) - 1;
    *position = p;
    // N is added before subtracting so that the unsigned index can't wrap below zero: for p = 0
    // and N = 10 the last term reads byte (0 + 10 - 6) % 10 = 4.
    key[p] = static_cast<std::uint8_t>(key[p] + key[(p + N - 1) % N] + key[(p + N - 6) % N]);
    return key[p];
}

// Shuffles P with 510 key steps and derives Q from it. The key is used up on the way, so callers
// that still need the original must pass a copy.
template <std::size_t N>
void BuildTables(std::uint8_t* key, ScrambleTables& tables) {
    for (int i = 0; i < 256; ++i)
        tables.P[i] = static_cast<std::uint8_t>(i);
    // The position runs on from the first round into the second; restarting it would give other
    // tables, and text scrambled before could no longer be restored.
    int position = 0;
    for (int round = 0; round < 2; ++round) {
        for (int j = 255; j >= 1; --j) {
            std::uint8_t r = KeyStep<N>(key, &position);
            // Swapping keeps each of the 256 values in P exactly once whatever r is, even r equal
            // to j, and without that P would have no inverse.
            std::swap(tables.P[j], tables.P[r]);
        }
    }
    // Q undoes P: if P[3] is 200, Q[200] becomes 3.
    for (int i = 0; i < 256; ++i)
        tables.Q[tables.P[i]] = static_cast<std::uint8_t>(i);
}

// The salt and cipher bytes of a password, before their text form.
template <std::size_t N>
std::vector<std::uint8_t> ScrambleBytes(const char* data, std::size_t length, std::int64_t now,
                                        const std::uint8_t* familyKey) {
    // Works on a copy, because the salt overwrites its first bytes and the table build changes the
    // rest.
    std::uint8_t key[N];
    std::memcpy(key, familyKey, N);
    std::vector<std::uint8_t> out(kSaltSize + length);
    // The salt is the low 32 bits of the time, lowest byte first: 0x01020304 gives 4, 3, 2, 1. It
    // goes both into the key and in front of the output, where UnscrambleBytes finds it to rebuild
    // the same tables.
    for (std::size_t k = 0; k < kSaltSize; ++k) {
        out[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (8 * k));
        key[k] = out[k];
    }
    ScrambleTables tables;
    BuildTables<N>(key, tables);
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte is shifted by the cipher byte before it, so equal characters in a row need not
        // look equal. For data byte 65 after cipher byte 200 the index is 265 - 256 = 9, and P[9]
        // is stored. The inner cast keeps a negative char from upsetting the sum.
        c = tables.P[static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) + c)];
        out[kSaltSize + i] = c;
    }
    return out;
}

// Restores up to limit bytes from decoded salt and cipher bytes.
template <std::size_t N>
std::size_t UnscrambleBytes(const std::uint8_t* decoded, std::size_t count, const std::uint8_t* familyKey,
                            char* output, std::size_t limit) {
    // Salt alone holds no password byte, and with fewer than four bytes the copy below would take
    // in bytes that were never decoded.
    if (count <= kSaltSize)
        return 0;
    std::uint8_t key[N];
    std::memcpy(key, familyKey, N);
    std::memcpy(key, decoded, kSaltSize);
    ScrambleTables tables;
    BuildTables<N>(key, tables);
    std::size_t restored = count - kSaltSize;
    if (restored > limit)
        restored = limit;
    std::uint8_t c = 0;
    for (std::size_t i = 0; i < restored; ++i) {
        std::uint8_t x = decoded[kSaltSize + i];
        // Reverses the example in ScrambleBytes: Q turns the cipher byte back into 9, and 9 - 200
        // wraps to 65.
        output[i] = static_cast<char>(static_cast<std::uint8_t>(tables.Q[x] - c));
        // The chain runs over cipher bytes, not restored ones, and must start at 0 as in
        // ScrambleBytes.
        c = x;
    }
    return restored;
}

// 1: key read; 0: absent; 2: there but not a key file; -1: unreadable.
int ReadKeyFile(const std::string& path, std::uint8_t* bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    // One byte larger than a key file, so that a file which is too long shows as 26 bytes or more
    // read rather than passing for a whole one.
    std::uint8_t buffer[kKeyFileSize + 1];
    std::size_t total = 0;
    int result = 1;
    while (total < sizeof buffer) {
        ssize_t got = ::read(fd, buffer + total, sizeof buffer - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = -1;
            break;
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (result < 0)
        return -1;
    // Both a short and a long file end here; the caller's buffer is filled only when the result is
    // 1.
    if (total != kKeyFileSize)
        return 2;
    std::memcpy(bytes, buffer, kKeyFileSize);
    return 1;
}

// Publishes a fresh key. When no file exists it is linked into place, so two
// programs starting at once end up with one key (the loser reads the
// winner's); a malformed file is replaced.
bool CreateKeyFile(const std::string& path, bool replace) {
    std::uint8_t bytes[kKeyFileSize];
    std::size_t filled = 0;
    // getrandom may be interrupted or deliver less than asked, so the rest is requested until all
    // 25 bytes are there.
    while (filled < kKeyFileSize) {
        ssize_t got = ::getrandom(bytes + filled, kKeyFileSize - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        filled += static_cast<std::size_t>(got);
    }
    // The temporary file lies in the same folder because neither link nor rename works across file
    // systems.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The key is complete and synced before it gets its final name, so another program can't read
    // a half-written file under that name.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes, kKeyFileSize) == static_cast<ssize_t>(kKeyFileSize) &&
              ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST counts as success: another program was first, and LoadScramblerKeys reads that file
    // next. After a link the temporary name is a second name of the key file, so removing it
    // leaves the key in place.
    if (ok) {
        if (replace)
            ok = ::rename(temp.c_str(), path.c_str()) == 0;
        else
            ok = ::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
    ::unlink(temp.c_str());
    return ok;
}

// Scrambling makes the key file when there is none; unscrambling does not:
// without a key file nothing was scrambled with it, and a fresh key would
// only turn the stored text into a wrong password.
template <std::size_t N>
bool FamilyKey(std::uint8_t (&key)[N], bool create) {
    std::uint8_t keyA[kScramblerKeyASize];
    std::uint8_t keyB[kScramblerKeyBSize];
    if (create) {
        if (!LoadScramblerKeys(keyA, keyB))
            return false;
    } else {
        std::uint8_t bytes[kKeyFileSize];
        std::string path = ScramblerKeyPath();
        if (path.empty() || ReadKeyFile(path, bytes) != 1)
            return false;
        std::memcpy(keyA, bytes, kScramblerKeyASize);
        std::memcpy(keyB, bytes + kScramblerKeyASize, kScramblerKeyBSize);
    }
    // The array size selects the family, which works only as long as the two key sizes differ.
    if constexpr (N == kScramblerKeyASize)
        std::memcpy(key, keyA, N);
    else
        std::memcpy(key, keyB, N);
    return true;
}

} // namespace

std::string ScramblerKeyPath() {
    std::string folder = win::ConfigFolder();
    return folder.empty() ? std::string() : folder + "/scrambler.key";
}

bool LoadScramblerKeys(std::uint8_t keyA[kScramblerKeyASize], std::uint8_t keyB[kScramblerKeyBSize]) {
    std::string path = ScramblerKeyPath();
    if (path.empty())
        return false;
    std::uint8_t bytes[kKeyFileSize];
    // The key is taken only from a successful read, even when this call has just made the file.
    // That way a program that lost the race uses the winner's bytes and not its own. Normally the
    // first pass creates and the second reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int read = ReadKeyFile(path, bytes);
        if (read < 0)
            return false;
        if (read == 1) {
            std::memcpy(keyA, bytes, kScramblerKeyASize);
            std::memcpy(keyB, bytes + kScramblerKeyASize, kScramblerKeyBSize);
            return true;
        }
        // Only a file this read found malformed is replaced: one that another
        // program linked into place since is its key, and is read next time.
        bool malformed = read == 2;
        if (!CreateKeyFile(path, malformed))
            return false;
    }
    return false;
}

std::uint8_t ScrambleKeyStepA(std::uint8_t key[kScramblerKeyASize], int* position) {
    return KeyStep<kScramblerKeyASize>(key, position);
}

std::uint8_t ScrambleKeyStepB(std::uint8_t key[kScramblerKeyBSize], int* position) {
    return KeyStep<kScramblerKeyBSize>(key, position);
}

void BuildScrambleTablesA(std::uint8_t key[kScramblerKeyASize], ScrambleTables& tables) {
    BuildTables<kScramblerKeyASize>(key, tables);
}

void BuildScrambleTablesB(std::uint8_t key[kScramblerKeyBSize], ScrambleTables& tables) {
    BuildTables<kScramblerKeyBSize>(key, tables);
}

std::size_t HexLikeEncode(const std::uint8_t* bytes, std::size_t count, char* text) {
    for (std::size_t i = 0; i < count; ++i) {
        // Byte 0x4A has the low nibble 10 and the high nibble 4, giving "BX".
        text[2 * i] = kScramblerAlphabet[bytes[i] & 15];
        text[2 * i + 1] = kScramblerAlphabet[bytes[i] >> 4];
    }
    text[2 * count] = 0;
    return 2 * count;
}

std::size_t HexLikeDecode(const char* text, std::uint8_t* output, std::size_t capacity) {
    text = SkipBlanks(text);
    std::size_t v = 0;
    while (AlphabetValue(text[v]) >= 0)
        ++v;
    // An odd last character is dropped: five characters make two bytes. The output is limited to
    // capacity, while the return value still tells the full number.
    std::size_t pairs = v / 2 < capacity ? v / 2 : capacity;
    for (std::size_t i = 0; i < pairs; ++i)
        output[i] = static_cast<std::uint8_t>((AlphabetValue(text[2 * i + 1]) << 4) | AlphabetValue(text[2 * i]));
    return v / 2;
}

std::size_t Base64Encode(const std::uint8_t* bytes, std::size_t count, char* text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; i += 3) {
        // Missing bytes of the last group count as zero bits and their characters become "=": the
        // single byte 77 gives "TQ==".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (i + 1 < count)
            group |= std::uint32_t{bytes[i + 1]} << 8;
        if (i + 2 < count)
            group |= bytes[i + 2];
        text[out++] = kBase64Alphabet[(group >> 18) & 63];
        text[out++] = kBase64Alphabet[(group >> 12) & 63];
        text[out++] = i + 1 < count ? kBase64Alphabet[(group >> 6) & 63] : '=';
        text[out++] = i + 2 < count ? kBase64Alphabet[group & 63] : '=';
    }
    text[out] = 0;
    return out;
}

std::size_t Base64Decode(const char* text, std::uint8_t* output, std::size_t capacity) {
    text = SkipBlanks(text);
    std::size_t characters = 0;
    while (Base64Value(text[characters]) >= 0)
        ++characters;
    // Bits that don't fill a byte are ignored: "TQ" has 12 bits and makes one byte, three
    // characters have 18 and make two.
    std::size_t whole = characters * 6 / 8;
    std::size_t wanted = whole < capacity ? whole : capacity;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t written = 0;
    for (std::size_t i = 0; i < characters && written < wanted; ++i) {
        // For "TQ" bits becomes 19 * 64 + 16 = 1232 with 12 bits held; shifting by 4 gives 77. The
        // mask then drops what was written, so at most 12 bits are ever held.
        bits = (bits << 6) | static_cast<std::uint32_t>(Base64Value(text[i]));
        held += 6;
        if (held >= 8) {
            held -= 8;
            output[written++] = static_cast<std::uint8_t>(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    return whole;
}

void ScramblePasswordAt(const char* data, std::size_t length, std::string& text, std::int64_t now) {
    // The text is emptied before data is read, so data must not point into it. It stays empty when
    // there is no key.
    text.clear();
    std::uint8_t key[kScramblerKeyASize];
    // The length is tested first so that an empty password doesn't create a key file.
    if (length == 0 || !FamilyKey(key, true))
        return;
    std::vector<std::uint8_t> bytes = ScrambleBytes<kScramblerKeyASize>(data, length, now, key);
    // The extra character is room for the zero the encoder writes; the second resize cuts it off
    // again. Five password bytes make nine bytes with salt, so 19 characters are reserved and 18
    // kept.
    text.resize(2 * bytes.size() + 1);
    text.resize(HexLikeEncode(bytes.data(), bytes.size(), text.data()));
}

void ScramblePasswordBAt(const char* data, std::size_t length, std::string& text, std::int64_t now) {
    text.clear();
    std::uint8_t key[kScramblerKeyBSize];
    if (length == 0 || !FamilyKey(key, true))
        return;
    std::vector<std::uint8_t> bytes = ScrambleBytes<kScramblerKeyBSize>(data, length, now, key);
    // Rounds up to whole groups of three: nine bytes need 12 characters plus the zero.
    text.resize(4 * ((bytes.size() + 2) / 3) + 1);
    text.resize(Base64Encode(bytes.data(), bytes.size(), text.data()));
}

void ScramblePassword(const char* data, std::size_t length, std::string& text) {
    ScramblePasswordAt(data, length, text, static_cast<std::int64_t>(std::time(nullptr)));
}

void ScramblePasswordB(const char* data, std::size_t length, std::string& text) {
    ScramblePasswordBAt(data, length, text, static_cast<std::int64_t>(std::time(nullptr)));
}

std::size_t UnscramblePassword(const char* text, char* output, std::size_t capacity) {
    if (capacity == 0)
        return 0;
    output[0] = 0;
    std::uint8_t key[kScramblerKeyASize];
    if (*text == 0 || !FamilyKey(key, false))
        return 0;
    std::vector<std::uint8_t> decoded(capacity + kSaltSize);
    std::size_t held = HexLikeDecode(text, decoded.data(), decoded.size());
    // The decoder may report more bytes than it stored. With capacity 8 and a text of 20 bytes,
    // held drops from 20 to 12, and the limit then restores 7, leaving room for the zero.
    if (held > decoded.size())
        held = decoded.size();
    std::size_t restored = UnscrambleBytes<kScramblerKeyASize>(decoded.data(), held, key, output, capacity - 1);
    output[restored] = 0;
    return restored;
}

std::size_t UnscramblePasswordB(const char* text, char* output, std::size_t capacity) {
    if (*text == 0) {
        if (capacity > 0)
            output[0] = 0;
        return 0;
    }
    std::uint8_t key[kScramblerKeyBSize];
    // Here output stays untouched, unlike for an empty text, so callers must go by the returned
    // count.
    if (!FamilyKey(key, false))
        return 0;
    std::vector<std::uint8_t> decoded(capacity + kSaltSize);
    std::size_t held = Base64Decode(text, decoded.data(), decoded.size());
    if (held > decoded.size())
        held = decoded.size();
    return UnscrambleBytes<kScramblerKeyBSize>(decoded.data(), held, key, output, capacity);
}
