// The main window's texts and pictures. The pictures are drawn once with
// plain shapes and the program's blue, so that nothing depends on image
// files at run time.
#include "core/uiresources.h"

#include <cstring>

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>

#include "core/corestrings.h"
#include "platform/base/resources.h"
#include "platform/ui/shellnotify.h"

namespace {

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

QPixmap Glyph(int size, QColor fill, int shape) {
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(255, 0, 255)); // the transparent colour of the image lists
    QPainter p(&pixmap);
    p.setPen(QPen(fill.darker(160), 1));
    p.setBrush(fill);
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

QPixmap Strip(int count, int size, bool disabled) {
    QPixmap strip(count * size, size);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    for (int i = 0; i < count; ++i) {
        QColor colour = disabled ? QColor(160, 160, 160) : QColor::fromHsv((i * 37) % 360, 150, 200);
        p.drawPixmap(i * size, 0, Glyph(size, colour, i));
    }
    return strip;
}

QPixmap Splash() {
    QPixmap pixmap(400, 240);
    pixmap.fill(QColor(1, 46, 137));
    QPainter p(&pixmap);
    p.setPen(Qt::white);
    QFont font("DejaVu Sans", 28, QFont::Bold);
    p.setFont(font);
    p.drawText(pixmap.rect().adjusted(0, 0, 0, -40), Qt::AlignCenter, "Harborline");
    font.setPointSize(10);
    font.setBold(false);
    p.setFont(font);
    p.drawText(pixmap.rect().adjusted(0, 120, 0, 0), Qt::AlignCenter, "File manager and FTP client");
    return pixmap;
}

} // namespace

void RegisterUiResources() {
    RegisterCoreStrings();
    win::RegisterStringTable(CoreModule(), kUiStrings);
    static bool pictures = false;
    if (!pictures) {
        pictures = true;
        win::RegisterAppIcon(800, QIcon(Glyph(32, QColor(1, 46, 137), 0)));
        win::RegisterAppIcon(900, QIcon(Glyph(16, QColor(1, 46, 137), 1)));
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

std::vector<QIcon> LoadUiImageList(win::UINT id, int width) {
    QPixmap strip = LoadUiBitmap(id);
    std::vector<QIcon> icons;
    if (strip.isNull() || width <= 0)
        return icons;
    // The top-left pixel's colour is transparent.
    QColor key = strip.toImage().pixelColor(0, 0);
    QPixmap masked = strip;
    masked.setMask(strip.createMaskFromColor(key));
    for (int x = 0; x + width <= masked.width(); x += width)
        icons.emplace_back(masked.copy(x, 0, width, masked.height()));
    return icons;
}
