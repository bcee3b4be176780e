/*
 * Loads font files into Qt's application fonts and reports matching families to a callback, style
 * by style. Adding and removing share one table that maps each path, as spelled, to Qt's font id
 * and a count of adds. The enumeration reads that table only when no family equals the asked face,
 * to try the added families as the start of a longer name.
 */
#include "platform/gdi/fontfiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include "platform/gdi/fonts.h"

namespace win {
namespace {

struct AddedFile {
    int id = -1;
    int count = 0;
};

std::map<std::string, AddedFile>& Added() {
    static std::map<std::string, AddedFile> added;
    return added;
}

QStringList AddedFamilies() {
    QStringList families;
    for (const auto& [path, file] : Added())
        families += QFontDatabase::applicationFontFamilies(file.id);
    return families;
}

// True when `face` is the family plus a space and more: family "Foo" takes "Foo Bold" but neither
// "Foo" nor "Foobar". The size test comes first, so the index is in range.
bool WordPrefix(const QString& family, const QString& face) {
    return face.size() > family.size() && face.startsWith(family, Qt::CaseInsensitive) &&
           face[family.size()] == QLatin1Char(' ');
}

} // namespace

int AddFontResourceExA(const char* path, DWORD, void*) {
    if (!path || !*path)
        return 0;
    // The lookup creates an entry with a count of 0 for a new path, so a failed load must erase it
    // again; otherwise the id -1 would stay in the table.
    AddedFile& file = Added()[path];
    if (file.count == 0) {
        file.id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
        if (file.id < 0) {
            Added().erase(path);
            return 0;
        }
    }
    ++file.count;
    return static_cast<int>(QFontDatabase::applicationFontFamilies(file.id).size());
}

BOOL RemoveFontResourceExA(const char* path, DWORD, void*) {
    if (!path)
        return FALSE;
    auto it = Added().find(path);
    if (it == Added().end())
        return FALSE;
    // After two adds, the first remove only lowers the count to 1; the second unloads the file
    // from Qt.
    if (--it->second.count == 0) {
        QFontDatabase::removeApplicationFont(it->second.id);
        Added().erase(it);
    }
    return TRUE;
}

int EnumFontFamiliesExA(HDC, LOGFONTA* font, FONTENUMPROCA proc, LPARAM data, DWORD) {
    if (!proc)
        return 0;
    char faceBuffer[33] = {};
    if (font)
        std::memcpy(faceBuffer, font->lfFaceName, 32);
    const QString face = QString::fromLatin1(faceBuffer);
    QStringList matching;
    for (const QString& family : QFontDatabase::families())
        if (face.isEmpty() || family.compare(face, Qt::CaseInsensitive) == 0)
            matching += family;
    // Two added files can hold the same family, hence the test for duplicates.
    if (matching.isEmpty())
        for (const QString& family : AddedFamilies())
            if (WordPrefix(family, face) && !matching.contains(family))
                matching += family;
    int answer = 0;
    for (const QString& family : matching) {
        QStringList styles = QFontDatabase::styles(family);
        if (styles.isEmpty())
            styles += QString();
        // The upright style of normal weight first, as a face's first font.
        std::stable_sort(styles.begin(), styles.end(), [&family](const QString& a, const QString& b) {
            // Upright 400 ranks 0, upright 700 ranks 300, italic 400 ranks 1000. Equal ranks keep
            // Qt's order.
            auto rank = [&family](const QString& style) {
                return (QFontDatabase::italic(family, style) ? 1000 : 0) +
                       std::abs(QFontDatabase::weight(family, style) - 400);
            };
            return rank(a) < rank(b);
        });
        for (const QString& style : styles) {
            LOGFONTA lf{};
            // Negative, so RealizeFont takes it as a pixel size of 16, not as a cell height.
            lf.lfHeight = -16;
            lf.lfWeight = std::clamp(QFontDatabase::weight(family, style), 100, 900);
            lf.lfItalic = QFontDatabase::italic(family, style) ? 1 : 0;
            lf.lfPitchAndFamily = QFontDatabase::isFixedPitch(family, style) ? 1 : 2;
            const QByteArray name = family.toLatin1();
            // At most 31 bytes go into the zeroed field, so a longer name is cut and still ends in
            // a zero.
            std::memcpy(lf.lfFaceName, name.constData(), std::min<std::size_t>(31, std::size_t(name.size())));
            TEXTMETRICA tm{};
            QFontMetrics m(gdi::RealizeFont(lf, 96));
            tm.tmHeight = m.height();
            tm.tmAscent = m.ascent();
            tm.tmDescent = m.descent();
            tm.tmAveCharWidth = m.averageCharWidth();
            tm.tmMaxCharWidth = m.maxWidth();
            tm.tmWeight = lf.lfWeight;
            tm.tmPitchAndFamily = lf.lfPitchAndFamily;
            answer = proc(&lf, &tm, TRUETYPE_FONTTYPE, data);
            // A 0 ends the whole enumeration, not just this family's styles.
            if (answer == 0)
                return 0;
        }
    }
    return answer;
}

} // namespace win
