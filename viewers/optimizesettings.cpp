/*
 * Turns the optimisation settings into bytes and back, saves them to the profile, and derives the
 * bit depth from the choices. Serialise and Parse mirror each other: three length-prefixed blocks
 * (palette, palette file text, mask text), then twelve 32-bit words, so a change of order in one
 * needs the same change in the other. The file methods wrap them with stdio and message boxes.
 * Loading ends in ComputeBitDepth because BitDepth itself is not in the file.
 */
#include "viewers/optimizesettings.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/base/modal.h"
#include "platform/base/winapp.h"

using namespace win;

namespace viewers {

namespace {

constexpr std::size_t kPaletteBlock = 1032;

// Appends the low byte first whatever the machine's byte order: 1032 becomes 08 04 00 00.
void Put(std::vector<std::uint8_t>* out, std::uint32_t v) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    out->insert(out->end(), std::begin(bytes), std::end(bytes));
}

// A reading position over bytes it only refers to, so the vector must outlive it. Once `ok` is
// false it stays false, which lets a caller make several reads and test once.
struct Cursor {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool ok = true;
    std::uint32_t Word() {
        // `at` never passes the end, so this unsigned subtraction cannot wrap.
        if (bytes.size() - at < 4) {
            ok = false;
            at = bytes.size();
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(bytes[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    bool Text(std::string* out) {
        const std::uint32_t n = Word();
        // The length is compared with what is left, not added to `at`, so a huge value cannot
        // overflow the test.
        if (!ok || n > bytes.size() - at) {
            ok = false;
            return false;
        }
        out->assign(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
        return true;
    }
};

} // namespace

void COptimizeDlg::SaveProfile() const {
    CWinApp* app = AfxGetApp();
    if (!app)
        return;
    const char* s = "image optimize";
    app->WriteProfileInt(s, "depth", DepthChoice);
    app->WriteProfileInt(s, "format", FormatChoice);
    app->WriteProfileInt(s, "dithering", Dithering);
    app->WriteProfileInt(s, "palette type", PaletteChoice);
    app->WriteProfileInt(s, "num color", ColoursChoice);
    app->WriteProfileInt(s, "force", ForceChoice);
    app->WriteProfileInt(s, "progressive", Progressive);
    app->WriteProfileInt(s, "interlace", Interlace);
    app->WriteProfileInt(s, "optimized", Optimized);
    app->WriteProfileInt(s, "lossy", Quality);
    app->WriteProfileInt(s, "trans color", static_cast<int>(TransparencyColour));
    app->WriteProfileInt(s, "trans", Transparent);
    app->WriteProfileString(s, "mask", MaskText.c_str());
}

std::vector<std::uint8_t> COptimizeDlg::Serialise() const {
    std::vector<std::uint8_t> out;
    // Only a palette of exactly 1032 bytes is written; one of another size is stored as length 0
    // with no bytes.
    const bool palette = CustomPalette.size() == kPaletteBlock;
    Put(&out, palette ? kPaletteBlock : 0);
    if (palette)
        out.insert(out.end(), CustomPalette.begin(), CustomPalette.end());
    Put(&out, static_cast<std::uint32_t>(PaletteFileText.size()));
    out.insert(out.end(), PaletteFileText.begin(), PaletteFileText.end());
    Put(&out, static_cast<std::uint32_t>(MaskText.size()));
    out.insert(out.end(), MaskText.begin(), MaskText.end());
    // Negative values survive the round trip: the default -1 of ColoursChoice is written as
    // 0xFFFFFFFF and Parse casts it back to -1. The order must match the `fields` table there.
    for (int v : {ForceChoice, Quality, ColoursChoice, PaletteChoice, Dithering, DepthChoice, FormatChoice, Transparent,
                  Interlace, Optimized})
        Put(&out, static_cast<std::uint32_t>(v));
    Put(&out, TransparencyColour);
    Put(&out, static_cast<std::uint32_t>(Progressive));
    return out;
}

bool COptimizeDlg::Parse(const std::vector<std::uint8_t>& bytes) {
    Cursor c{bytes};
    const std::uint32_t length = c.Word();
    if (!c.ok)
        return false;
    if (length) {
        if (CustomPalette.size() != kPaletteBlock)
            CustomPalette.assign(kPaletteBlock, 0);
        // At most a block's worth is kept; the rest of a longer one is skipped.
        if (length > bytes.size() - c.at)
            return false;
        std::memcpy(CustomPalette.data(), bytes.data() + c.at, std::min<std::size_t>(length, kPaletteBlock));
        c.at += length;
    }
    if (!c.Text(&PaletteFileText) || !c.Text(&MaskText))
        return false;
    int* fields[] = {&ForceChoice, &Quality, &ColoursChoice, &PaletteChoice, &Dithering,
                     &DepthChoice, &FormatChoice, &Transparent,  &Interlace,     &Optimized};
    for (int* f : fields) {
        const std::uint32_t v = c.Word();
        if (!c.ok)
            return false;
        *f = static_cast<int>(v);
    }
    // Both words are read before the one test, so neither member changes when either is missing.
    const std::uint32_t colour = c.Word();
    const std::uint32_t progressive = c.Word();
    if (!c.ok)
        return false;
    TransparencyColour = colour;
    Progressive = static_cast<int>(progressive);
    return true;
}

int COptimizeDlg::SaveSettingsFile(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        AfxMessageBox("Unable to open file for writing", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const std::vector<std::uint8_t> bytes = Serialise();
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression, so the file is closed even after a short write. Its
    // result counts too, since buffered bytes may only reach the disk, and fail, at that point.
    return std::fclose(f) == 0 && ok ? 1 : 0;
}

int COptimizeDlg::LoadSettingsFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        AfxMessageBox("Unable to open file for reading", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    std::size_t n;
    // Stops once 16 MiB are held, so a huge file picked by mistake is not read into memory whole.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (16u << 20))
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (!Parse(bytes)) {
        AfxMessageBox("Error during reading", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    ComputeBitDepth();
    return 1;
}

// FormatChoice 0 never gives 24 bits, 1 always does, and the others, the default -1 included,
// follow DepthChoice. Call it again after changing a choice or ImageColourCount, as BitDepth is
// not updated otherwise.
int COptimizeDlg::ComputeBitDepth() {
    const std::uint32_t c = ImageColourCount;
    auto automatic = [c](bool trueColour) {
        if (trueColour && c > 256)
            return 24;
        // 2 colours give 1 bit, 3 to 16 give 4, and more give 8, as does a count of 0 or 1. 300
        // colours give 24 when `trueColour` is set, else 8.
        return c > 16 ? 8 : c > 2 ? 4 : c == 2 ? 1 : 8;
    };
    if (FormatChoice == 0) {
        BitDepth = DepthChoice == 0 ? automatic(false) : DepthChoice == 1 ? 1 : DepthChoice == 2 ? 4 : 8;
    } else if (FormatChoice == 1) {
        Transparent = 0;
        BitDepth = 24;
    } else {
        if (FormatChoice > 2)
            Transparent = 0;
        switch (DepthChoice) {
        case 0: BitDepth = automatic(true); break;
        case 1: BitDepth = 1; break;
        case 2: BitDepth = 4; break;
        case 3: BitDepth = 8; break;
        case 4: BitDepth = 24; break;
        // A choice outside 0 to 4 leaves the earlier BitDepth standing.
        default: break;
        }
    }
    // Runs after all branches, so dithering is cleared however the 24 bits came about.
    if (BitDepth == 24)
        Dithering = 0;
    return BitDepth;
}

// Returns string literals, so the caller frees nothing; numbers without a case, such as 204 and
// 206, give "UNKNOWN".
const char* OptimizeFormatName(int fileType) {
    switch (fileType) {
    case 201: return "BMP";
    case 202: return "GIF";
    case 203: return "JPEG";
    case 205: return "PCX";
    case 207: return "TGA";
    case 208: return "TIFF";
    case 209: return "PNG";
    default: return "UNKNOWN";
    }
}

} // namespace viewers
