// System image lists: one table of icon names to indexes, two lists kept in
// step. A type's image is looked up in the current icon theme, then in the
// installed themes' folders (a desktop theme that names its own parents
// never reaches Qt's fallback), then drawn by us.
#include "platform/gdi/sysimagelist.h"

#include <cstring>
#include <map>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include "platform/base/shellitemid.h"

namespace win {

namespace {

struct SystemLists {
    HIMAGELIST small = nullptr;
    HIMAGELIST large = nullptr;
    std::map<std::string, int> byIconName;
};

QIcon InstalledIcon(const QString& name) {
    QIcon icon;
    QStringList bases = QIcon::themeSearchPaths();
    if (!bases.contains(QStringLiteral("/usr/share/icons")))
        bases << QStringLiteral("/usr/share/icons");
    for (const char* theme : {"Adwaita", "Tango", "hicolor"}) {
        for (const QString& base : bases) {
            for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48"}) {
                const QDir dir(base + "/" + theme + "/" + size);
                if (!dir.exists())
                    continue;
                for (const QString& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QString file = dir.filePath(context + "/" + name + ".png");
                    if (QFile::exists(file))
                        icon.addFile(file);
                }
            }
        }
        if (!icon.isNull())
            break;
    }
    return icon;
}

QIcon ThemeIcon(const QString& name) {
    if (name.isEmpty())
        return {};
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() || icon.availableSizes().isEmpty())
        icon = InstalledIcon(name);
    return icon;
}

// Our own images where no theme has one: a page with a folded corner, a
// folder, the program's mark.
QImage DrawnImage(int which, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size / 16.0;
    if (which == kSysImageOverlayMark) {
        // Lower left quarter, so the item's own image stays readable.
        QRectF badge(0.5 * s, 8.5 * s, 7 * s, 7 * s);
        p.setPen(QPen(QColor(255, 255, 255), s));
        p.setBrush(QColor(214, 96, 28));
        p.drawEllipse(badge);
        QPainterPath tick;
        tick.moveTo(2.2 * s, 12.2 * s);
        tick.lineTo(3.6 * s, 13.6 * s);
        tick.lineTo(6.0 * s, 10.4 * s);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255), 1.3 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
        return image;
    }
    const bool folder = which != kSysImageFile;
    p.setPen(QPen(QColor(90, 90, 90), s * 0.8));
    if (folder) {
        QColor body = which == kSysImageFolderOpen ? QColor(247, 212, 120) : QColor(232, 190, 90);
        QPainterPath tab;
        tab.moveTo(1 * s, 3 * s);
        tab.lineTo(6 * s, 3 * s);
        tab.lineTo(7.5 * s, 4.5 * s);
        tab.lineTo(15 * s, 4.5 * s);
        tab.lineTo(15 * s, 13.5 * s);
        tab.lineTo(1 * s, 13.5 * s);
        tab.closeSubpath();
        p.setBrush(body);
        p.drawPath(tab);
    } else {
        QPainterPath page;
        page.moveTo(3 * s, 1 * s);
        page.lineTo(10 * s, 1 * s);
        page.lineTo(13.5 * s, 4.5 * s);
        page.lineTo(13.5 * s, 15 * s);
        page.lineTo(3 * s, 15 * s);
        page.closeSubpath();
        p.setBrush(QColor(250, 250, 250));
        p.drawPath(page);
        p.drawLine(QPointF(10 * s, 1 * s), QPointF(10 * s, 4.5 * s));
        p.drawLine(QPointF(10 * s, 4.5 * s), QPointF(13.5 * s, 4.5 * s));
    }
    return image;
}

QImage IconImage(const QIcon& icon, int size) {
    if (icon.isNull() || !qGuiApp)
        return {};
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (image.isNull())
        return {};
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(size, size, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    QPainter p(&square);
    p.drawImage((size - image.width()) / 2, (size - image.height()) / 2, image);
    return square;
}

SystemLists& Lists();

int AddImage(SystemLists& lists, const QIcon& icon, int fallback) {
    QImage small = IconImage(icon, 16);
    QImage large = IconImage(icon, 32);
    if (small.isNull() || large.isNull()) {
        small = DrawnImage(fallback, 16);
        large = DrawnImage(fallback, 32);
    }
    int index = ImageList_Add(lists.small, small);
    ImageList_Add(lists.large, large);
    return index;
}

struct FixedImage {
    int index;
    const char* names[3];
    int fallback;
};

constexpr FixedImage kFixed[] = {
    {kSysImageFile, {"text-x-generic", "application-x-generic", nullptr}, kSysImageFile},
    {kSysImageFolder, {"folder", nullptr, nullptr}, kSysImageFolder},
    {kSysImageFolderOpen, {"folder-open", "folder", nullptr}, kSysImageFolderOpen},
    {kSysImageOverlayMark, {nullptr, nullptr, nullptr}, kSysImageOverlayMark},
    {kSysImageComputer, {"computer", nullptr, nullptr}, kSysImageFolder},
    {kSysImageNetwork, {"network-workgroup", "network-server", nullptr}, kSysImageFolder},
    {kSysImageRecycleBin, {"user-trash", nullptr, nullptr}, kSysImageFolder},
    {kSysImageDrive, {"drive-harddisk", nullptr, nullptr}, kSysImageFolder},
    {kSysImageHome, {"user-home", "folder-home", nullptr}, kSysImageFolder},
    {kSysImageDesktop, {"user-desktop", "desktop", nullptr}, kSysImageFolder},
};

SystemLists& Lists() {
    static SystemLists* lists = [] {
        auto* made = new SystemLists;
        made->small = ImageList_Create(16, 16, ILC_MASK, 64, 16);
        made->large = ImageList_Create(32, 32, ILC_MASK, 64, 16);
        for (const FixedImage& fixed : kFixed) {
            QIcon icon;
            for (const char* name : fixed.names)
                if (name && icon.isNull())
                    icon = ThemeIcon(QString::fromLatin1(name));
            if (fixed.index == kSysImageOverlayMark) {
                ImageList_Add(made->small, DrawnImage(fixed.fallback, 16));
                ImageList_Add(made->large, DrawnImage(fixed.fallback, 32));
            } else {
                AddImage(*made, icon, fixed.fallback);
            }
            made->byIconName[std::string("#") + std::to_string(fixed.index)] = fixed.index;
        }
        ImageList_SetOverlayImage(made->small, kSysImageOverlayMark, kSysOverlayMark);
        ImageList_SetOverlayImage(made->large, kSysImageOverlayMark, kSysOverlayMark);
        return made;
    }();
    return *lists;
}

int IndexForMime(const QMimeType& type) {
    SystemLists& lists = Lists();
    if (!type.isValid() || type.isDefault())
        return kSysImageFile;
    const std::string key = type.iconName().toStdString();
    auto it = lists.byIconName.find(key);
    if (it != lists.byIconName.end())
        return it->second;
    QIcon icon = ThemeIcon(type.iconName());
    if (icon.isNull())
        icon = ThemeIcon(type.genericIconName());
    int index = kSysImageFile;
    if (!icon.isNull()) {
        index = AddImage(lists, icon, kSysImageFile);
        if (index < 0)
            index = kSysImageFile;
    }
    lists.byIconName[key] = index;
    return index;
}

int IndexForVirtual(LPCITEMIDLIST item) {
    ShellItemFields fields;
    if (!ReadShellItem(item, fields))
        return kSysImageFile;
    if (fields.kind == kItemVolume)
        return kSysImageDrive;
    if (fields.kind != kItemVirtual || fields.texts.empty() || fields.texts[0].size() != 1)
        return -1;
    switch (VirtualFolder(fields.texts[0][0])) {
    case VirtualFolder::Computer: return kSysImageComputer;
    case VirtualFolder::Home: return kSysImageHome;
    case VirtualFolder::Network: return kSysImageNetwork;
    case VirtualFolder::RecycleBin: return kSysImageRecycleBin;
    }
    return kSysImageFolder;
}

std::mutex& IconLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<HICON, QImage>& Icons() {
    static auto* icons = new std::map<HICON, QImage>;
    return *icons;
}

HICON MakeIcon(const QImage& image) {
    static std::uintptr_t next = 0x5100;
    std::lock_guard guard(IconLock());
    HICON handle = reinterpret_cast<HICON>(next += 4);
    Icons()[handle] = image;
    return handle;
}

std::string TypeNameOf(const QMimeType& type, const std::string& name, bool folder) {
    if (folder)
        return "File Folder";
    if (type.isValid() && !type.isDefault() && !type.comment().isEmpty())
        return type.comment().toStdString();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return ext + " File";
}

void CopyField(char* field, std::size_t size, const std::string& text) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Keep whole UTF-8 sequences.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

ULONG_PTR Fill(int index, const std::string& name, const std::string& display, const std::string& typeName,
               ULONG attributes, SHFILEINFO* info, UINT flags) {
    if (!info && (flags & (SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES)))
        return 0;
    (void)name;
    const bool large = (flags & SHGFI_SMALLICON) == 0;
    if (info) {
        info->iIcon = index;
        if (flags & SHGFI_DISPLAYNAME)
            CopyField(info->szDisplayName, sizeof info->szDisplayName, display);
        if (flags & SHGFI_TYPENAME)
            CopyField(info->szTypeName, sizeof info->szTypeName, typeName);
        if (flags & SHGFI_ATTRIBUTES)
            info->dwAttributes = attributes;
        if (flags & SHGFI_ICON)
            info->hIcon = MakeIcon(ImageList_GetImage(GetSystemImageList(large ? TRUE : FALSE), index));
    }
    if (flags & SHGFI_SYSICONINDEX)
        return reinterpret_cast<ULONG_PTR>(GetSystemImageList(large ? TRUE : FALSE));
    return 1;
}

std::string NameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

HIMAGELIST GetSystemImageList(BOOL large) {
    return large ? Lists().large : Lists().small;
}

int GetSystemIconIndexForName(const std::string& name, BOOL isFolder, BOOL open) {
    if (isFolder)
        return open ? kSysImageFolderOpen : kSysImageFolder;
    static QMimeDatabase db;
    return IndexForMime(db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension));
}

ULONG_PTR SHGetFileInfo(const char* path, DWORD fileAttributes, SHFILEINFO* info, UINT size, UINT flags) {
    if (!path || (info && size < sizeof(SHFILEINFO)))
        return 0;
    if (flags & SHGFI_PIDL)
        return SHGetFileInfo(reinterpret_cast<LPCITEMIDLIST>(path), fileAttributes, info, size, flags);
    static QMimeDatabase db;
    const std::string text = path;
    const std::string name = NameOf(text);
    bool folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    QMimeType type;
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        if (!folder)
            type = db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    } else {
        LPITEMIDLIST list = nullptr;
        ULONG asked = SFGAO_FOLDER;
        if (FAILED(SHParseDisplayName(path, &list, &asked)))
            return 0;
        ULONG_PTR result = SHGetFileInfo(list, 0, info, size, flags);
        ILFree(list);
        return result;
    }
    int index = folder ? ((flags & SHGFI_OPENICON) ? kSysImageFolderOpen : kSysImageFolder) : IndexForMime(type);
    return Fill(index, name, name, TypeNameOf(type, name, folder), folder ? SFGAO_FOLDER : 0, info, flags);
}

ULONG_PTR SHGetFileInfo(LPCITEMIDLIST list, DWORD /*fileAttributes*/, SHFILEINFO* info, UINT size, UINT flags) {
    if (!list || (info && size < sizeof(SHFILEINFO)))
        return 0;
    IShellFolder* parent = nullptr;
    LPCITEMIDLIST last = nullptr;
    if (FAILED(SHBindToParent(list, &parent, &last)))
        return 0;
    ULONG attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_LINK | SFGAO_HIDDEN | SFGAO_READONLY |
                       SFGAO_BROWSABLE | SFGAO_CANRENAME | SFGAO_DROPTARGET | SFGAO_CANCOPY | SFGAO_CANMOVE |
                       SFGAO_CANDELETE | SFGAO_HASPROPSHEET | SFGAO_FILESYSANCESTOR | SFGAO_STREAM;
    if (FAILED(parent->GetAttributesOf(1, &last, &attributes)))
        attributes = 0;
    auto nameOf = [&](DWORD shgdn) {
        STRRET text;
        std::string out;
        if (SUCCEEDED(parent->GetDisplayNameOf(last, shgdn, &text))) {
            if (text.uType == STRRET_CSTR)
                out = text.cStr;
            else if (text.uType == STRRET_WSTR && text.pOleStr) {
                out = QString::fromUtf16(text.pOleStr).toStdString();
                SHFree(text.pOleStr);
            }
        }
        return out;
    };
    const std::string display = nameOf(SHGDN_NORMAL);
    const std::string parsing = nameOf(SHGDN_INFOLDER | SHGDN_FORPARSING);
    parent->Release();
    const bool folder = (attributes & SFGAO_FOLDER) != 0;
    int index = IndexForVirtual(list ? ILFindLastID(list) : nullptr);
    QMimeType type;
    static QMimeDatabase db;
    if (!folder && (attributes & SFGAO_FILESYSTEM)) {
        std::string path;
        if (SHGetPathFromIDList(list, path))
            type = db.mimeTypeForFile(QString::fromStdString(path));
    }
    if (index < 0 || index == kSysImageFile)
        index = folder ? ((flags & SHGFI_OPENICON) ? kSysImageFolderOpen : kSysImageFolder) : IndexForMime(type);
    std::string typeName = TypeNameOf(type, parsing, folder);
    if (folder && !(attributes & SFGAO_FILESYSTEM))
        typeName = "System Folder";
    return Fill(index, parsing, display, typeName, attributes, info, flags);
}

QImage GetShellIconImage(HICON icon) {
    std::lock_guard guard(IconLock());
    auto it = Icons().find(icon);
    return it == Icons().end() ? QImage() : it->second;
}

BOOL DestroyShellIcon(HICON icon) {
    std::lock_guard guard(IconLock());
    return Icons().erase(icon) ? TRUE : FALSE;
}

} // namespace win
