// Common dialogs as modal-gate requests.
#include "platform/base/commondialogs.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/modal.h"

namespace win {
namespace {

// Accepts text only when strtol consumes it to the end: "12" gives 12, while "12pt" or an empty
// string gives the fallback, so a malformed answer leaves the old setting in place.
long Number(const std::string& text, long fallback) {
    if (text.empty())
        return fallback;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' ? value : fallback;
}

} // namespace

BOOL RunFileDialog(FileDialogSpec& spec) {
    ModalRequest request;
    request.kind = ModalKind::FileDialog;
    request.caption = spec.title;
    request.text = spec.fileName;
    request.flags = spec.flags;
    request.owner = spec.owner;
    request.inputs = {spec.filter, spec.initialFolder, spec.fileName, spec.defaultExtension,
                      std::to_string(spec.filterIndex), spec.save ? "save" : "open"};
    ModalAnswer answer = RunModal(request);
    // Returning before the first write to spec leaves the caller's name, index and list as they
    // were on cancel.
    if (answer.result != IDOK || answer.values.empty() || answer.values.front().empty())
        return FALSE;
    std::string path = answer.values.front();
    if (!spec.defaultExtension.empty()) {
        // The dot is looked for only after the last slash, so a dotted folder does not count: with
        // "txt", "/a.b/notes" becomes "/a.b/notes.txt", while "/a.b/notes.md" stays.
        std::size_t slash = path.rfind('/');
        std::size_t name = slash == std::string::npos ? 0 : slash + 1;
        if (path.find('.', name) == std::string::npos)
            path += "." + spec.defaultExtension;
    }
    spec.fileName = path;
    if (answer.values.size() > 1)
        spec.filterIndex = static_cast<int>(Number(answer.values[1], spec.filterIndex));
    // Cleared for single selection too, so no paths from an earlier run remain.
    spec.fileNames.clear();
    if (spec.flags & OFN_ALLOWMULTISELECT) {
        spec.fileNames.push_back(path);
        // Index 1 holds the filter index, so further paths start at 2.
        for (std::size_t i = 2; i < answer.values.size(); ++i)
            if (!answer.values[i].empty())
                spec.fileNames.push_back(answer.values[i]);
    }
    return TRUE;
}

BOOL RunFontDialog(HWND owner, LOGFONTA& font, BOOL fixedPitchOnly) {
    ModalRequest request;
    request.kind = ModalKind::FontDialog;
    // The length is bounded by the array because a face name may fill it with no terminating zero.
    request.text = std::string(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
    request.owner = owner;
    request.inputs = {request.text,
                      std::to_string(font.lfHeight),
                      std::to_string(font.lfWeight),
                      std::to_string(font.lfItalic),
                      std::to_string(font.lfUnderline),
                      std::to_string(font.lfStrikeOut),
                      fixedPitchOnly ? "1" : "0"};
    ModalAnswer answer = RunModal(request);
    if (answer.result != IDOK || answer.values.empty() || answer.values.front().empty())
        return FALSE;
    const auto& v = answer.values;
    // Zeroing first and copying at most size - 1 characters keeps the name terminated; a longer
    // one is cut.
    std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
    std::strncpy(font.lfFaceName, v[0].c_str(), sizeof font.lfFaceName - 1);
    // The answer may stop after any field; those absent or not numeric keep their current value.
    if (v.size() > 1)
        font.lfHeight = static_cast<LONG>(Number(v[1], font.lfHeight));
    if (v.size() > 2)
        font.lfWeight = static_cast<LONG>(Number(v[2], font.lfWeight));
    // Any nonzero number is stored as 1, here and in the two flags below.
    if (v.size() > 3)
        font.lfItalic = static_cast<BYTE>(Number(v[3], font.lfItalic) != 0);
    if (v.size() > 4)
        font.lfUnderline = static_cast<BYTE>(Number(v[4], font.lfUnderline) != 0);
    if (v.size() > 5)
        font.lfStrikeOut = static_cast<BYTE>(Number(v[5], font.lfStrikeOut) != 0);
    return TRUE;
}

} // namespace win
