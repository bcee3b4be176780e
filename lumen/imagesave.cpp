/*
 * Converts images, drawings, text documents and icons to other file formats. MyConvertImage
 * completes the file name, loads the source, picks a depth, asks about replacing and then writes:
 * raster output goes through ConvertCurrentDib and FFileWriteDIB, metafile output through
 * ConvertToMetafile. The text, RTF and icon conversions have their own entry points with the same
 * order of extension, replace question and writing. SaveFormat, SaveBitsPerPixel and
 * SaveCompression in the context steer the image work, must be set beforehand, and the last two
 * may be changed on the way. The conversions return 1 for success, 0 for failure, -1 for Cancel
 * and 3 for No.
 */
#include "lumen/imagesave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <vector>


#include "lumen/bmpfile.h"
#include "lumen/currentimage.h"
#include "lumen/depthconversion.h"
#include "lumen/frame.h"
#include "lumen/giffile.h"
#include "lumen/icons.h"
#include "lumen/imagedialogs.h"
#include "lumen/imageload.h"
#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
#include "lumen/pcxfile.h"
#include "lumen/pluginrecord.h"
#include "lumen/pngfile.h"
#include "lumen/quantize.h"
#include "lumen/richeditviews.h"
#include "lumen/sheetservices.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "lumen/vectordrawings.h"
#include "lumen/worddocuments.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/ui/dialog.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// The first four bytes of a placeable metafile read as a little-endian number; on disk they are D7
// CD C6 9A.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7u;
// Formats 0 to 10 are built in, so the first saver plug-in follows at 11.
constexpr int kFirstSaver = 11;

ViewerContext* Context() {
    return State().context;
}

bool EndsWithNoCase(const char* text, const char* tail) {
    const std::size_t n = std::strlen(text), m = std::strlen(tail);
    // The length test comes first, so a text shorter than the tail never moves the pointer before
    // its start.
    return n >= m && ::strcasecmp(text + n - m, tail) == 0;
}

// The saver plug-in at a SaveFormat of 11 or more (savers are the entries
// with a FileTypeCode of 500 or more, in table order).
bool SaverAt(int format, PluginRecord* out) {
    ViewerContext* ctx = Context();
    if (!ctx || !ctx->PluginTable || format < kFirstSaver)
        return false;
    const std::size_t size = win::GlobalSize(ctx->PluginTable);
    const auto* table = static_cast<const PluginRecord*>(win::GlobalLock(ctx->PluginTable));
    if (!table)
        return false;
    // The count is held to what the memory block can contain, so the loop stays inside it even if
    // PluginCount is larger.
    const std::size_t count = std::min<std::size_t>(ctx->PluginCount, size / sizeof(PluginRecord));
    int index = kFirstSaver;
    bool found = false;
    // The index moves on only at savers. With type codes 250, 500 and 510, format 11 finds the
    // second entry and format 12 the third.
    for (std::size_t i = 0; i < count && !found; ++i)
        if (table[i].FileTypeCode >= 500 && index++ == format) {
            *out = table[i];
            // The copy's path is always terminated, because callers use it as a C string.
            out->Path[sizeof out->Path - 1] = '\0';
            found = true;
        }
    win::GlobalUnlock(ctx->PluginTable);
    return found;
}

bool FileExists(const char* path) {
    struct stat st {};
    // Only regular files count, so a directory of that name raises no replace question.
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The replace check of every conversion: 0 go on, -1 cancelled, 3 No.
int CheckReplace(const char* source, const char* destination, int* replace) {
    // Modes other than 1 and 3 ask nothing. "Yes to All" is written back as 2, so later files of a
    // run that pass the same variable go straight through.
    if (!replace || (*replace != 1 && *replace != 3) || !FileExists(destination))
        return 0;
    *replace = ConfirmReplace(source, destination, *replace);
    if (*replace == 0)
        return -1;
    if (*replace == 3)
        return 3;
    return 0;
}

// The writers disagree on success, some returning true and some 0; this brings them to 1 or 0. -1
// means that no built-in writer has the format, which sends FFileWriteDIB to the plug-ins.
int WriteWithFormat(int format, const char* path, win::HGLOBAL dib) {
    switch (format) {
    case 0:
    case 1:
    case 2:
    case 8:
    case 9: return WriteBmpFile(dib, path) ? 1 : 0;
    case 3: return WriteGifFile(path, dib) ? 1 : 0;
    case 4: return WriteJpegFile(path, dib) == 0 ? 1 : 0;
    case 5: return WritePcxFile(dib, path) == 0 ? 1 : 0;
    case 6: return WriteTgaFile(path, dib) == 0 ? 1 : 0;
    case 7: {
        // The TIFF writer takes deep pixels red first.
        if (DibBitCount(dib) <= 8)
            return WriteTiffFile(path, dib) ? 1 : 0;
        // The exchange is done on a copy, so the caller's DIB keeps its channel order. Images of 8
        // bits or less hold palette indices and need none.
        win::HGLOBAL swapped = SwapRedBlueCopy(dib);
        const int written = swapped && WriteTiffFile(path, swapped) ? 1 : 0;
        if (swapped)
            FreeDib(swapped);
        return written;
    }
    case 10: return WritePngFile(path, dib) ? 1 : 0;
    default: return -1;
    }
}

// The current DIB at the wanted depth and compression; false (the image
// freed) when the conversion fails.
bool ConvertCurrentDib(int dither, int method, int reserve) {
    // CurrentDib must not be null here; callers check it first. When depth and compression already
    // match, the DIB is left as it is.
    ViewerContext* ctx = Context();
    win::HGLOBAL dib = ctx->CurrentDib;
    if (ctx->SaveBitsPerPixel == DibBitCount(dib) && static_cast<win::DWORD>(ctx->SaveCompression) == DibCompression(dib))
        return true;
    win::HGLOBAL converted = DIBFromDIB(dib, static_cast<win::DWORD>(ctx->SaveCompression), ctx->SaveBitsPerPixel,
                                        dither ? win::TRUE : win::FALSE, method, reserve);
    if (!converted) {
        FreeCurrentImage();
        return false;
    }
    // The conversion may hand back the handle it was given, and freeing that would destroy the
    // result.
    if (converted != dib)
        FreeDib(dib);
    ctx->CurrentDib = converted;
    return true;
}

// Rounds up to a depth the writers use: 3 becomes 4 and 5 becomes 8. Above 8, everything becomes
// 24, so 16 and 32 do too.
int RoundedDepth(int bits) {
    if (bits == 1)
        return 1;
    if (bits >= 2 && bits <= 4)
        return 4;
    if (bits >= 5 && bits <= 8)
        return 8;
    return 24;
}

bool MetafileOutput(int format) {
    if (format == 8 || format == 9)
        return true;
    PluginRecord saver{};
    // A saver of kind 600 takes the metafile path; kind 500 is the one FFileWriteDIB calls with a
    // DIB.
    return SaverAt(format, &saver) && saver.Kind == 600;
}

bool HasPlaceableKey(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::uint8_t b[4] = {};
    // Put together byte by byte, so the result does not depend on the machine's byte order; the
    // cast keeps the top byte out of the sign bit of an int. A file under four bytes gives false.
    return in.read(reinterpret_cast<char*>(b), 4) &&
           (b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24)) == kPlaceableKey;
}

// Bounds for drawings whose own size is not taken: the whole screen. Call it just before the
// placeable header is written, since the values are passed on by way of SetPlaceableBounds and not
// as arguments.
void ScreenBounds() {
    SetPlaceableBounds(0, 0, static_cast<short>(win::GetSystemMetricsScreenWidth()),
                       static_cast<short>(win::GetSystemMetricsScreenHeight()));
}

// Also brings any nonzero result to 1, so callers get a plain yes or no.
int ReportIfFailed(int written, win::UINT message) {
    if (!written)
        ShowErrorMessage(message);
    return written ? 1 : 0;
}

// A temporary file of the system's kind ("tmp*.TMP" in the temporary folder).
std::string TemporaryName() {
    char name[4160];
    // An empty name reports failure; otherwise the caller has to remove the file.
    if (!win::GetTempFileNameA(win::TempFolder().c_str(), "tmp", 0, name))
        return {};
    return name;
}

// Works in two steps: the drawing becomes a plain WMF in a temporary file, then that file is
// copied to the destination behind a placeable header.
int EmfToPlaceable(win::HENHMETAFILE emf, const char* destination) {
    const std::string temporary = TemporaryName();
    if (temporary.empty())
        return 0;
    win::HDC screen = win::GetDC(nullptr);
    int written = EmfToWmfFile(screen, emf, temporary.c_str());
    win::ReleaseDC(nullptr, screen);
    if (written) {
        ScreenBounds();
        written = AddPlaceableHeader(temporary.c_str(), destination);
    }
    // Removed after a failure as well as after success.
    std::remove(temporary.c_str());
    return written;
}

// The current image (loaded first with `load`) drawn into a metafile.
int ImageToMetafile(const char* source, const char* destination, bool load, bool emf, bool placeable, int dither,
                    int method, int reserve) {
    ViewerContext* ctx = Context();
    if (load)
        CreateImageFromFile(source);
    // MyConvertImage has put the destination into FilePath by now, so the source is set again.
    SetViewerContextPath(ctx->FilePath, source);
    // The bitmap is turned into a DIB and deleted, so that one image is current and the depth
    // conversion can work on it.
    if (!ctx->CurrentDib && ctx->CurrentBitmap) {
        ctx->CurrentDib = BitmapToDib(ctx->CurrentBitmap, ctx->CurrentPalette);
        win::DeleteObject(ctx->CurrentBitmap);
        ctx->CurrentBitmap = nullptr;
    }
    if (!ctx->CurrentDib || !ConvertCurrentDib(dither, method, reserve))
        return 0;
    win::HGLOBAL dib = ctx->CurrentDib;
    auto* header = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(dib));
    const int width = DibWidth(header), height = DibHeight(header);
    // The palette may belong to the image before its conversion, so it is replaced by one made
    // from the DIB as it is now. Without the PaletteWork buffer there is none.
    if (ctx->CurrentPalette) {
        win::DeleteObject(ctx->CurrentPalette);
        ctx->CurrentPalette = nullptr;
    }
    auto* log = static_cast<win::LOGPALETTE*>(ctx->PaletteWork);
    if (header->biBitCount <= 8)
        ctx->CurrentPalette = log ? CreateDIBPalette(dib, log, 0, 256, 0) : nullptr;
    else if (log)
        ctx->CurrentPalette = MakePalette(header, nullptr, log, ctx->PaletteSize ? ctx->PaletteSize : 256, 0);
    const bool inMemory = placeable || emf;
    // A null name records in memory, for the EMF and placeable writers to process. A plain WMF is
    // recorded straight into the destination, which is why closing it counts as written.
    win::HDC recorder = win::CreateMetaFileA(inMemory ? nullptr : destination);
    int written = 0;
    if (recorder) {
        // The mapping mode must come before the window extents, which the fixed modes ignore. With
        // extents equal to the pixel size, a player can scale the picture to any rectangle.
        win::SetMapMode(recorder, win::MM_ANISOTROPIC);
        if (ctx->CurrentPalette) {
            win::SelectPalette(recorder, ctx->CurrentPalette, win::FALSE);
            win::RealizePalette(recorder);
        }
        win::SetWindowOrgEx(recorder, 0, 0, nullptr);
        win::SetWindowExtEx(recorder, width, height, nullptr);
        win::StretchDIBits(recorder, 0, 0, width, height, 0, 0, width, height, FindDibBits(header),
                           reinterpret_cast<win::BITMAPINFO*>(header), win::DIB_RGB_COLORS, win::SRCCOPY);
        win::HMETAFILE metafile = win::CloseMetaFile(recorder);
        if (metafile) {
            if (emf) {
                written = ReportIfFailed(WmfToEmfFile(metafile, destination), 500);
            } else if (placeable) {
                // The image has a size of its own, so its pixels and not the screen become the
                // bounds.
                SetPlaceableBounds(0, 0, static_cast<short>(width), static_cast<short>(height));
                written = WritePlaceableWmf(destination, metafile);
            } else {
                written = 1;
            }
            win::DeleteMetaFile(metafile);
        }
    }
    // Unlocked first, then freed: the current image is used up by this conversion, whether or not
    // it was written.
    win::GlobalUnlock(dib);
    FreeCurrentImage();
    return written;
}

// The metafile conversion by the source's type code.
int ConvertToMetafile(const char* source, const char* destination, bool load, int dither, int method, int reserve) {
    ViewerContext* ctx = Context();
    const bool emf = ctx->SaveFormat == 9;
    // For metafile output SaveCompression carries the placeable choice. It is read and then set to
    // 0, because ConvertCurrentDib would otherwise take it for a DIB compression.
    const bool placeable = ctx->SaveCompression != 0;
    ctx->SaveCompression = 0;
    const std::uint16_t code = ctx->FileType;
    // Starts drawing sources with a clean context, so that an image or a DocumentPath found after
    // recording comes from this source.
    if ((code >= 20 && code <= 24) || (code >= 80 && code <= 99)) {
        FreeCurrentImage();
        ctx->DocumentPath[0] = '\0';
    }
    auto wmfOut = [&](win::HMETAFILE wmf) {
        int written;
        if (emf)
            return ReportIfFailed(WmfToEmfFile(wmf, destination), 500);
        if (placeable) {
            ScreenBounds();
            written = WritePlaceableWmf(destination, wmf);
        } else {
            // Copying to a named file writes it to disk; the returned handle is only needed to
            // show success, and deleting it leaves the file in place.
            win::HMETAFILE copy = win::CopyMetaFileA(wmf, destination);
            written = copy != nullptr;
            if (copy)
                win::DeleteMetaFile(copy);
        }
        return ReportIfFailed(written, 502);
    };
    auto emfOut = [&](win::HENHMETAFILE enhanced, bool sourceIsFile) {
        if (emf) {
            // Only code 22 comes here with a source that already is an enhanced metafile, so its
            // bytes are copied unchanged.
            if (sourceIsFile)
                return CopyFileBytes(source, destination) ? 1 : 0;
            win::HENHMETAFILE copy = win::CopyEnhMetaFileA(enhanced, destination);
            if (copy)
                win::DeleteEnhMetaFile(copy);
            return copy ? 1 : 0;
        }
        if (placeable)
            return ReportIfFailed(EmfToPlaceable(enhanced, destination), 502);
        win::HDC screen = win::GetDC(nullptr);
        const int written = EmfToWmfFile(screen, enhanced, destination);
        win::ReleaseDC(nullptr, screen);
        return ReportIfFailed(written, 502);
    };
    // A WMF source needs no recording: with the key present it is copied, otherwise a header is
    // added. The comma expression sets the bounds before AddPlaceableHeader runs.
    if (code == 21 && placeable && !emf)
        return HasPlaceableKey(source) ? CopyFileBytes(source, destination) : (ScreenBounds(), AddPlaceableHeader(source, destination));
    RecordedDrawing drawing;
    if (code >= 20 && code <= 22)
        drawing = RecordedMetafile(source);
    else if (code == 23)
        drawing = CgmRecordedMetafile(source);
    else if (code == 24)
        drawing = WpgRecordedMetafile(source);
    else if (code >= 80 && code <= 99)
        drawing.wmf = PluginMetafile(source);
    // -1 stands for no drawing to write, as against 0 for a failed write. Plain WMF output from
    // CGM and WPG uses their file converters; other recorded metafiles go through the two lambdas.
    int result = -1;
    if (drawing.enhanced && drawing.emf)
        result = emfOut(drawing.emf, code == 22);
    else if (drawing.wmf)
        result = (code == 23 || code == 24) && !emf && !placeable
                     ? (code == 23 ? CgmToWmfFile(source, destination) : WpgToWmfFile(source, destination))
                     : wmfOut(drawing.wmf);
    // The recorded handles belong to this function and are deleted whatever the result was.
    if (drawing.emf)
        win::DeleteEnhMetaFile(drawing.emf);
    if (drawing.wmf)
        win::DeleteMetaFile(drawing.wmf);
    if (result >= 0)
        return result;
    if (code == 20 && ctx->DocumentPath[0]) {
        // A clipboard file of text alone: nothing to draw.
        std::remove(ctx->DocumentPath);
        ctx->DocumentPath[0] = '\0';
        return 0;
    }
    // For these codes a missing drawing is a failure. Others go on to the image path, where a DIB
    // already left by the recording is not loaded over.
    if (code >= 21 && code <= 24)
        return 0;
    // A clipboard file's bitmap (still the current image) or a raster image.
    return ImageToMetafile(source, destination, load && !ctx->CurrentDib, emf, placeable, dither, method, reserve);
}

int PrepareTextDestination(const char* source, char* destination, int* replace) {
    if (!destination)
        return 0;
    const char* slash = std::strrchr(destination, '/');
    const char* name = slash ? slash + 1 : destination;
    if (!EndsWithNoCase(name, ".txt")) {
        // Leaves room for four characters and the terminator, so the longest name accepted is
        // kConvertPathSize minus 5. The caller's buffer must have that full size.
        if (std::strlen(destination) + 4 >= kConvertPathSize)
            return 0;
        std::strcat(destination, ".txt");
    }
    const int check = CheckReplace(source, destination, replace);
    // Turns "go on" into 1, so that 0 stays free for failure; -1 and 3 pass through to the caller.
    return check ? check : 1;
}

} // namespace

// String 151 is a file dialog filter of descriptions and patterns in pairs, each closed by a bar.
// The pattern of format n is part 2n + 1, so format 3 uses part 7; text after the last bar is
// dropped.
bool AppendSaveExtension(char* destination, std::size_t size, int format) {
    const std::string filter = GetResString(151);
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < filter.size()) {
        const std::size_t bar = filter.find('|', at);
        if (bar == std::string::npos)
            break;
        parts.push_back(filter.substr(at, bar - at));
        at = bar + 1;
    }
    if (format < 0 || std::size_t(format) * 2 + 1 >= parts.size())
        return true; // no pair: nothing appended
    std::string pattern = parts[std::size_t(format) * 2 + 1];
    // "*.bmp" becomes ".bmp", ready to be compared and appended.
    if (!pattern.empty() && pattern[0] == '*')
        pattern.erase(0, 1);
    const char* slash = std::strrchr(destination, '/');
    const char* name = slash ? slash + 1 : destination;
    if (EndsWithNoCase(name, pattern.c_str()))
        return true;
    // Refused before anything is written, so the destination is unchanged when this returns false.
    if (std::strlen(destination) + pattern.size() >= size)
        return false;
    std::strcat(destination, pattern.c_str());
    return true;
}

int ConfirmReplace(const char* source, const char* destination, int mode) {
    // When there is nothing to ask, the mode comes back unchanged. Otherwise the answer is 1 for
    // Yes, 2 for Yes to All, 3 for No and 0 for Cancel.
    if ((mode != 1 && mode != 3) || !destination || !FileExists(destination))
        return mode;
    CConfirmReplaceDlg dialog(source ? source : "", destination);
    ViewerContext* ctx = Context();
    const int pressed = dialog.DoModal(ctx ? ctx->OwnerWindow : nullptr);
    // The dialog is a local object, so the context must not keep pointing to it after it closes.
    if (ctx)
        ctx->ActiveDialog = nullptr;
    switch (pressed) {
    case win::IDOK: return 1;
    case 3143: return 2;
    case 3144: return 3;
    // Any other way of closing the dialog counts as Cancel, and the flag records it in the
    // context.
    default:
        if (ctx)
            ctx->ConvertCancelled = 1;
        return 0;
    }
}

int FFileWriteDIB(win::HWND, const char* path, win::HGLOBAL dib) {
    ViewerContext* ctx = Context();
    if (!dib || !ctx || !path)
        return 0;
    const int format = ctx->SaveFormat;
    int written = WriteWithFormat(format, path, dib);
    // No built-in writer knows the format, so the saver at that place in the plug-in table is
    // tried. A saver that is missing, of another kind or without the function counts as a failed
    // write.
    if (written < 0) {
        PluginRecord saver{};
        written = 0;
        if (SaverAt(format, &saver) && saver.Kind == 500) {
            PluginLibrary plugin(saver.Path);
            using SaveFn = int (*)(const char*, win::HGLOBAL);
            if (auto fn = reinterpret_cast<SaveFn>(plugin.Function("SaveImageDIB")))
                written = fn(path, dib) ? 1 : 0;
        }
    }
    if (!written)
        ShowErrorMessage(486);
    return written;
}

int MyConvertImage(const char* source, char* destination, int load, int* replace, int options, int dither,
                   int method, int save, int reserve) {
    ViewerContext* ctx = Context();
    if (!ctx || !source || !destination)
        return 0;
    // Done first, so the replace question is about the name that will really be written.
    if (!AppendSaveExtension(destination, kConvertPathSize, ctx->SaveFormat))
        return 0;
    // Metafile output is not loaded here: a drawing source can then be recorded as a drawing, and
    // ConvertToMetafile loads an image only if it needs one.
    const bool metafile = MetafileOutput(ctx->SaveFormat);
    if (load && !metafile)
        CreateImageFromFile(source);
    // Bit 1 keeps the image's own depth, rounded; bit 16 looks for the smallest depth that will do
    // and drops compression. With both set, as in 17, bit 1 wins.
    if (ctx->CurrentDib && (options & 1)) {
        ctx->SaveBitsPerPixel = static_cast<std::int16_t>(RoundedDepth(DibBitCount(ctx->CurrentDib)));
    } else if (ctx->CurrentDib && (options & 16)) {
        const int least = MinimumDibDepth(ctx->CurrentDib);
        ctx->SaveBitsPerPixel = static_cast<std::int16_t>(least ? least : RoundedDepth(DibBitCount(ctx->CurrentDib)));
        ctx->SaveCompression = 0;
    }
    if (!ctx->CurrentDib && !ctx->CurrentBitmap && !metafile)
        return 0;
    if (const int check = CheckReplace(source, destination, replace)) {
        // No drops the loaded image, while Cancel leaves it current.
        if (check == 3)
            FreeCurrentImage();
        return check;
    }
    SetViewerContextPath(ctx->FilePath, destination);
    if (metafile && save)
        return ConvertToMetafile(source, destination, load != 0, dither, method, reserve);
    // Without save, the converted DIB simply stays as the current image.
    if (ctx->CurrentDib) {
        if (!ConvertCurrentDib(dither, method, reserve))
            return 0;
        if (save && !FFileWriteDIB(nullptr, destination, ctx->CurrentDib))
            return 0;
        return 1;
    }
    if (ctx->CurrentBitmap && save) {
        win::HGLOBAL dib = BitmapToDib(ctx->CurrentBitmap, ctx->CurrentPalette);
        if (!dib)
            return 0;
        win::HGLOBAL keep = ctx->CurrentDib;
        // ConvertCurrentDib works on CurrentDib, so the new DIB is placed there for the conversion
        // and the old value put back afterwards.
        ctx->CurrentDib = dib;
        const bool converted = ConvertCurrentDib(dither, method, reserve);
        const int written = converted && FFileWriteDIB(nullptr, destination, ctx->CurrentDib);
        // Frees what the context holds now, not the local handle, which the conversion may already
        // have replaced and freed.
        if (ctx->CurrentDib)
            FreeDib(ctx->CurrentDib);
        ctx->CurrentDib = keep;
        return written ? 1 : 0;
    }
    return 1;
}

int MyConvertTextFile(const char* source, char* destination, int* replace) {
    ViewerContext* ctx = Context();
    if (!ctx || !source || !destination)
        return 0;
    const std::uint16_t code = ctx->FileType;
    // RTF is read through a hidden rich edit control. This comes before PrepareTextDestination
    // because MyConvertRTFFile calls it itself, and the user would be asked twice.
    if (code == 306) {
        win::HWND control = CreateHiddenRichEdit(ctx->OwnerWindow);
        if (!control)
            return 0;
        int result = 0;
        if (StreamRtfFile(source, control))
            result = MyConvertRTFFile(control, source, destination, replace);
        win::DestroyWindow(control);
        return result;
    }
    const int ready = PrepareTextDestination(source, destination, replace);
    if (ready != 1)
        return ready;
    // These two ranges belong to plug-ins, which write the destination file themselves.
    if ((code >= 350 && code <= 399) || (code >= 450 && code <= 499)) {
        const std::string library = FindPluginPath(code);
        if (library.empty())
            return 0;
        PluginLibrary plugin(library);
        using TextFn = int (*)(const char*, const char*);
        auto fn = reinterpret_cast<TextFn>(plugin.Function("GetTextFile"));
        return fn && fn(source, destination) ? 1 : 0;
    }
    switch (code) {
    case 20: {
        // For a clipboard file DocumentPath is pointed at the destination, where its text is to
        // go. The image is freed next, so whatever is current after LoadDrawing came from this
        // file.
        if (!SetViewerContextPath(ctx->DocumentPath, destination))
            return 0;
        FreeCurrentImage();
        const int drawing = LoadDrawing(source);
        ReleaseDrawing();
        const bool picture = drawing || ctx->CurrentDib || ctx->CurrentBitmap;
        FreeCurrentImage();
        // Emptied so that the finished destination is not later taken for a temporary document and
        // removed.
        ctx->DocumentPath[0] = '\0';
        // A clipboard file that yields a picture is no text, so the conversion reports failure.
        return picture ? 0 : 1;
    }
    case 400:
    case 403: return Sheets().FileToTextFile(SheetFormat::Lotus123, source, destination) ? 1 : 0;
    case 401: return Sheets().FileToTextFile(SheetFormat::Excel, source, destination) ? 1 : 0;
    case 402: return Sheets().FileToTextFile(SheetFormat::Quattro, source, destination) ? 1 : 0;
    default: return DocumentToTextFile(source, destination) ? 1 : 0;
    }
}

// The control must already hold the document; it stays the caller's to destroy.
int MyConvertRTFFile(win::HWND control, const char* source, char* destination, int* replace) {
    const int ready = PrepareTextDestination(source, destination, replace);
    if (ready != 1)
        return ready;
    return control && SaveRichEditText(destination, control) ? 1 : 0;
}

int MyConvertIconFile(const char* source, char* destination, int* replace) {
    if (!source || !destination)
        return 0;
    const char* slash = std::strrchr(destination, '/');
    if (!EndsWithNoCase(slash ? slash + 1 : destination, ".ico")) {
        if (std::strlen(destination) + 4 >= kConvertPathSize)
            return 0;
        std::strcat(destination, ".ico");
    }
    // Asked before the source is read; the destination is written only once an icon group was
    // found.
    if (const int check = CheckReplace(source, destination, replace))
        return check;
    std::optional<IconList> group = ProgramIconGroup(source);
    return group && WriteIconFile(*group, destination) ? 1 : 0;
}

} // namespace lumen
