// The About dialog and the splash screen. The system rows describe this
// system in the dialog's own terms: kernel name and version, the root
// folder, memory and swap from sysinfo, and one row per mounted volume.
#include "core/aboutdlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mntent.h>
#include <set>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <thread>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/uiresources.h"
#include "platform/base/modal.h"

namespace {

// The first %s takes a and each later one takes b, so "%s of %s" with "3" and "7" gives "3 of 7".
// Any other percent sign, including one at the very end, is copied as it stands. Inserted text
// goes straight to the output and is not scanned again, so a mount path containing %s comes
// through unchanged.
std::string Format(const std::string& pattern, const std::string& a, const std::string& b = {}) {
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            out += used++ == 0 ? a : b;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Division drops the remainder: 1,048,576 bytes are shown as 1,024 and anything below 1,024 bytes
// as 0.
std::string Kilobytes(unsigned long long bytes) {
    return Format(UiText(62823), CAboutDlg::GroupDigits(bytes / 1024));
}

} // namespace

CAboutDlg::CAboutDlg() : win::CDialog("About Harborline") {
    RegisterUiResources();
}

std::string CAboutDlg::GroupDigits(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three. For 1234567
        // that is at i = 1 (six left) and i = 4 (three left), giving 1,234,567. Testing i first
        // keeps 123456 from starting with a comma.
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> CAboutDlg::SystemRows() {
    std::vector<std::pair<std::string, std::string>> rows;
    utsname name{};
    if (::uname(&name) == 0) {
        int major = 0, minor = 0, build = 0;
        // Parsing stops at the first character that does not fit, so 6.8.0-45-generic yields 6, 8
        // and 0. Numbers that are not found keep their zero, so a release of just 6.1 shows build
        // 0.
        std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build);
        rows.emplace_back(UiText(62815), name.sysname);
        char version[32];
        std::snprintf(version, sizeof version, "%d.%d", major, minor);
        rows.emplace_back(UiText(62813), version);
        rows.emplace_back(UiText(62814), std::to_string(build));
    }
    rows.emplace_back(UiText(62822), "/");
    struct sysinfo info{};
    if (::sysinfo(&info) == 0) {
        // The kernel reports the sizes below in multiples of mem_unit. Holding the unit as
        // unsigned long long also makes the products 64-bit where unsigned long is only 32 bits
        // wide.
        unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
        rows.emplace_back(UiText(62824), Kilobytes(info.totalram * unit));
        rows.emplace_back(UiText(62825), Kilobytes(info.freeram * unit));
        rows.emplace_back(UiText(62826), Kilobytes((info.totalswap - info.freeswap) * unit));
        rows.emplace_back(UiText(62827), Kilobytes(info.freeswap * unit));
    }
    // Volumes: mounted file systems that answer, each once; a volume that
    // does not answer is left out without a message.
    if (FILE* mounts = ::setmntent("/proc/self/mounts", "r")) {
        std::set<std::string> seen;
        while (mntent* m = ::getmntent(mounts)) {
            // Copied because getmntent may reuse its buffer on the next call.
            std::string dir = m->mnt_dir;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. It drops entries such as proc and tmpfs, which have no device path as their
            // source.
            if (!seen.insert(dir).second || std::string(m->mnt_fsname).rfind("/dev/", 0) != 0)
                continue;
            struct statvfs vfs{};
            if (::statvfs(dir.c_str(), &vfs) != 0)
                continue;
            // f_bfree counts blocks of f_frsize bytes, including those reserved for root. The cast
            // keeps the product in 64 bits: 262,144 free blocks of 4,096 bytes become 1,048,576
            // kilobytes in the row.
            unsigned long long free = static_cast<unsigned long long>(vfs.f_bfree) * vfs.f_frsize;
            rows.emplace_back(Format(UiText(62820), dir), GroupDigits(free / 1024) + UiText(62821));
        }
        ::endmntent(mounts);
    }
    return rows;
}

win::BOOL CAboutDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* version = new QLabel(QString::fromStdString(Format(UiText(47923), UiText(47924), UiText(47925))), dialog);
    version->setObjectName("1691");
    layout->addWidget(version);
    QIcon info = dialog->style()->standardIcon(QStyle::SP_MessageBoxInformation);
    dialog->setWindowIcon(info);
    m_pList = new QTreeWidget(dialog);
    m_pList->setObjectName("1010");
    m_pList->setColumnCount(2);
    m_pList->setHeaderHidden(true);
    m_pList->setRootIsDecorated(false);
    m_pList->setIconSize(QSize(16, 16));
    m_pList->setToolTip(QString::fromStdString(UiText(61452)));
    // Constructing an item with the list as its parent appends it and hands it over to the list,
    // so the pointer need not be kept.
    for (const auto& [label, value] : SystemRows())
        new QTreeWidgetItem(m_pList, {QString::fromStdString(label), QString::fromStdString(value)});
    m_pList->resizeColumnToContents(0);
    m_pList->resizeColumnToContents(1);
    int width = m_pList->viewport()->width();
    // Spare width goes to the label column, so the values end at the right edge. With a 400 pixel
    // viewport and columns of 150 and 100, the first grows to 300. Columns that already fill the
    // viewport keep their content width.
    if (m_pList->columnWidth(0) + m_pList->columnWidth(1) < width)
        m_pList->setColumnWidth(0, width - m_pList->columnWidth(1));
    layout->addWidget(m_pList);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setToolTip(QString::fromStdString(UiText(61451)));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this] { EndDialog(win::IDOK); });
    layout->addWidget(buttons);
    m_pList->setAlternatingRowColors(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    return win::TRUE;
}

// ---- splash screen

class CSplashScreenEx::SplashWidget : public QWidget {
public:
    explicit SplashWidget(CSplashScreenEx* owner)
        : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
          m_owner(owner) {
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    QPixmap m_picture;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, m_picture);
        if (!m_owner->m_strText.empty()) {
            p.setPen(Qt::black);
            p.drawText(rect(), Qt::AlignCenter, QString::fromStdString(m_owner->m_strText));
        }
    }
    void mousePressEvent(QMouseEvent* event) override { HideOnInput(event); }
    void keyPressEvent(QKeyEvent* event) override { HideOnInput(event); }

private:
    void HideOnInput(QEvent* event) {
        if (m_owner->m_dwStyle & CSS_HIDEONCLICK) {
            event->accept();
            // Not from inside this widget's own event: Hide deletes it.
            CSplashScreenEx* owner = m_owner;
            // The widget is the context object, so a call still queued when the widget is
            // destroyed is dropped and cannot reach a deleted owner. The lambda holds its own copy
            // of the owner pointer and does not touch the widget.
            QMetaObject::invokeMethod(this, [owner] { owner->Hide(); }, Qt::QueuedConnection);
        }
    }
    CSplashScreenEx* m_owner;
};

CSplashScreenEx::CSplashScreenEx() {
    RegisterUiResources();
}

CSplashScreenEx::~CSplashScreenEx() = default;

const win::MessageMap* CSplashScreenEx::GetMessageMap() const {
    static const win::MessageMapOf<CSplashScreenEx> map({{win::WM_TIMER, &CSplashScreenEx::OnTimer}});
    return &map;
}

// Stores the settings and builds the widget, but neither sizes nor shows it; SetBitmap supplies
// the size that Show applies. A null text is stored as empty, which paints no text. If attaching
// fails, the widget is deleted here.
bool CSplashScreenEx::Create(win::CWnd* parent, const char* text, win::DWORD displayTime, unsigned style) {
    m_pParent = parent;
    m_strText = text ? text : "";
    m_nDisplayTime = displayTime;
    m_dwStyle = style;
    auto* widget = new SplashWidget(this);
    widget->setObjectName("SplashScreenExClass");
    if (!Attach(widget)) {
        delete widget;
        return false;
    }
    return true;
}

bool CSplashScreenEx::HasPicture() const {
    auto* widget = static_cast<SplashWidget*>(GetWidget());
    return widget && !widget->m_picture.isNull();
}

bool CSplashScreenEx::SetBitmap(win::UINT id, short, short, short) {
    auto* widget = static_cast<SplashWidget*>(GetWidget());
    if (!widget)
        return false;
    QPixmap picture = LoadUiBitmap(id);
    // The old picture is cleared before the new one is checked, so after a failed load HasPicture
    // returns false, while size and position keep their earlier values.
    widget->m_picture = QPixmap();
    if (picture.isNull())
        return false;
    widget->m_picture = picture;
    m_nWidth = picture.width();
    m_nHeight = picture.height();
    // Centring on the screen wins if both flags are set. A 600 by 400 picture on a 1920 by 1080
    // screen lands at 660, 340. When neither branch applies, the position stays as it was.
    if (m_dwStyle & CSS_CENTERSCREEN) {
        QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry() : QRect();
        m_nX = (screen.width() - m_nWidth) / 2;
        m_nY = (screen.height() - m_nHeight) / 2;
    } else if ((m_dwStyle & CSS_CENTERAPP) && m_pParent && m_pParent->GetWidget()) {
        QRect r = m_pParent->GetWidget()->frameGeometry();
        m_nX = r.left() + (r.width() - m_nWidth) / 2;
        m_nY = r.top() + (r.height() - m_nHeight) / 2;
    }
    return true;
}

namespace {

// Window opacity is the system's window animation; a platform without a
// screen offers none.
bool CanAnimate() {
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Draws what is pending for the window without taking any input: the start
// that follows runs without a message loop.
void PaintNow(QWidget* widget) {
    widget->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

// Blocks while the window fades, as the system's animation does.
void Fade(QWidget* widget, bool in, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Progress follows the clock rather than a step count, so slow repaints skip levels
        // instead of lengthening the fade. After 150 of 500 milliseconds the opacity is 0.3 fading
        // in, or 0.7 fading out.
        const double done = std::min(1.0, static_cast<double>(clock.elapsed()) / milliseconds);
        widget->setWindowOpacity(in ? done : 1.0 - done);
        PaintNow(widget);
        // Tested after painting, so the last frame is drawn at exactly full or zero opacity.
        if (done >= 1.0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

} // namespace

void CSplashScreenEx::Show() {
    QWidget* widget = GetWidget();
    if (!widget)
        return;
    widget->setGeometry(m_nX, m_nY, m_nWidth, m_nHeight);
    const bool fade = (m_dwStyle & CSS_FADEIN) && CanAnimate();
    // Must come before show, or the window would flash at full opacity before the fade starts.
    if (fade)
        widget->setWindowOpacity(0.0);
    widget->show();
    // Painted before Show returns, or the start would hide it unseen.
    if (fade)
        Fade(widget, true, 500);
    else
        PaintNow(widget);
    // Started after the fade, so the display time does not include it. With a display time of zero
    // no timer runs, and the splash stays until a click or a caller hides it.
    if (m_nDisplayTime)
        win::SetTimer(m_hWnd, 1, m_nDisplayTime, nullptr);
}

win::LRESULT CSplashScreenEx::OnTimer(win::WPARAM id, win::LPARAM) {
    // The timer is stopped first because Hide ends this object's life, after which m_hWnd can no
    // longer be read.
    win::KillTimer(m_hWnd, id);
    Hide();
    return 0;
}

// Ends the life of the object as well as the window: DestroyWindow leads to PostNcDestroy, which
// deletes it. Callers must not use their pointer afterwards.
void CSplashScreenEx::Hide() {
    if (QWidget* widget = GetWidget()) {
        // The visibility test spares a splash that was never shown the 200 millisecond wait.
        if ((m_dwStyle & CSS_FADEOUT) && widget->isVisible() && CanAnimate())
            Fade(widget, false, 200);
        widget->hide();
    }
    DestroyWindow();
}

// The object must therefore be created with new, never on the stack or as a member.
void CSplashScreenEx::PostNcDestroy() {
    delete this;
}
