// Media files that broke the readers (tests/fixtures/hostile): an AVI
// height whose negation does not exist, Motion-JPEG frames that fail to
// decode, and MS ADPCM codes that grow the step without end. The
// sanitizers of the test build stop on the undefined behaviour and the
// leak checker sees a leak, so each only has to be read.
#include <string>

#include <gtest/gtest.h>

#include "platform/media/avifile.h"
#include "platform/media/wavefile.h"
#include "tests/support/peakmemory.h"

namespace {

using namespace win;

std::string Hostile(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/hostile/" + name;
}

// Every frame of the file through the frame decoder; the frames decoded.
int DecodeEveryFrame(const std::string& path) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK)
        return -1;
    int decoded = 0;
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
        if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr)) {
            for (LONG at = 0; at < AVIStreamLength(stream); ++at)
                decoded += AVIStreamGetFrame(frames, at) != nullptr;
            AVIStreamGetFrameClose(frames);
        }
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    return decoded;
}

TEST(HostileFiles, AnAviHeightOfIntMinIsNoPicture) {
    const std::string path = Hostile("avi-height-intmin-rle8.avi");
    EXPECT_EQ(DecodeEveryFrame(path), -1);
    RECT source{};
    LONG count = 0;
    EXPECT_FALSE(QueryAviVideo(path.c_str(), &source, &count));
}

TEST(HostileFiles, MotionJpegFramesThatFailLeaveNothingBehind) {
    DecodeEveryFrame(Hostile("avi-mjpeg-leak.avi"));
    EXPECT_FALSE(hrbl::testing::LeakedSoFar()) << "a failed frame's row buffer was lost";
}

TEST(HostileFiles, AdpcmStepsStayInsideAnIntAndSamplesInside16Bits) {
    const auto wave = media::ReadWaveFile(Hostile("wave-adpcm-delta-overflow.wav"));
    ASSERT_TRUE(wave.has_value());
    EXPECT_EQ(wave->Decode().size(), wave->Frames() * wave->channels);
}

} // namespace
