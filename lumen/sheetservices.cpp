/*
 * Routes calls through one replaceable pointer, which starts at a built-in object whose methods
 * ignore their arguments and do nothing beyond answering 0 or null.
 */
#include "lumen/sheetservices.h"

namespace lumen {
namespace {

SheetServices g_defaultSheets;
SheetServices* g_sheets = &g_defaultSheets;

} // namespace

int SheetServices::PreviewFile(SheetFormat, win::HWND, const char*) {
    return 0;
}

int SheetServices::FindPosition(SheetFormat, win::HWND, const char*) {
    return 0;
}

void SheetServices::SetFrameOffset(win::HWND, win::HDC) {}

// No printer was asked for, so there is no device context to report.
int SheetServices::PrintFile(SheetFormat, win::HWND, const char*) {
    return 0;
}

win::HGLOBAL SheetServices::FileToText(SheetFormat, const char*) {
    return nullptr;
}

int SheetServices::FileToTextFile(SheetFormat, const char*, const char*) {
    return 0;
}

win::HGLOBAL SheetServices::PreviewText(SheetFormat, win::HWND, const char*) {
    return nullptr;
}

win::HGLOBAL SheetServices::FindNext(SheetFormat, win::HWND, const char*) {
    return nullptr;
}

SheetServices& Sheets() {
    return *g_sheets;
}

// The object is only pointed to, so it must outlive its installation; passing null before
// destroying it keeps Sheets(), which does not check the pointer, on a live object.
void SetSheetServices(SheetServices* services) {
    g_sheets = services ? services : &g_defaultSheets;
}

} // namespace lumen
