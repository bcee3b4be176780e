// The editor's code-page conversion of text lines: a byte-for-byte
// substitution over a fixed repertoire of 66 Czech and Slovak letters and
// signs between 13 character sets. Every other byte passes unchanged, so a
// converted text keeps its length. Pure functions, any thread.
#pragma once

#include <cstddef>

namespace editors {

inline constexpr int kCharsetCount = 13;
inline constexpr int kCharsetPositions = 66;
// The letters: capitals 0 to 21, small forms 22 to 43.
inline constexpr int kCharsetLetters = 44;
// The set text is edited in.
inline constexpr int kEditingCharset = 1;

// The set's name ("ASCII", "CP1250", ...), or nullptr for an index that
// names no set.
const char* CharsetName(int index);
// True for 0..12; a stored encoding outside them names no set.
bool IsCharsetIndex(int index);
// The byte the set writes for a repertoire position (below 128: the set
// has no own byte for it), and the byte written into the set.
unsigned char CharsetDecodeByte(int index, int position);
unsigned char CharsetEncodeByte(int index, int position);

// Converts `length` bytes in place (NUL bytes included). 0 on success; -2
// when either index names no set (nothing changed).
int ConvertCharset(char* text, std::size_t length, int source, int destination, bool lettersOnly);
// The NUL-terminated form.
int ConvertCharset(char* text, int source, int destination, bool lettersOnly);
// A converted copy of `length` bytes in a new[] block of length + 1 (the
// copy is NUL-terminated); the caller frees it with delete[]. 0 with the
// copy, -3 when it cannot be allocated, or ConvertCharset's error (no copy).
int ConvertCharsetCopy(const char* text, std::size_t length, char*& copy, int source, int destination,
                       bool lettersOnly);
int ConvertCharsetCopy(const char* text, char*& copy, int source, int destination, bool lettersOnly);

} // namespace editors
