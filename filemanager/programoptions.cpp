// The first-idle option load (see programoptions.h). The keys are read in a
// fixed order with the defaults of a fresh installation; no value is checked
// beyond what would otherwise give a plainly broken setting (a margin that
// is not a number, an open-size limit below zero).
#include "filemanager/programoptions.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QScreen>

#include "core/app.h"
#include "core/options.h"
#include "core/textutil.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "platform/gdi/fonts.h"
#include "shared/viewercontext.h"

namespace {

// Binds the application's profile to one section. The shorter overloads read from that section,
// while the longer ones take a section name first, so one object also serves keys kept elsewhere,
// such as "Download". The default passed in is what the profile call gets as its fallback.
struct Profile {
    CBriskBApp& app;
    std::string section;

    int Int(const char* entry, int def) const { return Int(section.c_str(), entry, def); }
    int Int(const char* in, const char* entry, int def) const {
        return static_cast<int>(app.GetProfileInt(in, entry, def));
    }
    std::string String(const char* entry, const std::string& def) const { return String(section.c_str(), entry, def); }
    std::string String(const char* in, const char* entry, const std::string& def) const {
        return app.GetProfileString(in, entry, def.c_str());
    }
};

// Computes number * numerator / denominator rounded to nearest, with halves going away from zero.
// The product is widened first so it cannot overflow int. The rounding holds for a positive
// denominator: 8 * 96 / 72 is 768 / 72, and (768 + 36) / 72 gives 11.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

// 1, 4, 8 or 24; 0 for a depth the field does not take.
int RoundedDepth(int bits) {
    // Each depth rounds up to the next one the field takes, so 16 becomes 24. Zero or less counts
    // as 1, and 32 falls through to 0, which makes the caller leave its fields alone.
    if (bits <= 1)
        return 1;
    if (bits <= 4)
        return 4;
    if (bits <= 8)
        return 8;
    if (bits <= 24)
        return 24;
    return 0;
}

// The save writes "%-#6.2f", whose decimal mark follows the locale of that
// run; either mark reads back. Text that is no number reads as 0, as it
// always has; infinities and NaN would break every page layout, so those
// keep the margin.
void ReadMargin(const std::string& text, float& margin) {
    // A missing entry arrives as an empty string and keeps the margin the caller set beforehand.
    if (text.empty())
        return;
    std::string number = text;
    for (char& c : number)
        if (c == ',')
            c = '.';
    // Leading blanks and a plus sign are skipped by hand because std::from_chars accepts neither.
    // Text of blanks alone gives an empty range, which fails to parse and so reads as 0.
    std::size_t from = number.find_first_not_of(" \t");
    if (from == std::string::npos)
        from = number.size();
    const char* begin = number.data() + from;
    if (*begin == '+')
        ++begin;
    double value = 0;
    // Parsing stops at the first character that does not belong to the number, so the padding in
    // "1.00  " does no harm. This call ignores the locale, which is why commas became points
    // above: "0,50" reads as 0.5.
    const auto result = std::from_chars(begin, number.data() + number.size(), value);
    if (result.ec != std::errc())
        value = 0;
    // The second test catches a value that fits a double but not a float, such as 1e300.
    if (std::isfinite(value) && std::isfinite(static_cast<float>(value)))
        margin = static_cast<float>(value);
}

// Clearing the whole field first guarantees the terminator, since at most one byte less than the
// field is copied. A longer name is cut by bytes.
void SetFaceName(win::LOGFONTA& font, const std::string& name) {
    std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
    std::memcpy(font.lfFaceName, name.data(), std::min(name.size(), sizeof font.lfFaceName - 1));
}

void LoadScreenFields(ViewerContext& ctx, const ScreenFacts& screen) {
    ctx.LogPixelsX = screen.logPixelsX;
    ctx.LogPixelsY = screen.logPixelsY;
    ctx.PaletteDevice = screen.palette ? 1 : 0;
    ctx.PaletteSize = 256;
    // Nothing of ours makes palette objects yet; the handle only goes.
    ctx.CurrentPalette = nullptr;
    // The old work block goes before its pointer is overwritten, so loading again does not leak
    // it.
    FreeLockedBlock(ctx.PaletteWork);
    ctx.PaletteWork = AllocLockedBlock1032();
    // A 32-bit screen yields 0 here, and both depth fields then keep their earlier values.
    if (int depth = RoundedDepth(screen.bitsPerPixel * screen.planes)) {
        ctx.ImageBitsPerPixel = static_cast<std::int16_t>(depth);
        ctx.DisplayBitsPerPixel = static_cast<std::int16_t>(depth);
    }
    ctx.ImageCompression = 0;
    ctx.Orientation = 1;
}

} // namespace

ScreenFacts QueryScreenFacts() {
    ScreenFacts facts;
    // Screens can be queried only under a GUI application. Without one, or without a primary
    // screen, the caller gets the defaults of ScreenFacts.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return facts;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        facts.logPixelsX = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
        facts.logPixelsY = static_cast<int>(std::lround(screen->logicalDotsPerInchY()));
        facts.bitsPerPixel = screen->depth();
        facts.planes = 1;
        facts.palette = false; // true-colour screens only
    }
    return facts;
}

// Fills the option globals and, when a viewer context exists, its fields. Without a context the
// globals are still loaded. The screen fields must come first, because the text font's default
// height is derived from LogPixelsY.
void LoadDefaultSectionOptions(const ScreenFacts& screen) {
    ViewerContext* ctx = g_pViewerContext;
    if (ctx)
        LoadScreenFields(*ctx, screen);

    const Profile p{TheApp(), DefaultSectionName()};

    g_optViewFileName = p.String("file name", "*.*");
    // The drive root of the search folder is the file-system root here.
    g_optViewSearchFolderName = p.String("search folder name", "/");
    g_optViewSearchSize = p.Int("search size", 0);
    g_optViewSearchUnit = p.Int("search unit", 0);
    g_optViewSearchFlag = p.Int("search flag", 4);

    if (ctx) {
        ctx->Copies = 1;
        // These are the fallbacks for the ReadMargin calls below, so they must be set before them.
        ctx->MarginTop = ctx->MarginBottom = 1.0f;
        ctx->MarginLeft = ctx->MarginRight = 0.5f;
        // The context's present value is the default, so a missing entry changes nothing.
        ctx->UseActiveXPrint = p.Int("use ActiveX print", ctx->UseActiveXPrint);
        // The default follows the loaded text: exactly "Letter" selects 0, anything else 1.
        ctx->PaperSize = p.Int("paper size", LoadTextString(65142) == "Letter" ? 0 : 1);
        ctx->PrintOutput = p.Int("print output", 0);
        ctx->PrintOutline = p.Int("print outline", 1);
        ctx->PrintHeader = p.Int("print header", 1);
        ctx->PrintLayout = p.Int("print layout", 0);
        ctx->PrintFontIndex = p.Int("print font index", 0);
        ctx->PrintTab = p.Int("print tab", 4);
        // The stored value is a radio button's control id from the print dialog, 3701 to 3704, not
        // an index from 0. The default is kIdBestFit.
        ctx->PrintOption = static_cast<std::int16_t>(p.Int("print option", 3701));
        ctx->PrintScaleX = static_cast<std::int16_t>(p.Int("print xscale", 1));
        ctx->PrintScaleY = static_cast<std::int16_t>(p.Int("print yscale", 1));
        ReadMargin(p.String("print top", ""), ctx->MarginTop);
        ReadMargin(p.String("print bottom", ""), ctx->MarginBottom);
        ReadMargin(p.String("print left", ""), ctx->MarginLeft);
        ReadMargin(p.String("print right", ""), ctx->MarginRight);
    }

    g_optViewNoPreview = p.Int("no preview", 1);
    g_optViewNoZipPreview = p.Int("no zip preview", 1);
    g_optViewNoFtpPreview = p.Int("no ftp preview", 1);
    if (ctx) {
        ctx->ApproxMatch = p.Int("approx match", 0);
        ctx->SearchSpreadsheet = p.Int("search spreadsheet", 0);
        ctx->WholeWord = p.Int("whole word", 0);
        ctx->MatchCase = p.Int("find case", 0);
    }
    g_optViewSize = p.Int("view size", 0);
    g_optViewUnit = p.Int("view unit", 0);
    g_optViewLimit = p.Int("view limit", 0);
    // The limit changes only if both size and switch are nonzero; otherwise the earlier one stays.
    // Unit 0 multiplies by 1000, unit 2 by 1000000, and others count single bytes, so size 5 with
    // unit 2 gives 5000000.
    if (g_optViewSize != 0 && g_optViewLimit != 0) {
        const std::int64_t factor = g_optViewUnit == 0 ? 1000 : g_optViewUnit == 2 ? 1000000 : 1;
        // Widened before multiplying, since 3000 with unit 2 already exceeds a 32-bit int.
        const std::int64_t limit = static_cast<std::int64_t>(g_optViewSize) * factor;
        // A size below zero (the page never stores one) would refuse every file.
        if (limit > 0)
            g_viewOpenSizeLimit = limit;
    }

    if (ctx) {
        ctx->SearchText[0] = 0;
        ctx->PreviewWidth = 300;
        ctx->PreviewHeight = 200;
    }
    g_optViewNumberOfView = static_cast<std::int16_t>(p.Int("number of view", 1));
    g_optViewResizeAviWindow = p.Int("resize AVI window", 0);
    g_optViewReadOnly = p.Int("read only", 0);
    g_optViewFontColor = p.Int("font color", 0);
    g_optViewSpeed = p.Int("speed", 8);
    g_optViewRepeat = p.Int("repeat", 0);
    g_optViewColor = p.Int("view color", 0);
    g_optViewCropImageX = p.Int("crop image X:", 0);
    g_optViewCropImageY = p.Int("crop image Y:", 0);
    g_bAutoPreview = 0;
    g_optViewWrap = p.Int("wrap", 1);
    g_optViewTextWrap = p.Int("text wrap", 0);
    g_optViewSoundOff = p.Int("sound off", 0);
    g_optViewUndoLevel = p.Int("undo level", 32);
    if (ctx) {
        win::LOGFONTA& font = ctx->TextLogFont;
        // The default is 8 points in pixels, -11 at 96 dpi. A negative lfHeight asks for character
        // height rather than cell height.
        font.lfHeight = p.Int("text font size", -MulDiv(8, ctx->LogPixelsY, 72));
        SetFaceName(font, p.String("Text font name", LoadTextString(65514)));
        // The previous font is released before its handle is replaced. The new one is created only
        // after height and face name are set, as it is built from them.
        if (ctx->TextFont)
            win::DeleteObject(ctx->TextFont);
        ctx->TextFont = win::CreateFontIndirectA(&font);
    }
    g_optViewDithering = p.Int("dithering", 0);
    g_optViewPaletteType = p.Int("palette type", 2);
    g_optViewAntialiasingLine = p.Int("antialiasing line", 1);
    g_optViewFreehand = p.Int("freehand", 1);
    g_optViewGrid = p.Int("grid", 0);

    // These keys live in sections of their own, so the section is named in each call.
    g_optDownloadType = p.Int("Download", "Type", 0);
    g_optDownloadFolder = p.String("Download", "Folder", "");
    g_optPublishPreview = p.Int("Publish", "Preview", 1);
    g_optPublishOpen = p.Int("Publish", "Open", 1);
    g_optPublishFolder = p.Int("Publish", "Folder", 1);
    g_optClearHistory = p.Int("Options", "Clear History", 0);

    g_optViewSkipType = p.Int("skip type", 1);
    g_optViewSkipFile = p.String("skip file", "*.swp;pagefile.sys;");
    g_optFillMethod = p.Int("fill", "method", 2);
    g_optFillFuzz = p.Int("fill", "fuzz", 0);
    g_optLineSize = p.Int("line", "size", 1);
    g_optPencilSize = p.Int("pencil", "size", 1);
    g_optViewEditorLimit = p.Int("editor limit", 0);
}
