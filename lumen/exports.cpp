// The library's exported symbols: the entry points by name and the ordinal
// table the program binds.
#include "lumen/exports.h"

#include "lumen/anigif.h"
#include "lumen/cgmrender.h"
#include "lumen/clipservices.h"
#include "lumen/dbfviewer.h"
#include "lumen/depthconversion.h"
#include "lumen/epsrender.h"
#include "lumen/fontviewer.h"
#include "lumen/pcdimage.h"
#include "lumen/printdispatch.h"
#include "lumen/exeinfo.h"
#include "lumen/exeviewer.h"
#include "lumen/giffile.h"
#include "lumen/graphictype.h"
#include "lumen/icons.h"
#include "lumen/imageload.h"
#include "lumen/imagesave.h"
#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/pcxfile.h"
#include "lumen/pngfile.h"
#include "lumen/quantize.h"
#include "lumen/resource16.h"
#include "lumen/richeditviews.h"
#include "lumen/sheetservices.h"
#include "lumen/textsearch.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "lumen/transforms.h"
#include "lumen/worddocuments.h"
#include "lumen/wpgrender.h"
#include "shared/viewercontext.h"

// Gives the library's functions unmangled C names that stay visible outside the shared object, and
// gathers their addresses into one table indexed by ordinal. The forwarders add no checks or
// conversions: arguments and results pass straight through to namespace lumen, and the sheet
// previews and searches go to the installed sheet service with a format added. A program looks up
// Lumen32ExportTable by name, picks an entry by number and casts it back to Ordinal<N>::Type
// before calling. A new function therefore needs a forwarder here, an Ordinal specialisation and a
// name in exports.h, and a line in the table builder.
#define LUMEN_EXPORT extern "C" __attribute__((visibility("default")))

// The forwarders live in the global namespace under the same names as their targets, so the
// lumen:: qualifier in each body matters: without it a forwarder such as DisplayDBF would find
// itself and recurse. The result here is intptr_t rather than int so that a handle or a whole
// pointer fits on a 64-bit build.
LUMEN_EXPORT std::intptr_t LUMEN32Init(win::HGLOBAL context) {
    return lumen::Init(context);
}

// The table, font and Photo CD viewers.
LUMEN_EXPORT int DisplayDBF(win::HWND preview, const char* path) {
    return lumen::DisplayDBF(preview, path);
}

// Takes no window, unlike the raster readers further down, so it has a function type of its own
// and cannot be swapped with them in the table unnoticed.
LUMEN_EXPORT win::HGLOBAL PCDToDIB(const char* path) {
    return lumen::PCDToDIB(path);
}

LUMEN_EXPORT int DisplayFont(win::HWND preview, const char* path) {
    return lumen::DisplayFont(preview, path);
}

// Loading the current image and image facts.
LUMEN_EXPORT int CreateImageFromFile(const char* path) {
    return lumen::CreateImageFromFile(path);
}

LUMEN_EXPORT int GetImageInfo(const char* path, ::MediaInfo* info) {
    return lumen::GetImageInfo(path, info);
}

// Saving and converting.
LUMEN_EXPORT int FFileWriteDIB(win::HWND window, const char* path, win::HGLOBAL dib) {
    return lumen::FFileWriteDIB(window, path, dib);
}

// Five of the last six parameters are plain int (options, dither, method, save, reserve), as is
// load before replace, so a transposed pair in the forwarding call would still compile. Keep the
// order the same here, in Ordinal<20>::Type and in the lumen function. The destination is a
// writable buffer, not just a path to read.
LUMEN_EXPORT int MyConvertImage(const char* source, char* destination, int load, int* replace, int options,
                                int dither, int method, int save, int reserve) {
    return lumen::MyConvertImage(source, destination, load, replace, options, dither, method, save, reserve);
}

LUMEN_EXPORT int MyConvertTextFile(const char* source, char* destination, int* replace) {
    return lumen::MyConvertTextFile(source, destination, replace);
}

// The extra leading window is the control used for the conversion; it gives this export a
// different type from the text and icon conversions, which share one.
LUMEN_EXPORT int MyConvertRTFFile(win::HWND control, const char* source, char* destination, int* replace) {
    return lumen::MyConvertRTFFile(control, source, destination, replace);
}

LUMEN_EXPORT int MyConvertIconFile(const char* source, char* destination, int* replace) {
    return lumen::MyConvertIconFile(source, destination, replace);
}

// Printing by file type and from preview panes.
LUMEN_EXPORT int MyPrintFile(const char* path) {
    return lumen::MyPrintFile(path);
}

LUMEN_EXPORT void MyPreviewPrint(win::HWND preview) {
    lumen::MyPreviewPrint(preview);
}

// The clipboard.
LUMEN_EXPORT void MyClipFile(const char* path) {
    lumen::MyClipFile(path);
}

LUMEN_EXPORT void MyPreviewClip(win::HWND preview) {
    lumen::MyPreviewClip(preview);
}

// Image transforms, palettes and depth conversion.
LUMEN_EXPORT win::HGLOBAL RotateDIB(win::HGLOBAL dib) {
    return lumen::RotateDIB(dib);
}

LUMEN_EXPORT win::HGLOBAL FlipVDIB(win::HGLOBAL dib) {
    return lumen::FlipVDIB(dib);
}

// Works on an HBITMAP, a GDI object, while RotateDIB and the two flips take and return an HGLOBAL,
// a memory block holding a DIB. The two kinds of handle are not interchangeable, so a caller must
// pick the export that fits the image it holds.
LUMEN_EXPORT win::HBITMAP Rotate90(win::HBITMAP bitmap) {
    return lumen::Rotate90(bitmap);
}

LUMEN_EXPORT win::HGLOBAL FlipHDIB(win::HGLOBAL dib) {
    return lumen::FlipHDIB(dib);
}

// Whether the source handle survives depends on flags: as Ordinal<35> notes, the filtered resize
// chosen by 0x10000 frees it. A caller that sets that bit must drop its old handle and go on with
// the result.
LUMEN_EXPORT win::HGLOBAL MyScaleDIB(win::HGLOBAL dib, int width, int height, win::DWORD flags) {
    return lumen::MyScaleDIB(dib, width, height, flags);
}

// The last four arguments are edges in the order left, top, right, bottom, not a position and a
// size as in PatCopyDIB.
LUMEN_EXPORT win::HGLOBAL MyCropDIB(win::HGLOBAL dib, int left, int top, int right, int bottom) {
    return lumen::MyCropDIB(dib, left, top, right, bottom);
}

// Header, map and palette are all passed as non-const pointers, so a caller must supply writable
// memory for them; DibReduce, by contrast, takes its header, bits and map as const.
LUMEN_EXPORT win::HPALETTE MakePalette(win::BITMAPINFOHEADER* header, std::uint8_t* map, win::LOGPALETTE* palette,
                                       int colours, int reserve) {
    return lumen::MakePalette(header, map, palette, colours, reserve);
}

LUMEN_EXPORT win::HGLOBAL DibReduce(const win::BITMAPINFOHEADER* header, const void* bits, win::HPALETTE palette,
                                    const std::uint8_t* map) {
    return lumen::DibReduce(header, bits, palette, map);
}

LUMEN_EXPORT win::HGLOBAL PatCopyDIB(win::HGLOBAL dib, int x, int y, int width, int height, win::DWORD value) {
    return lumen::PatCopyDIB(dib, x, y, width, height, value);
}

// The target comes first and the source second. Both are HGLOBAL, so the compiler cannot tell a
// swapped pair. The last argument is a signed LONG, unlike the DWORD value of PatCopyDIB, so a
// negative number reaches the function as such.
LUMEN_EXPORT win::HGLOBAL PasteDIB(win::HGLOBAL target, win::HGLOBAL source, int x, int y, win::LONG transparent) {
    return lumen::PasteDIB(target, source, x, y, transparent);
}

LUMEN_EXPORT win::HGLOBAL DIBFromDIB(win::HGLOBAL dib, win::DWORD compression, int bits, win::BOOL dither, int method,
                                     int reserve) {
    return lumen::DIBFromDIB(dib, compression, bits, dither, method, reserve);
}

LUMEN_EXPORT win::HPALETTE CreateDIBPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count,
                                            int reserve) {
    return lumen::CreateDIBPalette(dib, palette, method, count, reserve);
}

// Takes the same five arguments as CreateDIBPalette but answers with an int instead of a palette
// handle, so ordinals 70 and 71 cannot stand in for each other.
LUMEN_EXPORT int CreateDIBLogPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve) {
    return lumen::CreateDIBLogPalette(dib, palette, method, count, reserve);
}

LUMEN_EXPORT win::HPALETTE CreateColorMap(win::BITMAPINFOHEADER* header, win::LOGPALETTE* palette, int n) {
    return lumen::CreateColorMap(header, palette, n);
}

// There is no path parameter: the file to list has to be found through the preview window or the
// library's own state, so that must be set up before the call.
LUMEN_EXPORT int DisplayExe(win::HWND preview) {
    return lumen::DisplayExe(preview);
}

// Hands back a pointer so that a caller can release and clear its copy in one statement, as in
// info = FreeExeInfoMemory(info). exports.h only forward-declares ExeInfo, so a program that
// includes nothing more can hold and pass the pointer but not look inside it.
LUMEN_EXPORT lumen::ExeInfo* FreeExeInfoMemory(lumen::ExeInfo* info) {
    return lumen::FreeExeInfoMemory(info);
}

LUMEN_EXPORT int DisplayResource(win::HWND owner, lumen::ExeInfo* info, lumen::NeResourceType* type,
                                 lumen::NeResourceEntry* entry) {
    return lumen::DisplayResource(owner, info, type, entry);
}

LUMEN_EXPORT int IsValidExe(const char* path) {
    return lumen::IsValidExe(path);
}

// Raster files.
LUMEN_EXPORT win::HGLOBAL TIFToDIB(win::HWND window, const char* path) {
    return lumen::TIFToDIB(window, path);
}

LUMEN_EXPORT win::HGLOBAL ReadJPEG1(win::HWND preview, const char* path) {
    return lumen::ReadJPEG1(preview, path);
}

LUMEN_EXPORT win::HGLOBAL GIFToDIB(win::HWND preview, const char* path) {
    return lumen::GIFToDIB(preview, path);
}

// The animated GIF preview.
LUMEN_EXPORT win::HGLOBAL PreviewAniGIF(win::HWND window, const char* path, int restart, win::UINT timer) {
    return lumen::PreviewAniGIF(window, path, restart, timer);
}

LUMEN_EXPORT int DestroyGIF(win::HWND window) {
    return lumen::DestroyGIF(window);
}

LUMEN_EXPORT int IsAniGIF(const char* path) {
    return lumen::IsAniGIF(path);
}

LUMEN_EXPORT win::HGLOBAL PCXToDIB(win::HWND preview, const char* path) {
    return lumen::PCXToDIB(preview, path);
}

LUMEN_EXPORT win::HGLOBAL GetTGA(win::HWND preview, const char* path) {
    return lumen::GetTGA(preview, path);
}

LUMEN_EXPORT win::HGLOBAL ReadPNG(win::HWND preview, const char* path) {
    return lumen::ReadPNG(preview, path);
}

// The return value and the type answer different questions: the int says whether the signature was
// known, and the 16-bit code comes back through the pointer. Test the int before using the code.
LUMEN_EXPORT int DetectGraphicFileType(const char* path, std::uint16_t* type) {
    return lumen::DetectGraphicFileType(path, type);
}

// The sheet exports, served by the installed sheet readers.
LUMEN_EXPORT int PreviewXLSFileW(win::HWND window, const char* path) {
    // One service handles the three spreadsheet families, and the SheetFormat constant is all that
    // tells these exports apart. Odd ordinals 1, 3 and 5 preview, even ordinals 2, 4 and 6 search,
    // in the order Excel, Lotus 1-2-3, Quattro. Sheets() is asked again on each call, so no reader
    // is remembered here.
    return lumen::Sheets().PreviewFile(lumen::SheetFormat::Excel, window, path);
}

// Despite the name, the int is no cell position: it only tells whether a further match was found.
LUMEN_EXPORT int GetXLSPosition(win::HWND window, const char* path) {
    return lumen::Sheets().FindPosition(lumen::SheetFormat::Excel, window, path);
}

LUMEN_EXPORT int Preview123FileW(win::HWND window, const char* path) {
    return lumen::Sheets().PreviewFile(lumen::SheetFormat::Lotus123, window, path);
}

LUMEN_EXPORT int Get123Position(win::HWND window, const char* path) {
    return lumen::Sheets().FindPosition(lumen::SheetFormat::Lotus123, window, path);
}

LUMEN_EXPORT int PreviewQPFileW(win::HWND window, const char* path) {
    return lumen::Sheets().PreviewFile(lumen::SheetFormat::Quattro, window, path);
}

LUMEN_EXPORT int GetQPPosition(win::HWND window, const char* path) {
    return lumen::Sheets().FindPosition(lumen::SheetFormat::Quattro, window, path);
}

// Carries no SheetFormat, so one call serves whichever kind of sheet the window shows.
LUMEN_EXPORT void SetFrameOffset(win::HWND window, win::HDC dc) {
    lumen::Sheets().SetFrameOffset(window, dc);
}

// Word-processor documents.
LUMEN_EXPORT win::HGLOBAL GetDOC(win::HWND window, const char* path) {
    // Run this before OpenDOC on the same window. OpenDOC has no path parameter because it shows
    // the text left in that window's record, and since it frees that text, showing the document
    // again takes another GetDOC.
    return lumen::GetDOC(window, path);
}

// The code can be stored even when the result is 0, because a format may be recognised without
// being one the library reads. Decide by the return value, not by whether the code changed.
LUMEN_EXPORT int DetectTextFileType(const char* path, std::uint16_t* code) {
    return lumen::DetectTextFileType(path, code);
}

// Rich-edit text views.
LUMEN_EXPORT int OpenDOC(win::HWND preview) {
    return lumen::OpenDOC(preview);
}

LUMEN_EXPORT int OpenText(win::HWND preview, const char* path) {
    return lumen::OpenText(preview, path);
}

LUMEN_EXPORT int OpenRTF(win::HWND preview, const char* path) {
    return lumen::OpenRTF(preview, path);
}

// Both parameters are window handles, the pane first and its edit control second; swapping them
// would compile.
LUMEN_EXPORT int SetEditWidth(win::HWND preview, win::HWND edit) {
    return lumen::SetEditWidth(preview, edit);
}

// Text search.
LUMEN_EXPORT int IsMatch(const char* pathOrText, int isText, int* cancel) {
    return lumen::IsMatch(pathOrText, isText, cancel);
}

// The text parameter is a non-const char*, so pass a writable buffer rather than a string literal.
// There is also no cancel pointer, so unlike IsMatch this call offers the caller no flag for
// stopping a search.
LUMEN_EXPORT int IsAMatch(char* pathOrText, int isText) {
    return lumen::IsAMatch(pathOrText, isText);
}

LUMEN_EXPORT int InitFind() {
    return lumen::InitFind();
}

LUMEN_EXPORT int InitAFind() {
    return lumen::InitAFind();
}

LUMEN_EXPORT int FindRTF(win::HWND preview) {
    return lumen::FindRTF(preview);
}

LUMEN_EXPORT void FindTextinFile(win::HWND preview, const char* path) {
    lumen::FindTextinFile(preview, path);
}

// Takes no argument, as with InitFind and InitAFind, so what it releases is held by the library
// and not by one pane.
LUMEN_EXPORT void DestroyFindBuffer() {
    lumen::DestroyFindBuffer();
}

// Drawings, icons and cursors.
LUMEN_EXPORT int PlayMeta(win::HWND window, const char* path) {
    return lumen::PlayMeta(window, path);
}

LUMEN_EXPORT int MyDrawIcon(win::HWND window, const char* path) {
    return lumen::MyDrawIcon(window, path);
}

LUMEN_EXPORT int DisplayCur(win::HWND window, const char* path) {
    return lumen::DisplayCur(window, path);
}

// Vector drawings.
LUMEN_EXPORT int PreviewWPGFile(win::HWND window, const char* path) {
    return lumen::PreviewWPGFile(window, path);
}

LUMEN_EXPORT int ShowEPS(win::HWND window, const char* path) {
    return lumen::ShowEPS(window, path);
}

LUMEN_EXPORT int PreviewCGMFile(win::HWND window, const char* path) {
    return lumen::PreviewCGMFile(window, path);
}

// Not an ordinal: lets a test see the record through the library's eyes.
LUMEN_EXPORT ViewerContext* Lumen32ContextPointer() {
    // Returns the pointer the library holds at that moment, so the answer depends on whether
    // LUMEN32Init has run. It has no number in the table and is reached by symbol name only.
    return lumen::State().context;
}

// The table is built on the first call and shared by later ones. The caller gets a pointer to
// constant data inside the library: it must not free it, and neither the pointer nor the entries
// may be used once the library is unloaded.
LUMEN_EXPORT const lumen::ExportTable* Lumen32ExportTable() {
    // A function-local static is initialised once, and C++ makes competing first calls wait for
    // it, so no caller sees a half-filled table. The lambda allows filling by index while the
    // finished object stays const.
    static const lumen::ExportTable table = [] {
        // The empty braces set all entries to null first. The ordinals not assigned below (0, 17,
        // 26, 27 and 33) stay null, so a caller must check an entry before calling it: 74 slots
        // less 5 gaps leaves 69 functions.
        lumen::ExportTable t{};
        t.version = lumen::kExportTableVersion;
        // Lets a caller bound its index: an ordinal is valid only below count, so 73 passes and 74
        // does not. With version and count taking 4 bytes each, the entries start at offset 8, and
        // with 8-byte pointers entry 15 lies at 8 + 15 * 8 = 128.
        t.count = lumen::kOrdinalCount;
        // The two casts do different jobs. static_cast to Ordinal<N>::Type compiles only if the
        // forwarder's signature matches the one published in exports.h, and reinterpret_cast then
        // erases it to the common ExportFn. Such a pointer may be called only after casting back
        // to its real type. The check covers types, not identity: ordinals 1 to 9 share one type,
        // so exchanging two of those functions would compile and bind the wrong one.
        t.entries[1] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<1>::Type>(&PreviewXLSFileW));
        t.entries[2] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<2>::Type>(&GetXLSPosition));
        t.entries[3] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<3>::Type>(&Preview123FileW));
        t.entries[4] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<4>::Type>(&Get123Position));
        t.entries[5] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<5>::Type>(&PreviewQPFileW));
        t.entries[6] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<6>::Type>(&GetQPPosition));
        t.entries[7] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<7>::Type>(&PreviewWPGFile));
        t.entries[8] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<8>::Type>(&ShowEPS));
        t.entries[9] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<9>::Type>(&PreviewCGMFile));
        t.entries[10] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<10>::Type>(&DisplayDBF));
        t.entries[11] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<11>::Type>(&RotateDIB));
        t.entries[12] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<12>::Type>(&FlipVDIB));
        t.entries[13] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<13>::Type>(&Rotate90));
        t.entries[14] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<14>::Type>(&PCDToDIB));
        t.entries[15] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<15>::Type>(&DisplayExe));
        t.entries[16] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<16>::Type>(&PlayMeta));
        // Numbering jumps from 16 to 18. The gap has to stay, since callers bind by number and
        // closing it would shift the functions that follow.
        t.entries[18] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<18>::Type>(&MyPrintFile));
        t.entries[19] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<19>::Type>(&MyPreviewPrint));
        t.entries[20] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<20>::Type>(&MyConvertImage));
        t.entries[21] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<21>::Type>(&MyConvertTextFile));
        t.entries[22] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<22>::Type>(&MyConvertRTFFile));
        t.entries[23] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<23>::Type>(&MyClipFile));
        t.entries[24] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<24>::Type>(&MyPreviewClip));
        // This entry is converted directly from the function's own type, so the signature of
        // LUMEN32Init and Ordinal<25>::Type have to be kept equal by hand.
        t.entries[25] = reinterpret_cast<lumen::ExportFn>(&LUMEN32Init);
        // 26 and 27 are left null, so the numbering resumes at 28.
        t.entries[28] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<28>::Type>(&FreeExeInfoMemory));
        t.entries[29] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<29>::Type>(&DisplayResource));
        t.entries[30] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<30>::Type>(&CreateImageFromFile));
        t.entries[31] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<31>::Type>(&SetFrameOffset));
        t.entries[32] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<32>::Type>(&FlipHDIB));
        t.entries[34] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<34>::Type>(&GetImageInfo));
        t.entries[35] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<35>::Type>(&MyScaleDIB));
        t.entries[36] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<36>::Type>(&MyCropDIB));
        // Ordinals 37 to 41, 51 and 65 all have the type HGLOBAL (HWND, const char*), so the type
        // check cannot catch two of them being exchanged. Compare them with kExportNames instead;
        // index 39 there, for instance, is GetTGA.
        t.entries[37] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<37>::Type>(&TIFToDIB));
        t.entries[38] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<38>::Type>(&ReadJPEG1));
        t.entries[39] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<39>::Type>(&GetTGA));
        t.entries[40] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<40>::Type>(&GIFToDIB));
        t.entries[41] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<41>::Type>(&PCXToDIB));
        t.entries[42] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<42>::Type>(&MyConvertIconFile));
        t.entries[43] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<43>::Type>(&OpenDOC));
        t.entries[44] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<44>::Type>(&OpenText));
        t.entries[45] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<45>::Type>(&OpenRTF));
        t.entries[46] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<46>::Type>(&SetEditWidth));
        t.entries[47] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<47>::Type>(&IsMatch));
        // The missing const on the first parameter and the absent cancel pointer make this type
        // differ from ordinal 47, so exchanging these two would fail to compile.
        t.entries[48] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<48>::Type>(&IsAMatch));
        t.entries[49] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<49>::Type>(&InitFind));
        t.entries[50] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<50>::Type>(&InitAFind));
        t.entries[51] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<51>::Type>(&GetDOC));
        t.entries[52] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<52>::Type>(&FindRTF));
        t.entries[53] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<53>::Type>(&FindTextinFile));
        // This function's type is void (*)(), the same as ExportFn, so here the casts change
        // nothing.
        t.entries[54] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<54>::Type>(&DestroyFindBuffer));
        t.entries[55] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<55>::Type>(&MakePalette));
        t.entries[56] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<56>::Type>(&DibReduce));
        t.entries[57] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<57>::Type>(&PreviewAniGIF));
        t.entries[58] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<58>::Type>(&IsAniGIF));
        t.entries[59] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<59>::Type>(&DisplayFont));
        t.entries[60] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<60>::Type>(&MyDrawIcon));
        t.entries[61] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<61>::Type>(&DisplayCur));
        t.entries[62] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<62>::Type>(&DestroyGIF));
        t.entries[63] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<63>::Type>(&PatCopyDIB));
        t.entries[64] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<64>::Type>(&PasteDIB));
        t.entries[65] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<65>::Type>(&ReadPNG));
        t.entries[66] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<66>::Type>(&DIBFromDIB));
        t.entries[67] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<67>::Type>(&DetectTextFileType));
        t.entries[68] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<68>::Type>(&DetectGraphicFileType));
        t.entries[69] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<69>::Type>(&IsValidExe));
        t.entries[70] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<70>::Type>(&CreateDIBPalette));
        t.entries[71] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<71>::Type>(&CreateDIBLogPalette));
        t.entries[72] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<72>::Type>(&FFileWriteDIB));
        // 73 is the last index the array has. A further ordinal needs kOrdinalCount raised and a
        // name and an Ordinal specialisation added in exports.h; writing entries[74] without that
        // would run past the table.
        t.entries[73] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<73>::Type>(&CreateColorMap));
        return t;
    }();
    return &table;
}
