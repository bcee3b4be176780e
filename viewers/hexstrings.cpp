// The hex viewer's string table entries.
#include "viewers/hexstrings.h"

#include "platform/base/resources.h"

namespace {

const win::StringEntry kHexStrings[] = {
    {kHexReloadText, "%s\n\nThis file has been modified outside of Harborline editor.\nDo you want to reload it ?"},
    {kHexGoneText, "%s\n\nThis file has been deleted or renamed."},
    {kHexCannotSaveText, "File %s cannot be saved."},
    {kHexTooLargeText, "File %s is too large for the hex editor (4 GB at most)."},
    {kHexOffsetText, "Off %u"},
    {kHexLinesText, " lines"},
    {kHexBytesText, " bytes"},
    {kHexPageText, "Page %d"},
    {kHexFontFaceText, "Courier New"},
    {kHexAskToSaveText, "Save changes to %s?"},
};

} // namespace

// The function-local static runs the registration at the first call, and the language makes that
// happen once even with several threads.
void RegisterHexStrings() {
    static const bool registered = [] {
        win::RegisterStringTable(win::GetModuleHandle(nullptr), kHexStrings);
        return true;
    }();
    (void)registered;
}

// Registers first, so that a caller may ask for a text without having called RegisterHexStrings
// itself; later calls only check the static.
std::string HexText(win::UINT id) {
    RegisterHexStrings();
    std::string text;
    win::LoadString(win::GetModuleHandle(nullptr), id, text);
    return text;
}
