// The main window's texts and pictures. The pictures are drawn once with
// plain shapes and the program's blue, so that nothing depends on image
// files at run time.
#include "core/uiresources.h"

#include <cstring>
#include <map>
#include <string>

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/corestrings.h"
#include "platform/base/resources.h"
#include "platform/ui/shellnotify.h"

namespace {

// Supplies the main window's strings, bitmaps and icons by id or name. RegisterUiResources has to
// run before UiText can find the entries below. Icon lookups turn a command id or strip index into
// a freedesktop name and pass it to ThemeIcon, which tries the desktop's theme, then the Tango
// files on disk, and remembers the result. A strip image without a theme icon becomes a drawn
// shape, whereas a command without a name gets a null icon. LoadUiImageList cuts the strips into
// single icons, so the order of drawing fixes each icon's index.
const win::StringEntry kUiStrings[] = {
    {900, "Harborline"},
    {57344, "Harborline"},
    {10122, " "},
    {40974, "FTP Folders"},
    {65497, "Folders"},
    {65500, "FTP Windows"},
    {65331, "Show Window"},
    {65332, "Hide Window"},
    {58000, "Cached"},
    {58001, "Fresh"},
    {65230, "There are items waiting for transfer.  Do you want to transfer them before exiting?"},
    {50236, "The FTP session is busy.  Do you want to exit now?"},
    {65219, "Please wait. Harborline is busy. It may take a little while to exit."},
    {65221, "Harborline Shut Down Message"},
    // main toolbar labels
    {43886, "Account Manager"},
    {43104, "Connect"},
    {43105, "Disconnect"},
    {43656, "Stop"},
    {43895, "Download"},
    {43894, "Upload"},
    {43785, "Publish"},
    {43690, "Open"},
    {43523, "Edit"},
    {41049, "Options"},
    // About dialog
    {47923, "Harborline Version %s (Build %s)"},
    {47924, "5.0"},
    {47925, "003071119"},
    {61451, "Close the 'About' dialog box"},
    {61452, "This list displays information about your computer"},
    {62813, "OS Version"},
    {62814, "OS Build"},
    {62815, "OS Name"},
    {62820, "Drive %s Free Space"},
    {62821, "KB"},
    {62822, "OS Folder"},
    {62823, "%sKB"},
    {62824, "Total Physical Memory"},
    {62825, "Free Physical Memory"},
    {62826, "Paging File Used"},
    {62827, "Paging File Remaining"},
};

// Our own image where the icon theme has no name that fits: a plain shape
// on a transparent ground.
QPixmap Glyph(int size, QColor fill, int shape) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(fill.darker(160), 1));
    p.setBrush(fill);
    // The margin is an eighth of the size, and the extra 1 leaves room for the pen. At size 32 the
    // margin is 4 and the square is 32 - 8 - 1 = 23 wide.
    int m = size / 8;
    switch (shape % 4) {
    case 0: p.drawRect(m, m, size - 2 * m - 1, size - 2 * m - 1); break;
    case 1: p.drawEllipse(m, m, size - 2 * m - 1, size - 2 * m - 1); break;
    case 2: {
        const QPoint points[] = {{size / 2, m}, {size - m, size - m}, {m, size - m}};
        p.drawPolygon(points, 3);
        break;
    }
    default: p.drawRoundedRect(m, size / 3, size - 2 * m - 1, size / 3, 2, 2); break;
    }
    return pixmap;
}

// The program's own mark (icons 800 and 900): a folder with a blue wave.
QPixmap ProgramMark(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates are on a 16-unit grid, so one drawing serves every size. At 32 pixels u is 2
    // and the folder's body starts at (2, 9), 28 wide and 20 high.
    const double u = size / 16.0;
    p.setPen(QPen(QColor(150, 110, 20), u * 0.8));
    p.setBrush(QColor(240, 196, 80));
    p.drawRoundedRect(QRectF(u, 3 * u, 6 * u, 3 * u), u, u);
    // The body is drawn after the tab and covers its lower half, from 4.5u to 6u, so that the two
    // read as one folder.
    p.drawRoundedRect(QRectF(u, 4.5 * u, 14 * u, 10 * u), u, u);
    QPainterPath wave;
    wave.moveTo(2.5 * u, 11 * u);
    wave.cubicTo(5 * u, 8 * u, 8 * u, 14 * u, 13.5 * u, 9.5 * u);
    p.setPen(QPen(QColor(1, 46, 137), 1.6 * u, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
    return pixmap;
}

// The images of the main toolbar's strips by image index (the buttons'
// indexes of the toolbar template): freedesktop names.
const char* StripIconName(int image) {
    // These numbers are positions in the strip and must stay in step with the toolbar's image
    // indexes. An index not listed here, such as 2 or 5, gives null and makes StripImage draw a
    // shape.
    switch (image) {
    case 0: return "accessories-text-editor"; // Edit
    case 1: return "document-open";            // Open
    case 3: return "internet-web-browser";     // Publish
    case 4: return "system-users";             // Account Manager
    case 7: return "network-transmit-receive"; // Connect
    case 11: return "network-offline";         // Disconnect
    case 12: return "process-stop";            // Stop
    case 13: return "preferences-system";      // Options
    case 14: return "go-up";                   // Upload
    case 15: return "go-down";                 // Download
    default: return nullptr;
    }
}

// A drawn shape takes its form and hue from the index, so neighbours differ: image 5 gets hue 5 *
// 37 = 185 and shape 5 % 4 = 1, the ellipse. Image 10 wraps round to hue 370 % 360 = 10. The
// disabled shape is filled with grey instead.
QPixmap StripImage(int image, int size, bool disabled) {
    QIcon icon;
    if (const char* name = StripIconName(image))
        icon = ThemeIcon(name);
    if (icon.isNull())
        icon = QIcon(Glyph(size, disabled ? QColor(160, 160, 160) : QColor::fromHsv((image * 37) % 360, 150, 200), image));
    return icon.pixmap(size, size, disabled ? QIcon::Disabled : QIcon::Normal);
}

// Image i starts at x = i * size, the same layout that LoadUiImageList relies on when it cuts the
// strip with width equal to size.
QPixmap Strip(int count, int size, bool disabled) {
    QPixmap strip(count * size, size);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < count; ++i)
        p.drawPixmap(i * size, 0, StripImage(i, size, disabled));
    return strip;
}

QPixmap Splash() {
    QPixmap pixmap(400, 240);
    pixmap.fill(QColor(1, 46, 137));
    QPainter p(&pixmap);
    p.setPen(Qt::white);
    QFont font("DejaVu Sans", 28, QFont::Bold);
    p.setFont(font);
    // The two text areas are offset from the centre so that the lines don't overlap: the title is
    // centred in the top 200 rows, the subtitle in the bottom 120.
    p.drawText(pixmap.rect().adjusted(0, 0, 0, -40), Qt::AlignCenter, "Harborline");
    font.setPointSize(10);
    font.setBold(false);
    p.setFont(font);
    p.drawText(pixmap.rect().adjusted(0, 120, 0, 0), Qt::AlignCenter, "File manager and FTP client");
    return pixmap;
}

} // namespace

void RegisterUiResources() {
    // The strings are registered on each call, while the pictures below are drawn only on the
    // first.
    RegisterCoreStrings();
    win::RegisterStringTable(CoreModule(), kUiStrings);
    static bool pictures = false;
    if (!pictures) {
        pictures = true;
        QIcon program;
        for (int size : {16, 22, 24, 32, 48, 64})
            program.addPixmap(ProgramMark(size));
        win::RegisterAppIcon(800, program);
        win::RegisterAppIcon(900, program);
    }
}

std::string UiText(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

QPixmap LoadUiBitmap(win::UINT id) {
    switch (id) {
    case 112: return Splash();
    // 288 and 22923 hold the same 16 images at 32 pixels, disabled and normal, so an index means
    // the same button in both. 353 is the normal set at 16 pixels.
    case 288: return Strip(16, 32, true);
    case 22923: return Strip(16, 32, false);
    case 353: return Strip(16, 16, false);
    default: return {};
    }
}

QPixmap LoadUiBitmap(const char* name) {
    if (!name || (std::strcmp(name, "Back") != 0 && std::strcmp(name, "Back1") != 0))
        return {};
    // A light vertical shade, tiled along the band.
    const bool second = name[4] == '1';
    QPixmap pixmap(8, 64);
    QPainter p(&pixmap);
    QLinearGradient shade(0, 0, 0, 64);
    shade.setColorAt(0, second ? QColor(236, 240, 248) : QColor(250, 251, 253));
    shade.setColorAt(1, second ? QColor(200, 210, 228) : QColor(221, 228, 240));
    p.fillRect(pixmap.rect(), shade);
    return pixmap;
}

// Works on a converted copy, so the caller's image stays as it was. The fixed 32-bit format is
// what lets each scan line be read as an array of QRgb.
QImage WithKeyTransparent(const QImage& bitmap) {
    QImage image = bitmap.convertToFormat(QImage::Format_ARGB32);
    // qRgb sets alpha to 255, so only fully opaque pure magenta matches; a blended edge pixel
    // keeps its colour.
    const QRgb key = qRgb(255, 0, 255);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == key)
                line[x] = qRgba(0, 0, 0, 0);
    }
    return image;
}

std::vector<QIcon> LoadUiImageList(win::UINT id, int width) {
    std::vector<QIcon> icons;
    QPixmap strip = LoadUiBitmap(id);
    // A width of zero or less must stop here, since the loop below would never advance past the
    // strip's end.
    if (strip.isNull() || width <= 0)
        return icons;
    const QPixmap keyed = QPixmap::fromImage(WithKeyTransparent(strip.toImage()));
    // Only whole images are taken, and a narrower rest at the right is dropped. Strip 22923 is 512
    // pixels wide, so width 32 gives 16 icons, the last one from x = 480.
    for (int x = 0; x + width <= keyed.width(); x += width)
        icons.emplace_back(keyed.copy(x, 0, width, keyed.height()));
    return icons;
}

// A fallback theme that is already set is kept unless it is hicolor, the common base theme, which
// counts as none. The desktop's own theme name is replaced only when it is empty.
void UseIconTheme() {
    // The desktop's theme first; where it has no image, the theme that
    // scripts/deps installs.
    if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Tango"));
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("Tango"));
}

namespace {

// The installed theme's image read from its folders, for a desktop theme
// that names its own parents and so never reaches the fallback.
QIcon InstalledThemeIcon(const QString& name) {
    // Each size found is added to the same icon, so Qt can pick the best fit for the size asked
    // for. The icon stays null when no file matches.
    QIcon icon;
    QStringList bases = QIcon::themeSearchPaths();
    // Where the package puts it, also when the data folders are set elsewhere.
    if (!bases.contains(QStringLiteral("/usr/share/icons")))
        bases << QStringLiteral("/usr/share/icons");
    for (const QString& base : bases)
        for (const char* size : {"16x16", "22x22", "24x24", "32x32"}) {
            const QDir dir(base + "/Tango/" + size);
            // The theme sorts its images into folders by context, and the caller knows only the
            // name, so each context folder is tried.
            for (const QString& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QString file = dir.filePath(context + "/" + name + ".png");
                if (QFile::exists(file))
                    icon.addFile(file);
            }
        }
    return icon;
}

} // namespace

QIcon ThemeIcon(const char* name) {
    // The fallback has to be in place before the first fromTheme call, because the result of that
    // lookup is kept.
    UseIconTheme();
    static std::map<std::string, QIcon> found;
    auto it = found.find(name);
    if (it == found.end()) {
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
        if (icon.isNull())
            icon = InstalledThemeIcon(QString::fromLatin1(name));
        // Null results are stored as well, so a missing name costs the folder search only once. A
        // theme changed later has no effect on names already looked up. The name itself must not
        // be null.
        it = found.emplace(name, icon).first;
    }
    return it->second;
}

// The main toolbar's commands use the same names here as in StripIconName; change both together or
// the menu and the strip will show different images. Some commands come in pairs that share an
// image, such as 43621 and 57635 for cut.
const char* CommandIconName(win::UINT command) {
    switch (command) {
    case 43886: return "system-users";
    case 43104: return "network-transmit-receive";
    case 43105: return "network-offline";
    case 43656:
    case 41076: return "process-stop";
    case 43895: return "go-down";
    case 43894: return "go-up";
    case 43785: return "internet-web-browser";
    case 43690: return "document-open";
    case 43523: return "accessories-text-editor";
    case 41049: return "preferences-system";
    case 57603: return "document-save";
    case 57607: return "document-print";
    case 57636: return "edit-find";
    case 57640: return "go-next";
    case 41017: return "list-add";
    case 41024: return "list-remove";
    case 10755: return "format-justify-fill";
    case 57643: return "edit-undo";
    case 57644: return "edit-redo";
    case 43621:
    case 57635: return "edit-cut";
    case 43619:
    case 57634: return "edit-copy";
    case 43620:
    case 57637: return "edit-paste";
    case 43618:
    case 57642: return "edit-select-all";
    case 43639: return "edit-select-all";
    case 43642: return "applications-graphics";
    case 43679: return "view-fullscreen";
    case 43643: return "system-search";
    case 43677: return "view-refresh";
    case 32942: return "dialog-information";
    case 40999: return "media-playback-start";
    case 41077: return "media-playback-pause";
    case 43400: return "audio-volume-high";
    case 40998: return "view-refresh";
    case 57670: return "help-browser";
    case 41028: return "system-log-out";
    default: return nullptr;
    }
}

QIcon CommandIcon(win::UINT command) {
    const char* name = CommandIconName(command);
    return name ? ThemeIcon(name) : QIcon();
}
