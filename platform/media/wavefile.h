// Wave files for the MCI "waveaudio" device: the RIFF chunks read with every
// size bounded by the file, PCM of 8 and 16 bits (any channel count up to
// 8) and MS ADPCM (format tag 2) decoded to signed 16-bit samples for the
// player.
//
// Threads: any; a WaveFile is a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace win::media {

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatAdpcm = 2;

struct WaveFile {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0; // 4 for MS ADPCM
    std::uint16_t samplesPerBlock = 0; // MS ADPCM
    std::vector<std::int16_t> coefficients; // MS ADPCM pairs
    std::vector<std::uint8_t> data;          // the data chunk, cut to the file

    // Sample frames (one sample of every channel).
    std::uint64_t Frames() const;
    std::uint64_t Milliseconds() const;
    // Interleaved signed 16-bit samples of every whole frame; a damaged
    // ADPCM block ends the decoding.
    std::vector<std::int16_t> Decode() const;
};

// Null when the file is not a wave file this device plays.
std::optional<WaveFile> ReadWaveFile(const std::string& path);
std::optional<WaveFile> ParseWave(const std::vector<std::uint8_t>& bytes);

} // namespace win::media
