// The control is a QTextBrowser whose resource loader refuses every URL that
// is not a local file, so neither the page nor its images or style sheets
// can make the program reach another host.
#include "viewers/webbrowser.h"

#include <QFile>
#include <QFont>
#include <QPointer>
#include <QImageReader>
#include <QTextBrowser>
#include <QUrl>

#include "platform/base/regularfile.h"
#include "platform/gdi/qtimagefile.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"

namespace {

bool IsLocal(const QUrl& url) {
    return url.isLocalFile() || url.scheme().isEmpty();
}

class LocalPage : public QTextBrowser {
public:
    explicit LocalPage(QWidget* parent) : QTextBrowser(parent) {
        setOpenExternalLinks(false);
        setOpenLinks(false);
        // Links to other local pages open in the pane; the rest go nowhere.
        connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            const QUrl target = source().resolved(url);
            if (IsLocal(target))
                setSource(target);
        });
    }
    QVariant loadResource(int type, const QUrl& name) override {
        const QUrl target = source().resolved(name);
        if (!IsLocal(target))
            return {};
        // A page may name a pipe or a device (its read would hold the
        // window for good) or a PNG whose chunks claim gigabytes. Such a
        // resource is answered empty: no answer at all would have the
        // document read the file itself.
        if (target.isLocalFile()) {
            const QByteArray path = QFile::encodeName(target.toLocalFile());
            QFile picture;
            if (!win::IsRegularFile(path.constData()) ||
                (type == QTextDocument::ImageResource && !win::gdi::OpenImageFileForQt(path.constData(), &picture)))
                return QVariant(QByteArray(""));
        }
        return QTextBrowser::loadResource(type, target);
    }
};

} // namespace

CWebBrowser::CWebBrowser() = default;
CWebBrowser::~CWebBrowser() = default;

win::BOOL CWebBrowser::Create(win::HWND parent, const win::RECT& rect, win::UINT id) {
    CWnd* owner = CWnd::FromHandle(parent);
    if (!owner || !owner->GetWidget())
        return win::FALSE;
    auto* page = new LocalPage(owner->GetWidget());
    page->setObjectName(QStringLiteral("WebBrowser%1").arg(id));
    page->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    m_basePointSize = page->font().pointSizeF();
    if (!Attach(page)) {
        delete page;
        return win::FALSE;
    }
    page->show();
    return win::TRUE;
}

QTextBrowser* CWebBrowser::Browser() const {
    return qobject_cast<QTextBrowser*>(GetWidget());
}

void CWebBrowser::Navigate(const std::string& url) {
    QTextBrowser* page = Browser();
    if (!page)
        return;
    const QString text = QString::fromUtf8(url);
    QUrl target = text.contains(QStringLiteral("://")) ? QUrl(text) : QUrl::fromLocalFile(text);
    if (!target.isLocalFile() || !win::IsRegularFile(QFile::encodeName(target.toLocalFile()).constData())) {
        page->clear();
        return;
    }
    // A picture shown as it is is drawn as one; anything else is rendered as
    // HTML whatever the extension (.htm, .asp, .shtml ...).
    if (!QImageReader::imageFormat(target.toLocalFile()).isEmpty()) {
        page->setHtml(QStringLiteral("<img src=\"%1\">").arg(target.toString().toHtmlEscaped()));
        return;
    }
    page->setSource(target, QTextDocument::HtmlResource);
}

void CWebBrowser::Refresh() {
    if (QTextBrowser* page = Browser(); page && !page->source().isEmpty())
        page->reload();
}

void CWebBrowser::Stop() {}

void CWebBrowser::put_Width(long width) {
    if (QTextBrowser* page = Browser())
        page->resize(static_cast<int>(width), page->height());
}

void CWebBrowser::put_Height(long height) {
    if (QTextBrowser* page = Browser())
        page->resize(page->width(), static_cast<int>(height));
}

win::BOOL CWebBrowser::ExecZoom(int level) {
    QTextBrowser* page = Browser();
    if (!page || page->source().isEmpty())
        return win::FALSE;
    m_nZoom = level < 0 ? 0 : level;
    // A quarter of the page's size per level, from half at level 0.
    const double factor = 1.0 + 0.25 * (m_nZoom - 2);
    QFont font = page->font();
    font.setPointSizeF((m_basePointSize > 0 ? m_basePointSize : 9.0) * factor);
    page->setFont(font);
    return win::TRUE;
}

std::string CWebBrowser::LocationPath() const {
    QTextBrowser* page = Browser();
    return page ? page->source().toLocalFile().toStdString() : std::string();
}

win::BOOL CreateWebBrowserPane(win::HWND pane, PreviewData& record) {
    if (record.StatusBar) {
        // The frame lays itself out again when a bar hides.
        win::ShowWindow(record.StatusBar, win::SW_HIDE);
    }
    win::RECT client{0, 0, 0, 0};
    win::GetClientRect(pane, &client);
    auto* browser = new CWebBrowser;
    if (!browser->Create(pane, client, kWebBrowserControlId) || !browser->GetWidget()) {
        delete browser;
        return win::FALSE;
    }
    browser->Navigate(record.FilePath);
    record.FileType = 501;
    record.Control = browser;
    return win::TRUE;
}

CWebBrowser* WebBrowserOf(const PreviewData& record) {
    return record.FileType == 501 ? static_cast<CWebBrowser*>(record.Control) : nullptr;
}

void SizeWebBrowserPane(PreviewData& record, int width, int height) {
    if (CWebBrowser* browser = WebBrowserOf(record)) {
        browser->put_Height(height);
        browser->put_Width(width);
        PaintWebBrowserPane(record);
    }
}

void PaintWebBrowserPane(PreviewData& record) {
    if (CWebBrowser* browser = WebBrowserOf(record); browser && browser->GetWidget())
        browser->GetWidget()->update();
}

void ZoomWebBrowserPane(PreviewData& record, int step) {
    record.Zoom = step < 0 ? (record.Zoom > 0 ? record.Zoom - 1 : 0) : record.Zoom + 1;
    if (CWebBrowser* browser = WebBrowserOf(record); browser && browser->GetWidget())
        browser->ExecZoom(record.Zoom);
}

void RefreshWebBrowserPane(PreviewData& record) {
    if (CWebBrowser* browser = WebBrowserOf(record))
        browser->Refresh();
}

void CloseWebBrowserPane(PreviewData& record) {
    auto* browser = static_cast<CWebBrowser*>(record.Control);
    if (!browser || record.FileType != 501)
        return;
    if (QPointer<QWidget> widget = browser->GetWidget()) {
        browser->Stop();
        browser->DestroyWindow();
        // A child's widget belongs to the pane's widget until deleted here.
        delete widget.data();
    }
    delete browser;
    record.Control = nullptr;
}
