// Font files: the full name from the name table, as the preview shows it.
#include "lumen/fontviewer.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(font) {
    lumen::ReadFontFullName(hrbl::fuzz::InputFile(data, size).c_str());
}
