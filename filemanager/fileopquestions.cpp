// File-operation questions on the user-interface thread: a message window
// there receives each question of a worker (sent, so the worker waits for
// the answer) and the progress of its operation.
#include "filemanager/fileopquestions.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "filemanager/ovrconfirmdlg.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/winapp.h"

namespace {

// Carries the questions and progress of file operations from their worker threads to the
// user-interface thread. The GuiQuestions methods pack their arguments into a Question for Ask,
// which sends it to the QuestionHost's message window, or calls the host directly when already on
// its thread. Answer then shows the dialog, message box or progress window, and its return value
// travels back as the result of the send, so the worker stands still until then.
// InstallFileOperationQuestions has to come first, on the thread that is to show the windows.
constexpr win::UINT WM_FILEOP_QUESTION = 0x0400 + 0x1F3; // WM_USER based, private to this window

struct Question {
    enum Kind { Overwrite, Delete, Failure, Progress, Finished } kind = Finished;
    win::HWND owner = nullptr;
    win::DWORD thread = 0; // the operation's thread, which names its progress
    std::string text;
    std::size_t count = 0;
    win::BOOL toTrash = win::FALSE;
    win::UINT operation = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The progress of one operation: shown once it has lasted a second.
class ProgressWindow : public QWidget {
public:
    explicit ProgressWindow(win::UINT operation) : QWidget(nullptr, Qt::Dialog) {
        setWindowTitle(operation == win::FO_MOVE     ? QStringLiteral("Moving...")
                       : operation == win::FO_DELETE ? QStringLiteral("Deleting...")
                                                     : QStringLiteral("Copying..."));
        auto* layout = new QVBoxLayout(this);
        m_item = new QLabel(this);
        m_item->setMinimumWidth(360);
        // A file name may look like markup; as plain text the label shows it unchanged.
        m_item->setTextFormat(Qt::PlainText);
        m_bar = new QProgressBar(this);
        m_bar->setRange(0, 1000);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        // The click only sets a flag: the next Update returns false, which reaches the operation
        // as FALSE from Progress.
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { m_bCancelled = true; });
        layout->addWidget(m_item);
        layout->addWidget(m_bar);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        m_started = std::chrono::steady_clock::now();
    }

    bool Update(const Question& q) {
        // The clock starts with the operation's first report, which creates the window, and is
        // looked at only when a report comes, so an operation that ends within a second never
        // shows one.
        if (!isVisible() && std::chrono::steady_clock::now() - m_started > std::chrono::seconds(1))
            show();
        if (isVisible()) {
            m_item->setText(m_item->fontMetrics().elidedText(QString::fromStdString(q.text), Qt::ElideMiddle,
                                                             m_item->width()));
            // The bar counts in thousandths: 300 done of 1200 gives 250. Capping done at total
            // keeps the value at 1000 or less, and a total of 0 gives 0 instead of a division by
            // zero.
            m_bar->setValue(q.total ? int(std::min(q.done, q.total) * 1000 / q.total) : 0);
        }
        return !m_bCancelled;
    }
    void closeEvent(QCloseEvent*) override { m_bCancelled = true; }

private:
    QLabel* m_item;
    QProgressBar* m_bar;
    bool m_bCancelled = false;
    std::chrono::steady_clock::time_point m_started;
};

std::string DeleteText(const Question& q) {
    if (q.count > 1)
        return q.toTrash ? "Are you sure you want to send these " + std::to_string(q.count) +
                               " items to the Recycle Bin?"
                         : "Are you sure you want to delete these " + std::to_string(q.count) + " items?";
    return q.toTrash ? "Are you sure you want to send '" + q.text + "' to the Recycle Bin?"
                     : "Are you sure you want to delete '" + q.text + "'?";
}

const char* AppTitle() {
    win::CWinApp* app = win::AfxGetApp();
    return app && !app->m_pszAppName.empty() ? app->m_pszAppName.c_str() : "Harborline";
}

class QuestionHost : public win::WindowTarget {
public:
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<QuestionHost> map{
            {WM_FILEOP_QUESTION, &QuestionHost::OnQuestion, &QuestionHost::FreeQuestion},
        };
        return &map;
    }
    // The map's freer for the message: it deletes a Question that OnQuestion never came to own.
    static void FreeQuestion(win::WPARAM, win::LPARAM lParam) { delete reinterpret_cast<Question*>(lParam); }

    win::LRESULT OnQuestion(win::WPARAM, win::LPARAM lParam) {
        std::unique_ptr<Question> q(reinterpret_cast<Question*>(lParam));
        return q ? Answer(*q) : 0;
    }

    // What the returned number means depends on the kind: the dialog's own code for an overwrite,
    // 1 or 0 for yes or no to a delete, and 0 for a cancelled progress.
    win::LRESULT Answer(const Question& q) {
        switch (q.kind) {
        case Question::Overwrite: {
            COvrConfirmDlg dialog(q.text, q.owner);
            return dialog.DoModal();
        }
        case Question::Delete:
            return win::MessageBox(q.owner, DeleteText(q).c_str(), "Confirm File Delete",
                                   win::MB_YESNO | win::MB_ICONWARNING) == win::IDYES;
        case Question::Failure:
            win::MessageBox(q.owner, q.text.c_str(), AppTitle(), win::MB_OK | win::MB_ICONSTOP);
            return 1;
        case Question::Progress: {
            // An operation is known by its thread id. The first report makes an empty slot here
            // and fills it; later ones find the same window and its cancel flag.
            auto& window = m_progress[q.thread];
            if (!window)
                window = std::make_unique<ProgressWindow>(q.operation);
            return window->Update(q) ? 1 : 0;
        }
        case Question::Finished:
            // The system uses thread ids again, so without this a later operation could be given
            // the old window, perhaps already cancelled.
            m_progress.erase(q.thread);
            return 1;
        }
        return 0;
    }

private:
    std::map<win::DWORD, std::unique_ptr<ProgressWindow>> m_progress;
};

QuestionHost* g_host = nullptr;

class GuiQuestions final : public win::FileOperationQuestions {
public:
    int AskOverwrite(win::HWND owner, const std::string& target) override {
        Question q;
        q.kind = Question::Overwrite;
        q.owner = owner;
        q.text = target;
        return int(Ask(q));
    }
    // Without a host Ask returns 0, which counts as a no here, while Progress answers TRUE in that
    // case.
    win::BOOL AskDelete(win::HWND owner, const std::string& path, std::size_t count, win::BOOL toTrash) override {
        Question q;
        q.kind = Question::Delete;
        q.owner = owner;
        q.text = path;
        q.count = count;
        q.toTrash = toTrash;
        return Ask(q) ? win::TRUE : win::FALSE;
    }
    void ReportFailure(win::HWND owner, const std::string& text) override {
        Question q;
        q.kind = Question::Failure;
        q.owner = owner;
        q.text = text;
        Ask(q);
    }
    win::BOOL Progress(win::HWND owner, win::UINT operation, std::uint64_t done, std::uint64_t total,
                       const std::string& item) override {
        Question q;
        q.kind = Question::Progress;
        q.owner = owner;
        q.text = item;
        q.operation = operation;
        q.done = done;
        q.total = total;
        // A window that is gone (the program is closing) cancels nothing.
        return g_host && win::IsWindow(g_host->GetSafeHwnd()) ? (Ask(q) ? win::TRUE : win::FALSE) : win::TRUE;
    }
    void Finished(win::HWND owner) override {
        Question q;
        q.kind = Question::Finished;
        q.owner = owner;
        Ask(q);
    }

private:
    static win::LRESULT Ask(Question q) {
        if (!g_host)
            return 0;
        // Stamped here, on the calling thread, since the host's thread would only find its own id.
        q.thread = win::GetCurrentThreadId();
        const win::HWND host = g_host->GetSafeHwnd();
        if (win::GetWindowThreadProcessId(host, nullptr) == q.thread)
            return g_host->Answer(q);
        // The heap copy is taken over and deleted by OnQuestion; SendMessage returns only once the
        // answer is there.
        return win::SendMessage(host, WM_FILEOP_QUESTION, 0, reinterpret_cast<win::LPARAM>(new Question(q)));
    }
};

GuiQuestions g_questions;

} // namespace

// The message window belongs to the thread that creates it and its messages are handled there, so
// the first call decides where the questions appear. A further call keeps the host and only sets
// the questions again.
void InstallFileOperationQuestions() {
    if (!g_host) {
        g_host = new QuestionHost; // lives as long as the process
        win::CreateMessageWindow(g_host);
    }
    win::SetFileOperationQuestions(&g_questions);
}

// The host and its window stay, so a later install finds and uses them again.
void RemoveFileOperationQuestions() {
    win::SetFileOperationQuestions(nullptr);
}
