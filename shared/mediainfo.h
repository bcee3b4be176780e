// The record of the image, video or sound last opened: one copy in the
// shared context record, one in every preview window's record.
#pragma once

#include <cstddef>
#include <cstdint>

struct MediaInfo {
    std::int32_t Width;  // a wave sound: channels, plus 0x10000 when counted in samples
    std::int32_t Height; // a sound: samples per second
    std::uint32_t Length; // 0xFFFFFFFF while a type's reader runs
    std::int32_t Reserved0C;
    std::int32_t Colors; // colours of an image, frames of a video, length of a sound
    char Description[36];
    std::int16_t Planes; // colour planes; bits per sample of a wave sound
    std::uint8_t Reserved3A[10];
};
static_assert(sizeof(MediaInfo) == 68);
static_assert(offsetof(MediaInfo, Planes) == 56);

// MediaInfo.Width of a wave sound.
constexpr std::int32_t WaveMediaWidth(int channels, bool countedInSamples) {
    return (channels & 0xFFFF) | (countedInSamples ? 0x10000 : 0);
}
