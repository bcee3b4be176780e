/*
 * Supplies the image editor's texts by id from the module's string table. ImageText makes sure the
 * table is registered before it loads a text, so its callers need no set-up call of their own.
 */
#include "viewers/imagestrings.h"

#include "platform/base/resources.h"

namespace {

// The marks must suit the code that fills them: the document passes the %s texts to snprintf but
// replaces %1 by a plain text search, so the two cannot be swapped.
const win::StringEntry kImageStrings[] = {
    {kImgFlipText, "Flip"},
    {kImgMirrorText, "Mirror"},
    {kImgRotateText, "Rotate"},
    {kImgChangePaletteText, "Change Palette"},
    {kImgUndoItemText, "&Undo %1\tCtrl+Z"},
    {kImgRedoItemText, "&Redo %1\tCtrl+Y"},
    {kImgUndoPlainText, "&Undo\tCtrl+Z"},
    {kImgRedoPlainText, "&Redo\tCtrl+Y"},
    {kImgRotateFailedText, "Failed to rotate the image"},
    {kImgReloadAskText, "%s\n\nThis file has been modified outside of Harborline editor.\nDo you want to reload it ?"},
    {kImgGoneText, "%s\n\nThis file has been deleted or renamed."},
    {kImgUndoFailedText, "Failed to undo changes"},
    {kImgRedoFailedText, "Failed to redo changes"},
    {kImgCopyFailedText, "Failed to copy to the clipboard"},
    {kImgFlipFailedText, "Failed to flip the image"},
    {kImgMirrorFailedText, "Failed to mirror the image"},
    {kImgBadProjectText, "Invalid Vero-4 Canvas file format"},
    {kImgBitsText, "%lu-bits"},
    {kImgSizeText, "%s"},
    {kImgAreaMenuText, "Area"},
    {kImgZoomMenuText, "Zoom"},
};

} // namespace

void RegisterImageStrings() {
    // The initializer of a local static runs once, on the first call, so repeated calls do not
    // register the table again.
    static const bool registered = [] {
        win::RegisterStringTable(win::GetModuleHandle(nullptr), kImageStrings);
        return true;
    }();
    (void)registered;
}

std::string ImageText(win::UINT id) {
    RegisterImageStrings();
    std::string text;
    win::LoadString(win::GetModuleHandle(nullptr), id, text);
    return text;
}
