// The optimisation settings of an image document: output format, depth,
// palette, colours, dithering, quality, progressive and interlaced output,
// transparency, a mask text and an optional custom palette; written to the
// profile section "image optimize" and kept in *.OPT files. The settings
// window's template is not among the program's resources, so only the
// settings, the files and the depth rules exist.
//
// Threads: the user-interface thread's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace win {
class CDocument;
}

namespace viewers {

class COptimizeDlg {
public:
    explicit COptimizeDlg(win::CDocument* owner = nullptr) : OwnerDocument(owner) {}

    void SaveProfile() const;
    // 1 when written or read; a failure shows its message box and gives 0.
    int SaveSettingsFile(const std::string& path) const;
    int LoadSettingsFile(const std::string& path);
    // The .OPT bytes (without the message boxes); Parse false on a short file.
    std::vector<std::uint8_t> Serialise() const;
    bool Parse(const std::vector<std::uint8_t>& bytes);
    // The bit depth the format and depth choices lead to (and its effects
    // on dithering and transparency).
    int ComputeBitDepth();

    int Quality = 75;
    int ColoursChoice = -1;
    int PaletteChoice = 2;
    int DepthChoice = 3;
    int FormatChoice = -1;
    int Transparent = 0;
    int Interlace = 0;
    int Optimized = 0;
    int ForceChoice = 0;
    int Dithering = 0;
    std::string ColourCountText, FormatNameText, BitsText;
    int Progressive = 0;
    std::string MaskText;
    int SliderPosition = 75;
    win::COLORREF TransparencyColour = 0;
    win::CDocument* OwnerDocument = nullptr;
    // 1,032-byte logical palettes (version, count, 256 entries), or empty.
    std::vector<std::uint8_t> CustomPalette;
    std::vector<std::uint8_t> SecondPalette;
    std::string PaletteFileText;
    std::uint32_t ImageColourCount = 0;
    int BitDepth = 8;
    bool Initialising = true;
};

// The file type's name in the settings ("BMP", "GIF", ... "UNKNOWN").
const char* OptimizeFormatName(int fileType);

} // namespace viewers
