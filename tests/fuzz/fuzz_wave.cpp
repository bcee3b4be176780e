// Wave files: the header and the decoding to 16-bit samples (PCM and ADPCM).
#include "platform/media/wavefile.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(wave) {
    if (std::optional<win::media::WaveFile> wave = win::media::ParseWave(std::vector<std::uint8_t>(data, data + size)))
        wave->Decode();
}
