// The clipboard over QClipboard: one open state per process, the blocks set
// while it is open, and the blocks read that live until it closes.
#include "platform/gdi/clipboardquery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"

namespace win {
namespace {

// Characters 0x80..0x9F of code page 1252 (0 where it has none); the rest
// is Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The three flags belong to one open and are reset at both OpenClipboard and CloseClipboard. The
// handles in set outlive a close, because the clipboard keeps what it was given until the next
// EmptyClipboard frees it.
struct OpenState {
    bool open = false;
    bool owner = false;       // emptied by this opener: may set
    bool changed = false;     // something to publish at close
    // Handles with their formats: blocks, metafiles, palettes.
    std::vector<std::pair<UINT, HANDLE>> set; // the clipboard's since the last empty
    // Each successful GetClipboardData adds a fresh handle here, even for a format already read,
    // and CloseClipboard frees them together.
    std::vector<std::pair<UINT, HANDLE>> read; // handed out since open
    // Pairs of MIME type and converted bytes. The conversion is done when a block is set, so later
    // writes to the block do not reach the desktop. If a type occurs twice, QMimeData keeps the
    // later bytes.
    std::vector<std::pair<std::string, QByteArray>> pending;
};

OpenState& State() {
    static OpenState state;
    return state;
}

// The format recorded beside a handle decides how it is released, since a HANDLE alone does not
// say whether it is a metafile, a GDI object or a global block.
void FreeHandle(UINT format, HANDLE handle) {
    switch (format) {
    case CF_ENHMETAFILE: DeleteEnhMetaFile(static_cast<HENHMETAFILE>(handle)); break;
    case CF_PALETTE:
    case CF_BITMAP: DeleteObject(static_cast<HGDIOBJ>(handle)); break;
    case CF_METAFILEPICT:
        // The block holds the handle of its metafile, so the metafile must be deleted first; once
        // the block is freed, hMF can no longer be reached.
        if (auto* pict = static_cast<const METAFILEPICT*>(GlobalLock(static_cast<HGLOBAL>(handle)))) {
            DeleteMetaFile(pict->hMF);
            GlobalUnlock(static_cast<HGLOBAL>(handle));
        }
        GlobalFree(static_cast<HGLOBAL>(handle));
        break;
    default: GlobalFree(static_cast<HGLOBAL>(handle)); break;
    }
}

void FreeAll(std::vector<std::pair<UINT, HANDLE>>& handles) {
    for (const auto& [format, handle] : handles)
        FreeHandle(format, handle);
    handles.clear();
}

// A METAFILEPICT's extents (0.01 mm) and a placeable header's box: the
// box is kept in twips so that a screen-sized picture fits its 16 bits.
constexpr int kTwipsPerInch = 1440;
// An inch is 1440 twips or 2540 units of 0.01 mm. The largest 16-bit value, 32767, is therefore
// about 22.7 inches in twips but only about 12.9 in 0.01 mm.
constexpr int kHimetricPerInch = 2540;

// CF_METAFILEPICT as a placeable WMF (image/wmf).
QByteArray PictureBytes(HGLOBAL block) {
    QByteArray data;
    // The size is checked before the block is read as a METAFILEPICT. An empty array tells
    // SetClipboardData that the conversion failed.
    if (GlobalSize(block) < sizeof(METAFILEPICT))
        return data;
    auto* pict = static_cast<const METAFILEPICT*>(GlobalLock(block));
    if (!pict)
        return data;
    // The first call asks for the size alone; the second, after the buffer has grown, copies the
    // bits.
    const UINT size = GetMetaFileBitsEx(pict->hMF, 0, nullptr);
    if (size) {
        gdi::PlaceableHeader header;
        header.inch = kTwipsPerInch;
        // The sign of an extent is dropped and the result held to a positive short: -5080 becomes
        // 5080 * 1440 / 2540 = 2880. The arithmetic is done in long long, so a large extent does
        // not overflow before the clamp.
        header.right = static_cast<short>(std::clamp<long long>(std::llabs(pict->xExt) * kTwipsPerInch / kHimetricPerInch, 0, 32767));
        header.bottom = static_cast<short>(std::clamp<long long>(std::llabs(pict->yExt) * kTwipsPerInch / kHimetricPerInch, 0, 32767));
        // The placeable header takes the first 22 bytes and the metafile's own bits follow it;
        // PictureFromBytes splits the data at the same place.
        data.resize(22 + static_cast<qsizetype>(size));
        gdi::WritePlaceableHeader(header, reinterpret_cast<BYTE*>(data.data()));
        GetMetaFileBitsEx(pict->hMF, size, data.data() + 22);
    }
    GlobalUnlock(block);
    return data;
}

HGLOBAL PictureFromBytes(const QByteArray& bytes) {
    const auto* bits = reinterpret_cast<const BYTE*>(bytes.constData());
    const auto size = static_cast<std::size_t>(bytes.size());
    gdi::PlaceableHeader header;
    // inch is the divisor for both extents below, so a header with zero there is refused.
    if (!gdi::ReadPlaceableHeader(bits, size, &header) || header.inch == 0)
        return nullptr;
    HMETAFILE metafile = SetMetaFileBitsEx(static_cast<UINT>(size - 22), bits + 22);
    if (!metafile)
        return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
    // Until its handle is stored in the block, the metafile belongs to this function and must be
    // deleted on failure.
    if (!block) {
        DeleteMetaFile(metafile);
        return nullptr;
    }
    auto* pict = static_cast<METAFILEPICT*>(GlobalLock(block));
    pict->mm = MM_ANISOTROPIC;
    // The inverse of PictureBytes: a box 2880 wide at 1440 to the inch gives 2880 * 2540 / 1440 =
    // 5080. The header's own inch value is used, so files with another resolution scale correctly
    // too.
    pict->xExt = (header.right - header.left) * kHimetricPerInch / header.inch;
    pict->yExt = (header.bottom - header.top) * kHimetricPerInch / header.inch;
    pict->hMF = metafile;
    GlobalUnlock(block);
    return block;
}

// CF_PALETTE as our palette record: a LOGPALETTE (version, count, entries).
QByteArray PaletteBytes(HPALETTE palette) {
    // Asked for no entries, GetPaletteEntries returns the palette's size. Sizes outside 1..256
    // give an empty result, matching the range PaletteFromBytes accepts.
    const UINT count = GetPaletteEntries(palette, 0, 0, nullptr);
    if (count == 0 || count > 256)
        return {};
    std::vector<PALETTEENTRY> entries(count);
    GetPaletteEntries(palette, 0, count, entries.data());
    QByteArray data(4 + 4 * static_cast<qsizetype>(count), '\0');
    // The header is two little-endian words, 0x300 and the count; 256 entries are written as 00 03
    // 00 01.
    data[0] = 0x00;
    data[1] = 0x03;
    data[2] = static_cast<char>(count & 0xFF);
    data[3] = static_cast<char>(count >> 8);
    std::memcpy(data.data() + 4, entries.data(), 4 * count);
    return data;
}

HPALETTE PaletteFromBytes(const QByteArray& bytes) {
    if (bytes.size() < 4)
        return nullptr;
    const auto* b = reinterpret_cast<const BYTE*>(bytes.constData());
    const UINT count = b[2] | b[3] << 8;
    // The count comes from outside the process, so it is checked against the bytes really present
    // before the entries are copied. Extra bytes after the last entry are ignored.
    if (count == 0 || count > 256 || static_cast<std::size_t>(bytes.size()) < 4 + 4 * std::size_t(count))
        return nullptr;
    // LOGPALETTE already contains one entry, so this buffer is slightly larger than needed. The
    // version is set afresh and the one in the data is not looked at.
    std::vector<BYTE> record(sizeof(LOGPALETTE) + 4 * count);
    auto* log = reinterpret_cast<LOGPALETTE*>(record.data());
    log->palVersion = 0x300;
    log->palNumEntries = static_cast<WORD>(count);
    std::memcpy(log->palPalEntry, b + 4, 4 * count);
    return CreatePalette(log);
}

HGLOBAL BlockOf(const char* bytes, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return nullptr;
    // With no bytes to copy, the new block is neither locked nor written.
    if (size) {
        std::memcpy(GlobalLock(block), bytes, size);
        GlobalUnlock(block);
    }
    return block;
}

} // namespace

std::string AnsiToUtf8(const std::string& text) {
    QString wide;
    wide.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char c : text) {
        // Bytes 0x80 to 0x9F go through the table and other bytes keep their value: 0x80 becomes
        // U+20AC, 0xE9 stays U+00E9. A table entry of 0 turns into '?'.
        char16_t u = c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
        wide.append(QChar(u ? u : u'?'));
    }
    return wide.toUtf8().toStdString();
}

std::string Utf8ToAnsi(const std::string& text) {
    const QString wide = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    std::string out;
    out.reserve(text.size());
    for (QChar ch : wide) {
        char16_t u = ch.unicode();
        char c = '?';
        // These ranges have the same number in both sets. U+0080 to U+009F are left to the table
        // search, which finds none of them, so they become '?'. A character outside the BMP is two
        // QChars and gives two '?'.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            c = static_cast<char>(u);
        } else {
            for (int i = 0; i < 32; ++i)
                if (kCp1252High[i] == u && u)
                    c = static_cast<char>(0x80 + i);
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// A packed DIB as a bitmap file: the 14-byte file header with the offset of
// the pixels after the header and its colour table. Empty for a block too
// short for its own header.
QByteArray BitmapFileBytes(const char* dib, std::size_t size) {
    if (size < 12)
        return {};
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(dib[at])) | std::uint32_t(std::uint8_t(dib[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(dib[at + 2])) << 16 | std::uint32_t(std::uint8_t(dib[at + 3])) << 24;
    };
    const std::uint32_t headerSize = u32(0);
    if (headerSize < 12 || headerSize > size)
        return {};
    std::size_t table = 0;
    if (headerSize == 12) {
        const unsigned bits = std::uint8_t(dib[10]) | (std::uint8_t(dib[11]) << 8);
        // The 12-byte header has three-byte colour entries: at 4 bits per pixel the table takes 16
        // * 3 = 48 bytes.
        table = bits <= 8 ? (std::size_t(1) << bits) * 3 : 0;
    } else if (size >= 40) {
        const unsigned bits = std::uint8_t(dib[14]) | (std::uint8_t(dib[15]) << 8);
        const std::uint32_t compression = u32(16), used = u32(32);
        // Larger headers have four-byte entries. A used count of 0 means the full table for the
        // depth: 8 bits with a 40-byte header gives 1024 bytes, and a pixel offset of 40 + 1024 +
        // 14 = 1078.
        table = (used ? used : (bits <= 8 ? (1u << bits) : 0)) * 4;
        if (compression == 3 && headerSize == 40)
            table += 12; // the three masks
    }
    // The offset is held to the end of the data when the header announces a longer table than the
    // block contains.
    const std::size_t offset = std::min(size, std::size_t(headerSize) + table) + 14;
    QByteArray out(14, '\0');
    out[0] = 'B';
    out[1] = 'M';
    const std::uint32_t total = static_cast<std::uint32_t>(size + 14);
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = char((total >> (8 * i)) & 0xFF);
        out[10 + i] = char((offset >> (8 * i)) & 0xFF);
    }
    out.append(dib, static_cast<qsizetype>(size));
    return out;
}

} // namespace

// This asks the desktop's clipboard directly and needs no open clipboard, so blocks set but not
// yet published do not count.
BOOL IsClipboardFormatAvailable(UINT format) {
    if (!qGuiApp)
        return FALSE;
    const std::string mime = ClipboardFormatMimeType(format);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (mime.empty() || !data)
        return FALSE;
    return data->hasFormat(QString::fromStdString(mime)) ? TRUE : FALSE;
}

BOOL OpenClipboard(HWND) {
    OpenState& s = State();
    if (!qGuiApp || s.open)
        return FALSE;
    s.open = true;
    s.owner = false;
    s.changed = false;
    return TRUE;
}

BOOL CloseClipboard() {
    OpenState& s = State();
    if (!s.open)
        return FALSE;
    // changed is set by EmptyClipboard, so emptying and closing without setting anything publishes
    // an empty QMimeData and clears the desktop's clipboard. A program that merely reads leaves it
    // alone.
    if (s.changed) {
        auto* data = new QMimeData;
        for (const auto& [mime, bytes] : s.pending)
            data->setData(QString::fromStdString(mime), bytes);
        // QClipboard takes ownership of data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(data);
    }
    FreeAll(s.read);
    s.pending.clear();
    s.open = s.owner = s.changed = false;
    return TRUE;
}

BOOL EmptyClipboard() {
    OpenState& s = State();
    if (!s.open)
        return FALSE;
    FreeAll(s.set);
    s.pending.clear();
    s.owner = true;
    s.changed = true;
    return TRUE;
}

// A null return stores nothing, and the handle remains the caller's. Once the handle is returned,
// it is freed by the next EmptyClipboard and the caller must not free it.
HANDLE SetClipboardData(UINT format, HANDLE handle) {
    OpenState& s = State();
    const std::string mime = ClipboardFormatMimeType(format);
    auto block = static_cast<HGLOBAL>(handle);
    if (!s.open || !s.owner || mime.empty() || !block)
        return nullptr;
    if (format == CF_ENHMETAFILE || format == CF_METAFILEPICT || format == CF_PALETTE || format == CF_BITMAP) {
        QByteArray data;
        if (format == CF_BITMAP) {
            const QImage image = gdi::BitmapImage(static_cast<HBITMAP>(handle));
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            if (image.isNull() || !image.save(&buffer, "PNG"))
                return nullptr;
        } else if (format == CF_ENHMETAFILE) {
            auto emf = static_cast<HENHMETAFILE>(handle);
            const UINT size = GetEnhMetaFileBits(emf, 0, nullptr);
            data.resize(static_cast<qsizetype>(size));
            if (!size || GetEnhMetaFileBits(emf, size, reinterpret_cast<BYTE*>(data.data())) != size)
                return nullptr;
        } else if (format == CF_METAFILEPICT) {
            data = PictureBytes(block);
        } else {
            data = PaletteBytes(static_cast<HPALETTE>(handle));
        }
        if (data.isEmpty())
            return nullptr;
        s.pending.emplace_back(mime, data);
        s.set.emplace_back(format, handle);
        return handle;
    }
    const std::size_t size = GlobalSize(block);
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    if (!bytes)
        return nullptr;
    QByteArray data;
    // The terminator is left out of the UTF-8 text; GetClipboardData adds one again when it builds
    // the block.
    if (format == CF_TEXT) {
        // The text ends at its zero byte, whatever the block's size.
        const std::size_t length = strnlen(bytes, size);
        data = QByteArray::fromStdString(AnsiToUtf8(std::string(bytes, length)));
    } else if (format == CF_DIB) {
        data = BitmapFileBytes(bytes, size);
        if (data.isEmpty()) {
            GlobalUnlock(block);
            return nullptr;
        }
    } else {
        data = QByteArray(bytes, static_cast<qsizetype>(size));
    }
    GlobalUnlock(block);
    s.pending.emplace_back(mime, data);
    s.set.emplace_back(format, block);
    return handle;
}

// Reads what the desktop currently holds, so a block set during this open is not seen here before
// CloseClipboard has published it.
HANDLE GetClipboardData(UINT format) {
    OpenState& s = State();
    const std::string mime = ClipboardFormatMimeType(format);
    if (!s.open || mime.empty())
        return nullptr;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QString type = QString::fromStdString(mime);
    if (!data || !data->hasFormat(type))
        return nullptr;
    QByteArray bytes = data->data(type);
    HANDLE block = nullptr;
    if (format == CF_ENHMETAFILE) {
        block = SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), reinterpret_cast<const BYTE*>(bytes.constData()));
    } else if (format == CF_METAFILEPICT) {
        block = PictureFromBytes(bytes);
    } else if (format == CF_PALETTE) {
        block = PaletteFromBytes(bytes);
    } else if (format == CF_TEXT) {
        std::string text = Utf8ToAnsi(bytes.toStdString());
        // The extra byte is the terminator that c_str guarantees; empty text gives a block of one
        // zero byte.
        block = BlockOf(text.c_str(), text.size() + 1);
    } else if (format == CF_BITMAP) {
        QImage image;
        if (image.loadFromData(bytes))
            block = gdi::BitmapFromImage(image.convertToFormat(QImage::Format_RGB32));
    } else if (format == CF_DIB) {
        // A bitmap file from the desktop: the packed DIB after its file header.
        const qsizetype skip = bytes.size() > 14 && bytes[0] == 'B' && bytes[1] == 'M' ? 14 : 0;
        // Without the BM mark the bytes are passed on whole, as a DIB that has no file header.
        block = BlockOf(bytes.constData() + skip, static_cast<std::size_t>(bytes.size() - skip));
    } else {
        block = BlockOf(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // A failed conversion is not recorded, so FreeAll meets no null handle from here.
    if (block)
        s.read.emplace_back(format, block);
    return block;
}

} // namespace win
