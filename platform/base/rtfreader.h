// Rich text (RTF) read into runs of 8-bit text in the configured code page
// (Windows-1252) with their character formats. One pass over the input,
// group nesting bounded; destinations that hold no document text (font,
// colour and style tables, pictures, objects, field instructions, "\*"
// groups) are skipped, the font table read for the faces. Widget-free, so
// the rich-edit control and the rich-text editor share it.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/export.h"

namespace win {

struct RtfRun {
    std::string text; // paragraphs end with '\n'
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = 24;
    std::string face;
};

struct HRBL_BASE_API RtfDocument {
    std::vector<RtfRun> runs;
    std::string PlainText() const;
};

// False when the input does not start as rich text ("{\rtf").
HRBL_BASE_API bool ReadRtf(const std::string& input, RtfDocument& out);

} // namespace win
