// Clipboard queries over QClipboard.
#include "platform/gdi/clipboardquery.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/base/clipboard.h"

namespace win {

BOOL IsClipboardFormatAvailable(UINT format) {
    if (!qGuiApp)
        return FALSE;
    const std::string mime = ClipboardFormatMimeType(format);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (mime.empty() || !data)
        return FALSE;
    return data->hasFormat(QString::fromStdString(mime)) ? TRUE : FALSE;
}

} // namespace win
