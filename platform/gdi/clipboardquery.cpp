// The clipboard over QClipboard: one open state per process, the blocks set
// while it is open, and the blocks read that live until it closes.
#include "platform/gdi/clipboardquery.h"

#include <cstring>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"

namespace win {
namespace {

// Characters 0x80..0x9F of code page 1252 (0 where it has none); the rest
// is Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

struct OpenState {
    bool open = false;
    bool owner = false;       // emptied by this opener: may set
    bool changed = false;     // something to publish at close
    std::vector<HGLOBAL> set; // the clipboard's since the last empty
    std::vector<HGLOBAL> read; // handed out since open
    std::vector<std::pair<std::string, QByteArray>> pending;
};

OpenState& State() {
    static OpenState state;
    return state;
}

void FreeAll(std::vector<HGLOBAL>& blocks) {
    for (HGLOBAL block : blocks)
        GlobalFree(block);
    blocks.clear();
}

HGLOBAL BlockOf(const char* bytes, std::size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return nullptr;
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
    if (s.changed) {
        auto* data = new QMimeData;
        for (const auto& [mime, bytes] : s.pending)
            data->setData(QString::fromStdString(mime), bytes);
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

HANDLE SetClipboardData(UINT format, HANDLE handle) {
    OpenState& s = State();
    const std::string mime = ClipboardFormatMimeType(format);
    auto block = static_cast<HGLOBAL>(handle);
    if (!s.open || !s.owner || mime.empty() || !block)
        return nullptr;
    const std::size_t size = GlobalSize(block);
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    if (!bytes)
        return nullptr;
    QByteArray data;
    if (format == CF_TEXT) {
        // The text ends at its zero byte, whatever the block's size.
        const std::size_t length = strnlen(bytes, size);
        data = QByteArray::fromStdString(AnsiToUtf8(std::string(bytes, length)));
    } else {
        data = QByteArray(bytes, static_cast<qsizetype>(size));
    }
    GlobalUnlock(block);
    s.pending.emplace_back(mime, data);
    s.set.push_back(block);
    return handle;
}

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
    HGLOBAL block = nullptr;
    if (format == CF_TEXT) {
        std::string text = Utf8ToAnsi(bytes.toStdString());
        block = BlockOf(text.c_str(), text.size() + 1);
    } else {
        block = BlockOf(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (block)
        s.read.push_back(block);
    return block;
}

} // namespace win
