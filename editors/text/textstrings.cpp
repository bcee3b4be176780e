// The text editor's strings, registered with the program's module on first use.
#include "editors/text/textstrings.h"

#include "platform/base/resources.h"

namespace editors {

namespace {

// Serves the text editor's strings by id: LoadEditorText puts the table in place before its first
// lookup, then leaves the search to win::LoadString. An entry's offset from kActionTextBase is the
// action code, so 58203 gives "Cut", and the offsets must stay in step with the codes.
const win::StringEntry kTextStrings[] = {
    {kActionTextBase + 0, "Unknown"},
    {kActionTextBase + 1, "Paste"},
    {kActionTextBase + 2, "Delete Selection"},
    {kActionTextBase + 3, "Cut"},
    {kActionTextBase + 4, "Typing"},
    {kActionTextBase + 5, "Backspace"},
    {kActionTextBase + 6, "Indent"},
    {kActionTextBase + 7, "Drag And Drop"},
    {kActionTextBase + 8, "Replace"},
    {kActionTextBase + 9, "Delete"},
    {kActionTextBase + 10, "Auto Indent"},
    {kActionTextBase + 11, "Auto Complete"},
    {kActionTextBase + 12, "Auto Expand"},
    {kActionTextBase + 13, "Lower case"},
    {kActionTextBase + 14, "Upper case"},
    {kActionTextBase + 15, "Swap case"},
    {kActionTextBase + 16, "Capitalize"},
    {kActionTextBase + 17, "Sentencize"},
    {kActionTextBase + 18, "Character encoding change"},
    {kActionTextBase + 19, "Spellchecking"},
    {kEditorFontFaceText, "Courier New"},
};

} // namespace

bool LoadEditorText(win::UINT id, std::string& text) {
    // A function-local static is initialised once even when several threads arrive together, so
    // the table is registered a single time, before the lookup below.
    static const bool registered = [] {
        win::RegisterStringTable(win::GetModuleHandle(nullptr), kTextStrings);
        return true;
    }();
    (void)registered;
    return win::LoadString(win::GetModuleHandle(nullptr), id, text);
}

} // namespace editors
