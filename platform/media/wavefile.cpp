// MS ADPCM: each block starts with a predictor index, a delta and two
// samples per channel; then 4-bit codes, high nibble first, alternating
// channels in stereo.
#include "platform/media/wavefile.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/base/regularfile.h"

namespace win::media {
namespace {

// Builds the value from single bytes, low byte first, so neither alignment nor the host's byte
// order matters. The caller makes sure two bytes are there.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    // The top byte is widened before its shift: 255 << 24 would not fit an int.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Factors in 1/256 for the next delta, indexed by the raw code 0 to 15. 230 shrinks it to about
// 0.9 and 768 triples it; codes 8 to 15 stand for -8 to -1, so the 768 belongs to -8.
constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Sizes the channel states in Decode, which relies on ParseWave having refused files with more
// channels.
constexpr int kMaxChannels = 8;

std::int16_t Clamp16(int v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

// A file's codes can grow the delta by three each sample: it is held where
// the next product still fits (any code saturates the output long before).
constexpr int kMaxDelta = INT_MAX / 768;

// The running state of one channel within a block; Decode fills it anew from each block header.
// sample1 is the latest sample and sample2 the one before it.
struct AdpcmChannel {
    int coef1 = 0, coef2 = 0, delta = 0, sample1 = 0, sample2 = 0;
    std::int16_t Next(int nibble) {
        // Two 16-bit products of the file's coefficients can pass an int's range together.
        const long long predicted = (static_cast<long long>(sample1) * coef1 + static_cast<long long>(sample2) * coef2) >> 8;
        const int signedNibble = nibble >= 8 ? nibble - 16 : nibble;
        // With coef1 256, coef2 0, sample1 100 and delta 16, code 8 means -8: the output is 100 -
        // 128 = -28, and the delta becomes 768 * 16 >> 8 = 48.
        const std::int16_t out = Clamp16(int(std::clamp<long long>(predicted + signedNibble * delta, -32768, 32767)));
        sample2 = sample1;
        sample1 = out;
        // Follows the output, which needs the old delta. The floor of 16 keeps the step from
        // shrinking to 0, and also replaces a negative delta taken from a block header.
        delta = std::clamp((kAdaptation[nibble] * delta) >> 8, 16, kMaxDelta);
        return out;
    }
};

} // namespace

std::uint64_t WaveFile::Frames() const {
    if (formatTag == kWaveFormatAdpcm) {
        if (!blockAlign || !channels || samplesPerBlock < 2)
            return 0;
        const std::uint64_t whole = data.size() / blockAlign;
        std::uint64_t frames = whole * samplesPerBlock;
        const std::size_t rest = data.size() % blockAlign;
        // Per channel: one byte of predictor index, two of delta and four for two samples.
        const std::size_t header = 7u * channels;
        // A last block cut short counts for what it still holds. In stereo the header takes 14
        // bytes, so a rest of 20 gives 2 + 6 * 2 / 2 = 8 frames; a rest shorter than the header
        // gives none.
        if (rest >= header)
            frames += std::min<std::uint64_t>(samplesPerBlock, 2 + (rest - header) * 2 / channels);
        return frames;
    }
    const std::size_t frameBytes = std::size_t(channels) * (bitsPerSample / 8);
    return frameBytes ? data.size() / frameBytes : 0;
}

std::uint64_t WaveFile::Milliseconds() const {
    // Multiplied before the division to keep the fraction, then rounded down: 5512 frames at 11025
    // give 499.
    return samplesPerSecond ? Frames() * 1000 / samplesPerSecond : 0;
}

std::vector<std::int16_t> WaveFile::Decode() const {
    std::vector<std::int16_t> out;
    if (formatTag == kWaveFormatPcm) {
        // Counts samples, not frames. As Frames drops a partial frame at the end, the reads below
        // stay inside data.
        const std::uint64_t count = Frames() * channels;
        out.reserve(count);
        // 8-bit samples are unsigned around 128, so 128 becomes 0, 0 becomes -32768 and 255
        // becomes 32512.
        for (std::uint64_t i = 0; i < count; ++i)
            out.push_back(bitsPerSample == 8 ? static_cast<std::int16_t>((data[i] - 128) << 8)
                                             : static_cast<std::int16_t>(U16(&data[2 * i])));
        return out;
    }
    if (formatTag != kWaveFormatAdpcm || !blockAlign)
        return out;
    const std::size_t header = 7u * channels;
    // A tail too short for a header is skipped, in step with Frames.
    for (std::size_t at = 0; at + header <= data.size(); at += blockAlign) {
        const std::size_t end = std::min<std::size_t>(data.size(), at + blockAlign);
        const std::uint8_t* p = &data[at];
        AdpcmChannel ch[kMaxChannels];
        for (int c = 0; c < channels; ++c) {
            const int index = p[c];
            // The index comes from the file and must name a whole coefficient pair. Every channel
            // is checked before the block's first sample is pushed, so an early return still ends
            // on a whole frame.
            if (2u * index + 1 >= coefficients.size())
                return out;
            ch[c].coef1 = coefficients[2 * index];
            ch[c].coef2 = coefficients[2 * index + 1];
            // The fields are grouped by kind, not by channel: in stereo the indexes are at 0, the
            // deltas at 2, sample1 at 6 and sample2 at 10.
            ch[c].delta = static_cast<std::int16_t>(U16(p + channels + 2 * c));
            ch[c].sample1 = static_cast<std::int16_t>(U16(p + 3 * channels + 2 * c));
            ch[c].sample2 = static_cast<std::int16_t>(U16(p + 5 * channels + 2 * c));
        }
        // The header's second sample comes first.
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(ch[c].sample2));
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<std::int16_t>(ch[c].sample1));
        // The two header samples already count, and the limit leaves unused bytes at a block's end
        // undecoded.
        std::uint64_t frames = 2;
        // The channel whose code comes next, which is also the number of samples pushed for the
        // unfinished frame. With three channels, a cut after one code byte leaves 2, and these are
        // removed below.
        int c = 0;
        for (std::size_t i = at + header; i < end && frames < samplesPerBlock; ++i) {
            for (int nibble : {data[i] >> 4, data[i] & 15}) {
                out.push_back(ch[c].Next(nibble));
                if (++c == channels) {
                    c = 0;
                    // Ends the byte early when its high code fills the block, so the low one is
                    // not decoded.
                    if (++frames == samplesPerBlock)
                        break;
                }
            }
        }
        // A frame left unfinished at a cut is dropped.
        out.resize(out.size() - static_cast<std::size_t>(c));
    }
    return out;
}

// Walks the chunks in whatever order they come and judges the format afterwards, so data may stand
// before fmt. The size in the RIFF header is not consulted.
std::optional<WaveFile> ParseWave(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 12 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return std::nullopt;
    WaveFile wave;
    bool haveFormat = false, haveData = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
        const std::uint64_t size = U32(&bytes[at + 4]);
        const std::size_t body = at + 8;
        // A declared size may exceed the file; reads go by what is really there.
        const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - body));
        const std::uint8_t* p = &bytes[body];
        if (id == "fmt " && available >= 16) {
            wave.formatTag = U16(p);
            wave.channels = U16(p + 2);
            wave.samplesPerSecond = U32(p + 4);
            wave.averageBytesPerSecond = U32(p + 8);
            wave.blockAlign = U16(p + 12);
            wave.bitsPerSample = U16(p + 14);
            if (wave.formatTag == kWaveFormatAdpcm) {
                if (available < 22)
                    return std::nullopt;
                wave.samplesPerBlock = U16(p + 18);
                const std::size_t count = U16(p + 20);
                // Four bytes per pair after the first 22: seven pairs need 50 bytes.
                if (available < 22 + 4 * count)
                    return std::nullopt;
                for (std::size_t i = 0; i < 2 * count; ++i)
                    wave.coefficients.push_back(static_cast<std::int16_t>(U16(p + 22 + 2 * i)));
            }
            haveFormat = true;
        } else if (id == "data") {
            wave.data.assign(p, p + available);
            haveData = true;
        }
        // The chunk was cut by the end of the file. What was there has been kept, and nothing can
        // follow it.
        if (size > bytes.size() - body)
            break;
        // Chunks start on even offsets: one of 5 bytes is followed by a pad byte.
        at = body + static_cast<std::size_t>(size) + (size & 1);
    }
    if (!haveFormat || !haveData || wave.channels == 0 || wave.channels > kMaxChannels || wave.samplesPerSecond == 0)
        return std::nullopt;
    const bool pcm = wave.formatTag == kWaveFormatPcm && (wave.bitsPerSample == 8 || wave.bitsPerSample == 16);
    // The order matters: the block must hold its header before the unsigned subtraction below. A
    // mono block of 256 bytes has (256 - 7) * 2 = 498 codes, so it may claim at most 500 samples.
    const bool adpcm = wave.formatTag == kWaveFormatAdpcm && wave.bitsPerSample == 4 && wave.samplesPerBlock >= 2 &&
                       wave.blockAlign >= 7 * wave.channels && !wave.coefficients.empty() &&
                       // Every block's codes must hold its samples.
                       (std::size_t(wave.samplesPerBlock) - 2) * wave.channels <=
                           (wave.blockAlign - 7u * wave.channels) * 2;
    if (!pcm && !adpcm)
        return std::nullopt;
    return wave;
}

std::optional<WaveFile> ReadWaveFile(const std::string& path) {
    std::FILE* f = OpenRegularStream(path.c_str());
    if (!f)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    // Reading stops when fread returns 0, and the bytes gathered so far are parsed.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return ParseWave(bytes);
}

} // namespace win::media
