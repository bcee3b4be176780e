// System image lists: one table of icon names to indexes, two lists kept in
// step. A type's image is looked up in the current icon theme, then in the
// installed themes' folders (a desktop theme that names its own parents
// never reaches Qt's fallback), then drawn by us.
#include "platform/gdi/sysimagelist.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Gives files, folders and shell items an index into two parallel lists of 16 and 32 pixel images.
// Lists() builds both with the fixed images on first use; IndexForMime appends more as new types
// turn up and remembers them in byIconName. Images go into both lists in the same order, so one
// index serves either size. SHGetFileInfo works from a bare name and attributes or through the
// shell namespace, and both ways end in Fill. Icon handles are separate: they are keys to images
// held in a table under IconLock until DestroyShellIcon.
struct SystemLists {
    HIMAGELIST small = nullptr;
    HIMAGELIST large = nullptr;
    std::map<std::string, int> byIconName;
};

// Looks for base/theme/size/context/name.png, where the context folders are whatever the size
// folder holds. The result is a null icon when no theme has the name.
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
        // Tested only after all bases and sizes of a theme, so the icon collects every size found
        // there and never mixes two themes.
        if (!icon.isNull())
            break;
    }
    return icon;
}

QIcon ThemeIcon(const QString& name) {
    if (name.isEmpty())
        return {};
    QIcon icon = QIcon::fromTheme(name);
    // An icon that reports no sizes counts as missing, just like a null one. The result may still
    // be null, and callers then fall back to a drawn image.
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
    // Shapes are given on a 16 by 16 grid and scaled: at size 32 one unit is 2 pixels, so the
    // badge starts at (1, 17) and is 14 wide.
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
    // Whatever is neither the overlay mark nor the file page is drawn as a folder; the open one
    // differs only in its lighter fill.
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

// Returns an image of exactly size by size, or a null one when there is no icon, no GUI
// application or no pixmap. AddImage takes null as the sign to draw its own.
QImage IconImage(const QIcon& icon, int size) {
    if (icon.isNull() || !qGuiApp)
        return {};
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (image.isNull())
        return {};
    // The pixmap may come back smaller than asked for. A 16 by 12 image for size 32 is scaled to
    // 32 by 24 and then centred 4 pixels from the top.
    if (image.size() != QSize(size, size))
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage square(size, size, QImage::Format_ARGB32);
    square.fill(Qt::transparent);
    QPainter p(&square);
    p.drawImage((size - image.width()) / 2, (size - image.height()) / 2, image);
    return square;
}

SystemLists& Lists();

// Takes the lists as an argument because it also runs while Lists() is building its static;
// calling Lists() from here would re-enter that initialisation.
int AddImage(SystemLists& lists, const QIcon& icon, int fallback) {
    QImage small = IconImage(icon, 16);
    QImage large = IconImage(icon, 32);
    // If either size is missing both are drawn, so an index shows the same picture in both lists.
    if (small.isNull() || large.isNull()) {
        small = DrawnImage(fallback, 16);
        large = DrawnImage(fallback, 32);
    }
    // The small list's index is returned for both, which holds only as long as every image is
    // added to the two lists together.
    int index = ImageList_Add(lists.small, small);
    ImageList_Add(lists.large, large);
    return index;
}

// The names are theme icons in order of preference, padded with nullptr; fallback selects the
// shape DrawnImage makes when none of them is found.
struct FixedImage {
    int index;
    const char* names[3];
    int fallback;
};

// Rows must stand in the order of their index values: Lists() appends them one by one and does not
// compare the position each gets with the index given here.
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

// Built once, on the first call, and never freed, so the list handles stay good until the process
// ends.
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
        // An overlay refers to an image by its index, so this has to follow the loop that adds the
        // mark.
        ImageList_SetOverlayImage(made->small, kSysImageOverlayMark, kSysOverlayMark);
        ImageList_SetOverlayImage(made->large, kSysImageOverlayMark, kSysOverlayMark);
        return made;
    }();
    return *lists;
}

// Returns the cached index for the type's icon name, or finds and appends the image. Invalid types
// and the MIME default type get the plain file image without any search.
int IndexForMime(const QMimeType& type) {
    SystemLists& lists = Lists();
    if (!type.isValid() || type.isDefault())
        return kSysImageFile;
    // Keyed by icon name rather than by type, so types that share an icon share one image.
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
    // Failures are stored too, as the plain file image; otherwise each further file of such a type
    // would repeat the search through the theme folders.
    lists.byIconName[key] = index;
    return index;
}

// Name-only lookups are what a listing of many thousand remote entries asks
// for, and the MIME database's glob match is slow: the index is cached by
// the name's longest "*.suffix" glob. A name that a literal or other
// wildcard glob could match is always looked up in full.
struct GlobTable {
    std::unordered_set<std::string> suffixes; // ".tar.gz", lower case
    std::unordered_set<std::string> literals; // "makefile", lower case
    std::vector<std::string> others;          // "readme*", "*.[1-9]", lower case
};

// Sorts the globs of all MIME types into the three groups once; later calls only read the table.
const GlobTable& Globs() {
    static const GlobTable* table = [] {
        auto* made = new GlobTable;
        static QMimeDatabase db;
        for (const QMimeType& type : db.allMimeTypes()) {
            for (const QString& pattern : type.globPatterns()) {
                const std::string glob = pattern.toLower().toStdString();
                const bool wild = glob.find_first_of("*?[") != std::string::npos;
                // A suffix is "*." followed by text without wildcards, kept with its dot:
                // "*.tar.gz" becomes ".tar.gz". Searching from position 1 skips the leading star,
                // and "*.[1-9]" fails the test because of its bracket.
                if (glob.size() > 2 && glob.compare(0, 2, "*.") == 0 && glob.find_first_of("*?[", 1) == std::string::npos)
                    made->suffixes.insert(glob.substr(1));
                else if (!wild)
                    made->literals.insert(glob);
                else
                    made->others.push_back(glob);
            }
        }
        return made;
    }();
    return *table;
}

// Byte-wise glob match ('*', '?', "[a-z]"): the globs are ASCII, and the
// C library's locale-aware match would widen every name first.
bool GlobMatch(const char* glob, const char* name) {
    for (; *glob; ++glob, ++name) {
        if (*glob == '*') {
            while (glob[1] == '*')
                ++glob;
            // Tries the rest of the glob against each tail of the name, the empty one included.
            // For "*.[1-9]" and "ls.1" the tails "ls.1" and "s.1" fail and ".1" matches.
            for (const char* at = name;; ++at) {
                if (GlobMatch(glob + 1, at))
                    return true;
                if (!*at)
                    return false;
            }
        }
        if (!*name)
            return false;
        if (*glob == '[') {
            const char* close = std::strchr(glob + 1, ']');
            if (!close)
                return false;
            bool hit = false;
            for (const char* c = glob + 1; c < close; ++c) {
                // A range such as "1-9" takes three characters: two are skipped here, the third by
                // the loop.
                if (c + 2 < close && c[1] == '-') {
                    hit = hit || (*name >= c[0] && *name <= c[2]);
                    c += 2;
                } else {
                    hit = hit || *name == *c;
                }
            }
            if (!hit)
                return false;
            // Left on the bracket, because the outer loop steps past it and past the one character
            // of the name it matched.
            glob = close;
        } else if (*glob != '?' && *glob != *name) {
            return false;
        }
    }
    // The glob is used up, so it matches only if the name is too.
    return *name == '\0';
}

// Changes only A to Z and keeps the length, so UTF-8 bytes survive and an offset found in the
// lower-case text is valid in the original. IndexForName relies on that when it cuts its key.
std::string AsciiLower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

int IndexForName(const std::string& name) {
    static QMimeDatabase db;
    // The full lookup goes by the name alone and does not open the file, which need not exist
    // here.
    auto full = [&] {
        return IndexForMime(db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension));
    };
    const GlobTable& globs = Globs();
    const std::string lower = AsciiLower(name);
    // Literals and odd wildcards come before the suffix cache, since such a name may have a type
    // its suffix does not tell.
    if (globs.literals.count(lower))
        return full();
    for (const std::string& glob : globs.others)
        if (GlobMatch(glob.c_str(), lower.c_str()))
            return full();
    static std::unordered_map<std::string, int> bySuffix;
    // Going from the leftmost dot finds the longest suffix first: "v1.2.tar.gz" tries ".2.tar.gz",
    // which is no known suffix, then ".tar.gz", and never gets to ".gz".
    for (std::size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
        if (!globs.suffixes.count(lower.substr(dot)))
            continue;
        // Keyed as written: some globs tell cases apart ("*.C" and "*.c").
        const std::string key = name.substr(dot);
        auto it = bySuffix.find(key);
        if (it != bySuffix.end())
            return it->second;
        const int index = full();
        bySuffix.emplace(key, index);
        return index;
    }
    // No glob fits the name, so the database is not asked at all.
    return kSysImageFile;
}

// Gives the image of a drive or virtual folder from the item's own data. Both -1 and kSysImageFile
// mean undecided to SHGetFileInfo, which then goes by folder flag and MIME type.
int IndexForVirtual(LPCITEMIDLIST item) {
    ShellItemFields fields;
    if (!ReadShellItem(item, fields))
        return kSysImageFile;
    if (fields.kind == kItemVolume)
        return kSysImageDrive;
    // A virtual item is expected to carry a text of exactly one character, the VirtualFolder code.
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

// Allocated and never freed, like the table below, so both still work while other statics are
// being destroyed at exit.
std::mutex& IconLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Hold IconLock while using the map or an iterator into it.
std::map<HICON, QImage>& Icons() {
    static auto* icons = new std::map<HICON, QImage>;
    return *icons;
}

// The handle is a counter value, not a pointer, and serves only as a key of the table. The counter
// is advanced under the lock, so two threads cannot get the same one.
HICON MakeIcon(const QImage& image) {
    static std::uintptr_t next = 0x5100;
    std::lock_guard guard(IconLock());
    HICON handle = reinterpret_cast<HICON>(next += 4);
    Icons()[handle] = image;
    return handle;
}

// Prefers the MIME comment, then the extension in capitals: an unknown "notes.xyz" is an "XYZ
// File". A name without a dot, or with nothing after the last one, gives an empty text.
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

// Cuts the text to size - 1 bytes and always terminates it, so size must be at least 1. With 5
// bytes for one ASCII letter and two 2-byte characters, n starts at 4, falls inside the last
// character and drops to 3.
void CopyField(char* field, std::size_t size, const std::string& text) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // Keep whole UTF-8 sequences.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Common end of both SHGetFileInfo forms. The result is the image list handle if
// SHGFI_SYSICONINDEX is set, otherwise 1, or 0 if a field is asked for without a structure to hold
// it.
ULONG_PTR Fill(int index, const std::string& name, const std::string& display, const std::string& typeName,
               ULONG attributes, SHFILEINFO* info, UINT flags) {
    if (!info && (flags & (SHGFI_ICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME | SHGFI_ATTRIBUTES)))
        return 0;
    (void)name;
    const bool large = (flags & SHGFI_SMALLICON) == 0;
    if (info) {
        // The index is written whatever the flags say; the other fields are touched only when
        // asked for.
        info->iIcon = index;
        if (flags & SHGFI_DISPLAYNAME)
            CopyField(info->szDisplayName, sizeof info->szDisplayName, display);
        if (flags & SHGFI_TYPENAME)
            CopyField(info->szTypeName, sizeof info->szTypeName, typeName);
        if (flags & SHGFI_ATTRIBUTES)
            info->dwAttributes = attributes;
        // Each request makes a new handle with its own table entry, which stays until the caller
        // passes it to DestroyShellIcon.
        if (flags & SHGFI_ICON)
            info->hIcon = MakeIcon(ImageList_GetImage(GetSystemImageList(large ? TRUE : FALSE), index));
    }
    if (flags & SHGFI_SYSICONINDEX)
        return reinterpret_cast<ULONG_PTR>(GetSystemImageList(large ? TRUE : FALSE));
    return 1;
}

// A path that ends in a slash gives an empty name.
std::string NameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Hands out the shared lists themselves, not copies; the first call builds them.
HIMAGELIST GetSystemImageList(BOOL large) {
    return large ? Lists().large : Lists().small;
}

int GetSystemIconIndexForName(const std::string& name, BOOL isFolder, BOOL open) {
    if (isFolder)
        return open ? kSysImageFolderOpen : kSysImageFolder;
    return IndexForName(name);
}

ULONG_PTR SHGetFileInfo(const char* path, DWORD fileAttributes, SHFILEINFO* info, UINT size, UINT flags) {
    if (!path || (info && size < sizeof(SHFILEINFO)))
        return 0;
    // With this flag the pointer is really an item list, so this must come before anything reads
    // it as text.
    if (flags & SHGFI_PIDL)
        return SHGetFileInfo(reinterpret_cast<LPCITEMIDLIST>(path), fileAttributes, info, size, flags);
    static QMimeDatabase db;
    const std::string text = path;
    const std::string name = NameOf(text);
    bool folder = (fileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    QMimeType type;
    if (flags & SHGFI_USEFILEATTRIBUTES) {
        // The quick way for listings: with no type name wanted, the suffix cache answers and the
        // MIME lookup is mostly avoided.
        if (!folder && !(flags & SHGFI_TYPENAME)) {
            int index = IndexForName(name);
            return Fill(index, name, name, std::string(), 0, info, flags);
        }
        if (!folder)
            type = db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    } else {
        // Without SHGFI_USEFILEATTRIBUTES the item itself is asked: the path is parsed into an
        // item list, the other overload does the work, and the list is freed here. A path that
        // does not parse yields 0.
        LPITEMIDLIST list = nullptr;
        ULONG asked = SFGAO_FOLDER;
        if (FAILED(SHParseDisplayName(path, &list, &asked)))
            return 0;
        ULONG_PTR result = SHGetFileInfo(list, 0, info, size, flags);
        ILFree(list);
        return result;
    }
    // For a folder the type was never looked up and stays invalid, which is harmless since both
    // the index and the type name test the folder flag first.
    int index = folder ? ((flags & SHGFI_OPENICON) ? kSysImageFolderOpen : kSysImageFolder) : IndexForMime(type);
    // The type's comment is costly to read: only when asked.
    const std::string typeName = (flags & SHGFI_TYPENAME) ? TypeNameOf(type, name, folder) : std::string();
    return Fill(index, name, name, typeName, folder ? SFGAO_FOLDER : 0, info, flags);
}

ULONG_PTR SHGetFileInfo(LPCITEMIDLIST list, DWORD /*fileAttributes*/, SHFILEINFO* info, UINT size, UINT flags) {
    if (!list || (info && size < sizeof(SHFILEINFO)))
        return 0;
    // SHBindToParent returns a counted reference to the parent, released below, while last points
    // into the caller's list and must not be freed.
    IShellFolder* parent = nullptr;
    LPCITEMIDLIST last = nullptr;
    if (FAILED(SHBindToParent(list, &parent, &last)))
        return 0;
    // Works both ways: the bits set here are the question, and those left after GetAttributesOf
    // are the answer.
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
                // A wide string is allocated by the callee and has to be freed here once
                // converted. A failed call or another string type leaves the name empty.
                out = QString::fromUtf16(text.pOleStr).toStdString();
                SHFree(text.pOleStr);
            }
        }
        return out;
    };
    const std::string display = nameOf(SHGDN_NORMAL);
    const std::string parsing = nameOf(SHGDN_INFOLDER | SHGDN_FORPARSING);
    // Both names must be read before this, since nameOf calls through parent.
    parent->Release();
    const bool folder = (attributes & SFGAO_FOLDER) != 0;
    int index = IndexForVirtual(list ? ILFindLastID(list) : nullptr);
    QMimeType type;
    static QMimeDatabase db;
    // Only file-system items that are not folders have a MIME type looked up. This goes by the
    // real path, so unlike the name-only lookups it may read the file's content.
    if (!folder && (attributes & SFGAO_FILESYSTEM)) {
        std::string path;
        if (SHGetPathFromIDList(list, path))
            type = db.mimeTypeForFile(QString::fromStdString(path));
    }
    if (index < 0 || index == kSysImageFile)
        index = folder ? ((flags & SHGFI_OPENICON) ? kSysImageFolderOpen : kSysImageFolder) : IndexForMime(type);
    std::string typeName = TypeNameOf(type, parsing, folder);
    // Folders outside the file system, such as virtual ones, replace the "File Folder" that
    // TypeNameOf gave.
    if (folder && !(attributes & SFGAO_FILESYSTEM))
        typeName = "System Folder";
    return Fill(index, parsing, display, typeName, attributes, info, flags);
}

// Returns the image by value, so it outlives the handle; an unknown handle gives a null image.
QImage GetShellIconImage(HICON icon) {
    std::lock_guard guard(IconLock());
    auto it = Icons().find(icon);
    return it == Icons().end() ? QImage() : it->second;
}

// FALSE for a handle that is unknown or already destroyed; handle values are not used again, so a
// stale one cannot hit a newer icon.
BOOL DestroyShellIcon(HICON icon) {
    std::lock_guard guard(IconLock());
    return Icons().erase(icon) ? TRUE : FALSE;
}

} // namespace win
