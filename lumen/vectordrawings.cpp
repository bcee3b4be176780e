#include "lumen/vectordrawings.h"

namespace lumen {

int RenderCgmToBitmap(const char*) {
    return 0;
}

int RenderWpgToBitmap(const char*) {
    return 0;
}

ClipboardPicture CgmClipboardMetafile(const char*) {
    return {};
}

ClipboardPicture WpgClipboardMetafile(const char*) {
    return {};
}

RecordedDrawing CgmRecordedMetafile(const char*) {
    return {};
}

RecordedDrawing WpgRecordedMetafile(const char*) {
    return {};
}

int CgmToWmfFile(const char*, const char*) {
    return 0;
}

int WpgToWmfFile(const char*, const char*) {
    return 0;
}

int PrintCgmFile(win::HWND, const char*) {
    return 1;
}

int PrintWpgFile(win::HWND, const char*) {
    return 1;
}

} // namespace lumen
