// ProgressWindow and the window host that makes and drives the windows.
#include "ftpengine/ui/progresswindow.h"

#include <algorithm>
#include <map>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <QFontMetrics>
#include <QWindow>

#include "ftpengine/enginehost.h"
#include "platform/base/modal.h"
#include "platform/ui/wnd.h"

namespace {

// The length is passed along, so a zero byte inside the text does not cut it short.
QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Receives WM_PROGRESS_VIEW on the user-interface thread.
class ProgressWindowHost : public win::WindowTarget {
public:
    const win::MessageMap* GetMessageMap() const override {
        // The table is static: it is built at the first call and the returned pointer stays valid.
        static const win::MessageMapOf<ProgressWindowHost> map{
            {WM_PROGRESS_VIEW, &ProgressWindowHost::OnView, &ProgressWindowHost::FreeOp},
        };
        return &map;
    }

    static void FreeOp(win::WPARAM, win::LPARAM lParam) { delete reinterpret_cast<ProgressViewOp*>(lParam); }

    // wParam is the handle of the dialog the window stands for, and the key in m_windows. The
    // answer is 1 when the operation found its window or was a Create, otherwise 0.
    win::LRESULT OnView(win::WPARAM wParam, win::LPARAM lParam) {
        // Ownership is taken before anything else, so the operation is freed on whichever path
        // returns.
        std::unique_ptr<ProgressViewOp> op(reinterpret_cast<ProgressViewOp*>(lParam));
        auto dialog = reinterpret_cast<win::HWND>(wParam);
        if (!op)
            return 0;
        auto it = m_windows.find(dialog);
        if (op->kind == ProgressViewOp::Create) {
            // A second Create for the same handle keeps the window that is there and still answers
            // 1.
            if (it == m_windows.end())
                m_windows.emplace(dialog, new ProgressWindow(dialog, *op));
            return 1;
        }
        if (it == m_windows.end())
            return 0;
        if (op->kind == ProgressViewOp::Destroy) {
            ProgressWindow* window = it->second;
            // Once erased, the window is out of reach of Find, and later operations for this
            // handle answer 0.
            m_windows.erase(it);
            window->hide();
            // While the question is open, closeEvent is still running below this call and will
            // write m_bAsking when it resumes. Deleting the window now would pull the object from
            // under it.
            if (window->IsAsking())
                window->deleteLater(); // after its close question returns
            else
                delete window;
            return 1;
        }
        it->second->Apply(*op);
        return 1;
    }

    ProgressWindow* Find(win::HWND dialog) const {
        auto it = m_windows.find(dialog);
        return it == m_windows.end() ? nullptr : it->second;
    }

private:
    // The windows are owned here through plain pointers and freed by a Destroy operation; what
    // Find returns is good until then.
    std::map<win::HWND, ProgressWindow*> m_windows;
};

ProgressWindowHost* g_host = nullptr;

void SetBar(QProgressBar* bar, int low, int high) {
    bar->setRange(low, high);
}

// Room beside a title for the frame's buttons and margins.
constexpr int kTitleFrameRoom = 160;
constexpr int kLeastWidth = 360;

} // namespace

// The controls start from the state in create.start, so the window is right when first shown,
// without waiting for further operations.
ProgressWindow::ProgressWindow(win::HWND dialog, const ProgressViewOp& create)
    : QDialog(nullptr), m_hDialog(dialog), m_flags(create.flags) {
    setModal(false);
    const ProgressControls& c = create.start;
    setWindowTitle(Text(c.caption));

    m_status = new QLabel(Text(c.status), this);
    m_totalPercent = new QLabel(Text(c.totalPercent), this);
    m_filePercent = new QLabel(Text(c.filePercent), this);
    m_totalBar = new QProgressBar(this);
    m_fileBar = new QProgressBar(this);
    // The percentages have their own labels beside the bars.
    for (QProgressBar* bar : {m_totalBar, m_fileBar})
        bar->setTextVisible(false);
    // The range must come before the value, because QProgressBar ignores a value outside its
    // range. A new bar runs from 0 to 100, so a position of 400 out of 1000 would be lost if set
    // first.
    SetBar(m_totalBar, c.totalMin, c.totalMax);
    m_totalBar->setValue(c.totalPos);
    SetBar(m_fileBar, c.fileMin, c.fileMax);
    m_fileBar->setValue(c.filePos);
    m_stop = new QPushButton(QStringLiteral("Pause"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_stop->setEnabled(c.stopEnabled);
    m_cancel->setEnabled(c.cancelEnabled);
    m_cancel->setToolTip(QStringLiteral("Press to abort the current operation."));
    m_totalBar->setToolTip(QStringLiteral("This shows the total progress."));
    m_fileBar->setToolTip(QStringLiteral("This shows the current file's progress."));

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_status, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("File:"), this), 1, 0);
    grid->addWidget(m_fileBar, 1, 1);
    grid->addWidget(m_filePercent, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Total:"), this), 2, 0);
    grid->addWidget(m_totalBar, 2, 1);
    grid->addWidget(m_totalPercent, 2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_stop);
    buttons->addWidget(m_cancel);
    grid->addLayout(buttons, 3, 0, 1, 3);

    connect(m_stop, &QPushButton::clicked, this, [this] { Command(kIdProgressStop); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { Command(kIdProgressCancel); });
    FitTitle();
    // Kept above the main window, as its own window: a click there must not
    // bury it. The main window is not its parent, so either may go first.
    if (win::CWnd* main = win::CWnd::FromHandle(GetEngineHost().MainWindow()); main && main->GetWidget()) {
        // This call makes the native window; until then windowHandle() is null and no transient
        // parent could be set.
        winId();
        if (QWindow* owner = main->GetWidget()->window()->windowHandle(); owner && windowHandle())
            windowHandle()->setTransientParent(owner);
    }
    // Showing comes last, so that the width and the transient parent are in place first.
    setVisible(c.visible);
}

// Wide enough for the whole title ("Starting to transfer files").
void ProgressWindow::FitTitle() {
    // A title 300 pixels wide asks for 460; one of 150 asks for 310 and gets the least width, 360.
    const int title = QFontMetrics(font()).horizontalAdvance(windowTitle()) + kTitleFrameRoom;
    setMinimumWidth(std::max(kLeastWidth, title));
}

ProgressWindow::~ProgressWindow() = default;

QWidget* ProgressWindow::Control(int id) const {
    switch (id) {
    case kIdProgressStatus:
        return m_status;
    case kIdTotalPercent:
        return m_totalPercent;
    case kIdFilePercent:
        return m_filePercent;
    case kIdTotalBar:
        return m_totalBar;
    case kIdFileBar:
        return m_fileBar;
    case kIdProgressStop:
        return m_stop;
    case kIdProgressCancel:
        return m_cancel;
    default:
        return nullptr;
    }
}

// An operation whose id is unknown, or names the wrong kind of control, does nothing: Control
// gives null or the cast does. SetText for a bar is ignored, for example.
void ProgressWindow::Apply(const ProgressViewOp& op) {
    switch (op.kind) {
    case ProgressViewOp::SetText:
        if (auto* label = qobject_cast<QLabel*>(Control(op.id)))
            label->setText(Text(op.text));
        break;
    case ProgressViewOp::SetRange:
        if (auto* bar = qobject_cast<QProgressBar*>(Control(op.id)))
            SetBar(bar, op.a, op.b);
        break;
    case ProgressViewOp::SetPos:
        // A position outside the present range is ignored by Qt, so a new range has to arrive
        // before positions that need it.
        if (auto* bar = qobject_cast<QProgressBar*>(Control(op.id)))
            bar->setValue(op.a);
        break;
    case ProgressViewOp::Enable:
        if (QWidget* control = Control(op.id))
            control->setEnabled(op.a != 0);
        break;
    case ProgressViewOp::SetCaption:
        setWindowTitle(Text(op.text));
        FitTitle();
        break;
    case ProgressViewOp::Show:
        setVisible(op.a != 0);
        break;
    // The host deals with these two itself and does not pass them on.
    case ProgressViewOp::Create:
    case ProgressViewOp::Destroy:
        break;
    }
}

// Posted, not sent, so a click does not wait for the dialog to act on it.
void ProgressWindow::Command(int id) {
    win::PostMessage(m_hDialog, kWmCommand, static_cast<win::WPARAM>(id), 0);
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // The event is refused whatever the answer: the window stays until a Show operation hides it
    // or Destroy removes it.
    event->ignore();
    // A cancelled or finished operation has nothing left to cancel, so no question is asked.
    if (m_flags && (m_flags->cancelled.load() || m_flags->finished.load()))
        return;
    // The message box handles events while it is open, so a Destroy can arrive before it returns.
    // This flag tells the host to put off the deletion.
    m_bAsking = true;
    int answer = win::AfxMessageBox(
        "Closing this window will cancel the operation.\n\nAre you sure you want to cancel?", win::MB_YESNO);
    m_bAsking = false;
    if (answer == win::IDYES)
        Command(kIdProgressCancel);
}

// QDialog calls this for Esc. The base version would hide the window; this one asks for the
// cancel, without a question, and leaves the window up.
void ProgressWindow::reject() {
    Command(kIdProgressCancel);
}

void InstallProgressWindows() {
    // Further calls change nothing, so one host serves the whole process.
    if (g_host)
        return;
    g_host = new ProgressWindowHost; // lives as long as the process
    SetProgressWindowHost(win::CreateMessageWindow(g_host));
}

ProgressWindow* FindProgressWindow(win::HWND dialog) {
    return g_host ? g_host->Find(dialog) : nullptr;
}
