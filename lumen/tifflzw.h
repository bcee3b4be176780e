// The LZW encoder of the TIFF writer: one row per strip, each coded with a
// fresh string table, codes packed most significant bit first with the
// width growing one code early, as TIFF readers expect. Its table and
// buffers live in the context record's Lzw blocks between init and free.
//
// Threads: the library's caller's (it uses the shared context record).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumen {

constexpr int kLzwNoSize = 1;
constexpr int kLzwAllocFailed = 2001;
constexpr int kLzwLockFailed = 2002;
constexpr int kLzwTooLarge = 2500;

// Sizes the buffers for rows of `rowBytes` bytes; 0 or an error code.
int LzwEncoderInit(std::size_t rowBytes);
// Codes `count` bytes of `row` into the context's LzwOutput; 0 or an error code.
int LzwEncodeRow(std::size_t count, const std::uint8_t* row, std::size_t* outBytes);
void LzwEncoderFree();

} // namespace lumen
