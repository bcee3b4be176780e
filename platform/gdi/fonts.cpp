// Font objects in the object table, the face substitution and the making of
// a Qt font from a LOGFONT.
#include "platform/gdi/fonts.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include <QFontMetricsF>

#include "platform/gdi/objects.h"

namespace win {

// Stores its own copy of the record and ends the face name there, so a name filling the whole
// field is cut by one character and the caller's record stays unchanged.
HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font)
        return nullptr;
    LOGFONTA copy = *font;
    copy.lfFaceName[sizeof copy.lfFaceName - 1] = '\0';
    return static_cast<HFONT>(gdi::AddObject(gdi::Kind::Font, gdi::FontData{copy}));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const char* face) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWidth = width;
    f.lfEscapement = escapement;
    f.lfOrientation = orientation;
    f.lfWeight = weight;
    f.lfItalic = static_cast<BYTE>(italic);
    f.lfUnderline = static_cast<BYTE>(underline);
    f.lfStrikeOut = static_cast<BYTE>(strikeOut);
    f.lfCharSet = static_cast<BYTE>(charSet);
    f.lfOutPrecision = static_cast<BYTE>(outPrecision);
    f.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    f.lfQuality = static_cast<BYTE>(quality);
    f.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // The zeroed record keeps its last byte, so a long face is cut and still terminated. A null
    // face leaves the name empty, and SubstituteFace then chooses by pitch and family.
    if (face)
        std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return CreateFontIndirectA(&f);
}

// Accepts only a handle that is a live font. The cast picks the general overload for HGDIOBJ;
// without it the call would come back here without end.
BOOL DeleteObject(HFONT font) {
    if (!gdi::FindObject(font, gdi::Kind::Font))
        return FALSE;
    return DeleteObject(static_cast<HGDIOBJ>(font));
}

// Copies the stored record, as it was asked for and before any face substitution; on FALSE `out`
// is not written.
BOOL GetFontRecord(HFONT font, LOGFONTA* out) {
    auto object = gdi::FindObject(font, gdi::Kind::Font);
    auto* data = gdi::DataOf<gdi::FontData>(object);
    if (!data || !out)
        return FALSE;
    *out = data->font;
    return TRUE;
}

std::size_t LiveFontCount() {
    return gdi::LiveObjectCountOf(gdi::Kind::Font);
}

namespace gdi {
namespace {

struct Substitute {
    const char* face;
    const char* family;
};

// The faces the program's records name, and the installed family drawn.
const Substitute kSubstitutes[] = {
    {"Arial", "Nimbus Sans"},
    {"Helvetica", "Nimbus Sans"},
    {"Arial Narrow", "Nimbus Sans Narrow"},
    {"MS Sans Serif", "DejaVu Sans"},
    {"MS Shell Dlg", "DejaVu Sans"},
    {"MS Shell Dlg 2", "DejaVu Sans"},
    {"Microsoft Sans Serif", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"System", "DejaVu Sans"},
    {"Small Fonts", "DejaVu Sans"},
    {"Times New Roman", "Nimbus Roman"},
    {"Times", "Nimbus Roman"},
    {"MS Serif", "DejaVu Serif"},
    {"Courier New", "Nimbus Mono PS"},
    {"Courier", "Nimbus Mono PS"},
    {"Fixedsys", "DejaVu Sans Mono"},
    {"Terminal", "DejaVu Sans Mono"},
    {"Lucida Console", "DejaVu Sans Mono"},
    {"Consolas", "DejaVu Sans Mono"},
    {"Symbol", "Standard Symbols PS"},
};

} // namespace

// A named face is looked up whole and without regard to case: "arial" gives "Nimbus Sans", while
// an unlisted name passes through for Qt to match. Pitch and family count only for an empty or
// null face: 0x31 gives the fixed font, 0x12 the serif one and 0x22 the sans one.
std::string SubstituteFace(const char* face, BYTE pitchAndFamily) {
    if (face && *face) {
        for (const Substitute& s : kSubstitutes)
            if (::strcasecmp(face, s.face) == 0)
                return s.family;
        return face;
    }
    // FIXED_PITCH (1) or the modern family (0x30) ask for a fixed font.
    if ((pitchAndFamily & 3) == 1 || (pitchAndFamily & 0xF0) == 0x30)
        return "DejaVu Sans Mono";
    if ((pitchAndFamily & 0xF0) == 0x10)
        return "DejaVu Serif";
    return "DejaVu Sans";
}

// Builds the font in a needed order: face, weight and slant first, since they affect the metrics;
// then the pixel size, measured from them; then the stretch, measured at that size. `dpi` matters
// only when the height is 0.
QFont RealizeFont(const LOGFONTA& lf, int dpi) {
    char face[33];
    // The record may come straight from a caller with all 32 bytes of the name in use, so the
    // extra byte guarantees an end.
    std::memcpy(face, lf.lfFaceName, 32);
    face[32] = '\0';
    QFont f(QString::fromStdString(SubstituteFace(face, lf.lfPitchAndFamily)));
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setKerning(false);
    // Zero or less means no preference and gives 400; other values are held to the range, so 50
    // becomes 100 and 1000 becomes 900.
    int weight = lf.lfWeight <= 0 ? 400 : std::clamp(static_cast<int>(lf.lfWeight), 100, 900);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    int height = lf.lfHeight;
    if (height == 0)
        height = -std::max(1, dpi / 8); // 12 points at 96 dpi, as the default font asks
    if (height < 0) {
        f.setPixelSize(std::max(1, -height));
    } else {
        // A cell height: the character height is what is left without the leading.
        QFont probe = f;
        // At 100 pixels the measured cell reads as a percentage of the character size. If it is
        // 120, a height of 24 gives 24 * 100 / 120 = 20 pixels. A cell of 0 falls back to 100,
        // which takes the height itself as the pixel size.
        probe.setPixelSize(100);
        QFontMetricsF m(probe);
        double cell = m.ascent() + m.descent();
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(height * 100.0 / (cell > 0 ? cell : 100.0)))));
    }
    // A width asks for an average character width, reached by stretching: with a natural average
    // of 8, a width of 6 gives 75 percent. Zero or a negative width keeps the natural proportions.
    if (lf.lfWidth > 0) {
        QFontMetricsF m(f);
        double average = m.averageCharWidth();
        if (average > 0)
            f.setStretch(std::clamp(static_cast<int>(std::lround(lf.lfWidth * 100.0 / average)), 1, 4000));
    }
    return f;
}

} // namespace gdi
} // namespace win
