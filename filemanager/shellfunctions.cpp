// The shell functions over our namespace (platform/base/shellfolder.h) and
// the system image lists (platform/gdi/sysimagelist.h).
#include "filemanager/shellfunctions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/app.h"
#include "core/textutil.h"
#include "platform/base/shellitemid.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/controlbars.h"

std::string g_strListStatusText;

namespace {

int IconIndex(const char* name, win::DWORD attributes, win::UINT flags) {
    if (!name)
        return 0;
    win::SHFILEINFO info;
    if (!win::SHGetFileInfo(name, attributes, &info, sizeof info, flags | win::SHGFI_SYSICONINDEX))
        return 0;
    return info.iIcon;
}

} // namespace

int GetIconIndexByAttributes(const char* name, win::DWORD attributes) {
    return IconIndex(name, attributes, win::SHGFI_SMALLICON | win::SHGFI_USEFILEATTRIBUTES);
}

int GetOpenIconIndexByAttributes(const char* name, win::DWORD attributes) {
    return IconIndex(name, attributes, win::SHGFI_SMALLICON | win::SHGFI_OPENICON | win::SHGFI_USEFILEATTRIBUTES);
}

std::string FormatSizeKB(win::ULONGLONG size) {
    const unsigned long long bytes = size;
    char text[64];
    if (bytes == 0)
        return "0KB";
    if (bytes <= 1024)
        return "1KB";
    if (bytes < 1048576ull) {
        unsigned long long kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
        if (kb < 1000)
            std::snprintf(text, sizeof text, "%lluKB", kb);
        else
            std::snprintf(text, sizeof text, "%llu,%03lluKB", kb / 1000, kb % 1000);
        return text;
    }
    // One comma only, as the list has always shown it.
    unsigned long long units = bytes < 1073741824ull ? bytes / 1024 : bytes / 1048576;
    std::snprintf(text, sizeof text, "%llu,%03llu%s", units / 1000, units % 1000,
                  bytes < 1073741824ull ? "KB" : "MB");
    return text;
}

std::string FormatSizeAuto(win::ULONGLONG size) {
    const unsigned long long bytes = size;
    char text[64];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    else if (bytes < 1000000ull)
        std::snprintf(text, sizeof text, "%0.2fKB", double(bytes) / 1024.0);
    else if (bytes < 1000000000ull)
        std::snprintf(text, sizeof text, "%0.2fMB", double(bytes) / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%0.2fGB", double(bytes) / 1073741824.0);
    std::string result = text;
    const char separator = TheApp().m_cDecimalSeparator;
    std::size_t dot = result.rfind('.');
    if (separator != '\0' && separator != '.' && dot != std::string::npos)
        result[dot] = separator;
    return result;
}

std::string FormatNumberText(double value, int decimals, win::BOOL groupThousands) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    if (!std::isfinite(value))
        return text;
    if (groupThousands)
        InsertThousandsSeparators(text);
    if (!text.empty() && text[0] == '.')
        text.insert(0, 1, '0');
    return text;
}

win::BOOL GetListStatusTexts(win::DWORD count, win::ULONGLONG size, int kind, std::string& pane0,
                             std::string& pane1) {
    char text[64];
    switch (kind) {
    case kStatusSelected:
        std::snprintf(text, sizeof text, "%lu object(s) selected", static_cast<unsigned long>(count));
        pane0 = text;
        pane1 = FormatSizeAuto(size);
        return win::TRUE;
    case kStatusTotal:
        std::snprintf(text, sizeof text, "%lu object(s) ", static_cast<unsigned long>(count));
        pane0 = text;
        pane1 = FormatSizeAuto(size);
        return win::TRUE;
    case kStatusUnsorted:
        std::snprintf(text, sizeof text, "%lu object(s) - unsorted", static_cast<unsigned long>(count));
        pane0 = text;
        pane1.clear();
        return win::TRUE;
    case kStatusScanning:
        pane0 = "Scanning...";
        return win::TRUE;
    default:
        return win::FALSE;
    }
}

void ShowListStatus(win::CStatusBar* bar, win::DWORD count, win::ULONGLONG size, int kind) {
    std::string pane0, pane1;
    if (!GetListStatusTexts(count, size, kind, pane0, pane1))
        return;
    g_strListStatusText = pane0;
    if (!bar)
        return;
    bar->SetPaneText(0, pane0);
    if (kind != kStatusScanning)
        bar->SetPaneText(1, pane1);
}
