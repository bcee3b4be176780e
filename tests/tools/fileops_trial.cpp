// The local file operations with their real questions and progress window,
// to try by hand (under Xvfb, for instance) before the views call them:
//   fileops-trial copy|move TARGET-FOLDER SOURCE...
//   fileops-trial trash|delete SOURCE...
//   fileops-trial clip-copy|clip-cut SOURCE...   (serves the clipboard 60 s)
//   fileops-trial paste TARGET-FOLDER
// A copy or move into the folder an item lies in makes a copy under a new
// name, as the drop menu's Copy Here does. Prints the job's result.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QTimer>

#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/fileopquestions.h"
#include "platform/base/messages.h"
#include "platform/ui/modalpresenter.h"

namespace {

class TrialWindow : public win::WindowTarget {
public:
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<TrialWindow> map{{WM_FILEOP_DONE, &TrialWindow::OnDone, FreeFileOpJob}};
        return &map;
    }
    win::LRESULT OnDone(win::WPARAM wParam, win::LPARAM lParam) {
        int result = 0;
        win::LRESULT r = jobs.OnFileOpDone(wParam, lParam, &result);
        std::printf("%s (%d: %s)\n", wParam ? "done" : "not done", result, result ? std::strerror(result) : "");
        return r;
    }
    CFileOpJobs jobs;
};

int Usage() {
    std::fprintf(stderr, "usage: fileops-trial copy|move TARGET SOURCE... | trash|delete SOURCE... |"
                         " clip-copy|clip-cut SOURCE... | paste TARGET\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3)
        return Usage();
    win::InstallWidgetModalPresenter();
    InstallFileOperationQuestions();
    TrialWindow window;
    win::HWND hwnd = win::CreateMessageWindow(&window);
    const std::string verb = argv[1];
    std::vector<std::string> rest(argv + 2, argv + argc);

    if (verb == "clip-copy" || verb == "clip-cut") {
        CopyFilesToClipboard(rest, verb == "clip-cut" ? win::TRUE : win::FALSE);
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &app, [] {
            if (!QGuiApplication::clipboard()->ownsClipboard())
                QApplication::quit();
        });
        QTimer::singleShot(60000, &app, [] { QApplication::quit(); });
        return QApplication::exec();
    }
    bool started = false;
    if (verb == "copy" || verb == "move") {
        const std::string target = rest.front();
        rest.erase(rest.begin());
        const win::UINT operation = verb == "copy" ? win::FO_COPY : win::FO_MOVE;
        started = window.jobs.StartJob(hwnd, kFileOpCopyMove, rest, target, operation);
    } else if (verb == "trash" || verb == "delete") {
        // The job asks its own question here, as a drop onto the trash does.
        started = window.jobs.StartJob(hwnd, kFileOpPlain, rest, std::string(), win::FO_DELETE, 0,
                                       verb == "delete" ? win::FOF_ALLOWUNDO : 0);
    } else if (verb == "paste") {
        started = PasteFilesFromClipboard(window.jobs, hwnd, rest.front());
    } else {
        return Usage();
    }
    if (!started) {
        std::fprintf(stderr, "nothing started\n");
        return 1;
    }
    window.jobs.WaitForFileOperations();
    win::DestroyWindow(hwnd);
    return window.jobs.LastSucceeded() ? 0 : 1;
}
