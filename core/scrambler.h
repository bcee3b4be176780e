// Stored-password scrambler: a salted substitution over a per-installation
// key, stored as text. Family A (10-byte key, two alphabet characters per
// byte) serves the program's access password; family B (15-byte key, Base64)
// the proxy, SOCKS and account passwords.
//
// Model: no state between calls; every call builds its own working key and
// tables, so threads may scramble at once. The keys live in a per-user key
// file (see scrambler.cpp), read on every call so that every program of the
// user sees the same keys. Scrambling creates the file when there is none;
// unscrambling without it restores nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t kScramblerKeyASize = 10;
constexpr std::size_t kScramblerKeyBSize = 15;

// Family A. length excludes the terminating zero. text receives
// 2 x (length + 4) characters; length 0 gives an empty text.
void ScramblePassword(const char* data, std::size_t length, std::string& text);
// Writes the restored bytes and a terminating zero into output (at most
// capacity - 1 bytes restored); returns the number of bytes restored.
// capacity 0 restores nothing and writes nothing.
std::size_t UnscramblePassword(const char* text, char* output, std::size_t capacity);

// Family B. Callers pass the password's length plus 1, so its terminating
// zero is scrambled with it. text receives the Base64 of length + 4 bytes;
// length 0 gives an empty text.
void ScramblePasswordB(const char* data, std::size_t length, std::string& text);
// Writes the restored bytes only (at most capacity; no terminator is added:
// the restored zero ends the password, a cut text may leave none, so use the
// count); returns the number of bytes restored.
std::size_t UnscramblePasswordB(const char* text, char* output, std::size_t capacity);

// Building blocks, exposed for the tests.
struct ScrambleTables {
    std::uint8_t P[256];
    std::uint8_t Q[256];
};
// One step of the key generator over the working key; *position starts at 0
// with every table build.
std::uint8_t ScrambleKeyStepA(std::uint8_t key[kScramblerKeyASize], int* position);
std::uint8_t ScrambleKeyStepB(std::uint8_t key[kScramblerKeyBSize], int* position);
void BuildScrambleTablesA(std::uint8_t key[kScramblerKeyASize], ScrambleTables& tables);
void BuildScrambleTablesB(std::uint8_t key[kScramblerKeyBSize], ScrambleTables& tables);

// Two alphabet characters per byte, low nibble first, then a terminating
// zero; text must hold 2 x count + 1. Returns the characters written.
std::size_t HexLikeEncode(const std::uint8_t* bytes, std::size_t count, char* text);
// Returns the whole bytes the text holds (which may exceed capacity); decodes
// at most capacity of them.
std::size_t HexLikeDecode(const char* text, std::uint8_t* output, std::size_t capacity);
// Standard Base64 with "=" padding and a terminating zero; text must hold
// 4 x ceil(count / 3) + 1. Returns the characters written.
std::size_t Base64Encode(const std::uint8_t* bytes, std::size_t count, char* text);
// Skips leading blanks and tabs, stops at the first character outside the
// alphabet; returns the whole bytes the text holds, decodes at most capacity.
std::size_t Base64Decode(const char* text, std::uint8_t* output, std::size_t capacity);

// The same with the salt's time given (seconds since 1970), so that tests
// can drive the salt; the plain forms use the current time.
void ScramblePasswordAt(const char* data, std::size_t length, std::string& text, std::int64_t now);
void ScramblePasswordBAt(const char* data, std::size_t length, std::string& text, std::int64_t now);

// The installation's keys from the key file "scrambler.key" in the user's
// config folder (10 bytes of key A, then 15 of key B), created at first use.
// False when it can neither be read nor created; the scramblers then give
// empty texts and restore nothing.
bool LoadScramblerKeys(std::uint8_t keyA[kScramblerKeyASize], std::uint8_t keyB[kScramblerKeyBSize]);
// Path of the key file.
std::string ScramblerKeyPath();
