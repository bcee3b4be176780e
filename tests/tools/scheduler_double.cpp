// hrblsche-double: a stand-in for the scheduler program, answering over the
// same transport. It opens the window of the mode it is started in
// ("HRBLScheduler" without arguments, "HRBLScheduler2" with /c,
// "HRBLSchedulerS2" with /d, "HRBLSchedulerS" with -v), answers WM_COPYDATA
// as the scheduler does (check: 1 when a schedule of that creator and
// description exists), and ends on "/Close" (set mode) or "/Quit".
//
// Its folder, $HRBL_TEST_SCHEDULER_STATE, keeps the schedules between
// instances ("schedules": one "U|S<TAB>creator<TAB>description" line each)
// and a log of everything ("received.log", one line per event):
//   <pid> start <class> show=<show command>
//   <pid> text <class> <text>
//   <pid> record <class> <size> <hex bytes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/base/process.h"
#include "platform/ui/endpoint.h"
#include "platform/ui/ui.h"
#include "platform/ui/wnd.h"
#include "shared/schedulecopydata.h"

namespace {

std::string g_folder;
std::string g_class;
bool g_setMode = false;
bool g_done = false;

void Log(const std::string& line) {
    std::ofstream out(g_folder + "/received.log", std::ios::app);
    out << ::getpid() << ' ' << line << '\n';
}

using Key = std::tuple<char, std::string, std::string>;

std::set<Key> LoadSchedules() {
    std::set<Key> s;
    std::ifstream in(g_folder + "/schedules");
    std::string line;
    while (std::getline(in, line)) {
        std::size_t a = line.find('\t');
        std::size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (a == 1 && b != std::string::npos)
            s.insert({line[0], line.substr(2, b - 2), line.substr(b + 1)});
    }
    return s;
}

void SaveSchedules(const std::set<Key>& s) {
    std::ofstream out(g_folder + "/schedules", std::ios::trunc);
    for (const auto& [kind, creator, description] : s)
        out << kind << '\t' << creator << '\t' << description << '\n';
}

class SchedulerWindow : public win::CWnd {
public:
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        if (message != win::WM_COPYDATA)
            return win::CWnd::WindowProc(message, wParam, lParam);
        auto* record = reinterpret_cast<win::COPYDATASTRUCT*>(lParam);
        if (!record || !record->lpData)
            return 0;
        const char* data = static_cast<const char*>(record->lpData);
        if (record->cbData > 0 && data[0] == '/') {
            std::string text(data, strnlen(data, record->cbData));
            Log("text " + g_class + " " + text);
            if (text == "/Quit" || (text == "/Close" && g_setMode))
                g_done = true;
            return 1;
        }
        std::ostringstream hex;
        for (win::DWORD i = 0; i < record->cbData; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(data[i]));
            hex << b;
        }
        Log("record " + g_class + " " + std::to_string(record->cbData) + " " + hex.str());
        ScheduleCopyData r;
        if (!DecodeScheduleCopyData(data, record->cbData, r))
            return 0;
        char kind = g_class.find("SchedulerS") != std::string::npos ? 'S' : 'U';
        std::set<Key> s = LoadSchedules();
        Key key{kind, r.Creator, r.Description};
        win::LRESULT answer = 0;
        switch (r.Command) {
        case SCHEDULE_CMD_ADD:
        case SCHEDULE_CMD_EDIT: s.insert(key); answer = 1; break;
        case SCHEDULE_CMD_DELETE: answer = s.erase(key) ? 1 : 0; break;
        case SCHEDULE_CMD_CHECK: answer = s.count(key) ? 1 : 0; break;
        default: break;
        }
        SaveSchedules(s);
        return answer;
    }
};

} // namespace

int main(int argc, char** argv) {
    const char* folder = std::getenv("HRBL_TEST_SCHEDULER_STATE");
    if (!folder || !*folder)
        return 2;
    g_folder = folder;
    g_class = "HRBLScheduler";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "/c") {
            g_class = "HRBLScheduler2";
            g_setMode = true;
        } else if (a == "/d") {
            g_class = "HRBLSchedulerS2";
            g_setMode = true;
        } else if (a == "-v") {
            g_class = "HRBLSchedulerS";
        } else if (a == "/a" || a == "/b") {
            g_class = a == "/a" ? "HRBLSchedulerEdit" : "HRBLSchedulerSEdit";
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    win::InitGuiThread(qtArgc, argv);
    Log("start " + g_class + " show=" + std::to_string(win::StartShowCommand()) + " args=" + std::to_string(argc - 1));
    SchedulerWindow window;
    if (!window.Attach(new QWidget, win::WindowKind::TopLevel, g_class.c_str()))
        return 2;
    if (win::StartShowCommand() != win::SW_HIDE)
        window.ShowWindow(win::SW_SHOW);
    QElapsedTimer timer;
    timer.start();
    while (!g_done) {
        if (timer.elapsed() > 120000)
            return 3; // nobody closed it
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
    }
    return 0;
}
