// Files that broke the library's readers (tests/fixtures/hostile), each
// read as a user's folder would hand it over: the reader refuses it or
// reads it within a bound of memory and time, and never reaches undefined
// behaviour (the sanitizers of the test build stop on that). Memory is the
// heap's peak during the read; the time bounds are generous, for busy
// machines, and far below what the faults cost.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/compoundstream.h"
#include "lumen/lumen32.h"
#include "lumen/pngfile.h"
#include "lumen/tests/filetests.h"
#include "lumen/tifffile.h"
#include "lumen/worddocuments.h"
#include "platform/base/memory.h"
#include "shared/mediainfo.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::Fixture;
using hrbl::testing::PeakMemory;
using hrbl::testing::TestPath;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string Hostile(const std::string& name) {
    return Fixture("hostile/" + name);
}

void ExpectPeakBelow(const PeakMemory& peak, std::size_t bytes, const std::string& what) {
    EXPECT_TRUE(peak.Below(bytes)) << what << ": " << peak.PeakBytes() << " bytes at the peak";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 44 bytes: a 1 x 1 header, then a tEXt chunk whose length says 2 GB.
TEST(HostileFiles, APngTextChunkLongerThanTheFileIsRefusedWithoutItsMemory) {
    lumentest::Context();
    ASSERT_EQ(fs::file_size(Hostile("png-text-length-2g.png")), 44u);
    PeakMemory peak;
    win::HGLOBAL dib = lumen::ReadPNG(nullptr, Hostile("png-text-length-2g.png").c_str());
    EXPECT_EQ(dib, nullptr);
    if (dib)
        win::GlobalFree(dib);
    ExpectPeakBelow(peak, 64 * kMiB, "the chunk's claimed length was allocated");
}

// Bits per sample and samples per pixel are both 65,535: their product is
// far beyond an int and no layout the reader takes.
TEST(HostileFiles, TiffSampleFieldsWhoseProductPassesAnIntAreRefused) {
    lumentest::Context();
    const std::string path = Hostile("tiff-bits-overflow.tif");
    EXPECT_EQ(lumen::ReadTiffFile(path.c_str()), nullptr);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    MediaInfo info{};
    EXPECT_EQ(lumen::ReadTiffInfo(f, &info), 0) << "more than three samples a pixel";
    std::fclose(f);
}

// A Word 97 document followed by a hole to 3 GiB: the file is mapped and
// only its tables and streams are read, once for the document and both
// tables, so the text comes in a moment and costs what the streams hold.
TEST(HostileFiles, ASparseWordDocumentOfGigabytesReadsLikeItsSmallOriginal) {
    lumentest::Context();
    const std::string original = Fixture("documents/word97-plain.doc");
    const std::string sparse = TestPath("sparse.doc");
    fs::copy_file(original, sparse);
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(3) << 30), 0);

    auto text = [](const std::string& path) {
        int reassembled = 0;
        win::HGLOBAL block = lumen::ReadWordDocument(path.c_str(), &reassembled);
        std::string bytes;
        if (block) {
            bytes.assign(static_cast<const char*>(win::GlobalLock(block)), lumen::CompoundStreamSize);
            win::GlobalUnlock(block);
            win::GlobalFree(block);
        }
        return bytes;
    };
    const std::string expected = text(original);
    ASSERT_FALSE(expected.empty());

    const auto start = std::chrono::steady_clock::now();
    PeakMemory peak;
    EXPECT_EQ(text(sparse), expected);
    std::uint16_t code = 0;
    EXPECT_EQ(lumen::DetectTextFileType(sparse.c_str(), &code), 1);
    lumentest::Context().FileType = code;
    const std::string out = TestPath("sparse.txt");
    EXPECT_EQ(lumen::DocumentToTextFile(sparse.c_str(), out.c_str()), 1);
    ExpectPeakBelow(peak, 64 * kMiB, "the file was read whole");
    EXPECT_LT(SecondsSince(start), 20.0);
}

// A pipe named like a document: the readers refuse it at once instead of
// waiting for a writer that never comes.
TEST(HostileFiles, APipeNamedLikeADocumentIsNeverOpened) {
    lumentest::Context();
    const std::string pipe = TestPath("pipe.doc");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::uint16_t code = 0;
    EXPECT_EQ(lumen::DetectTextFileType(pipe.c_str(), &code), 0);
    int reassembled = 0;
    EXPECT_EQ(lumen::ReadWordDocument(pipe.c_str(), &reassembled), nullptr);
    EXPECT_EQ(lumen::ReadPNG(nullptr, pipe.c_str()), nullptr);
}

} // namespace
