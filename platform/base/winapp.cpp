// The application object's life: one per process, reachable through
// AfxGetApp. Run follows the class library's order: InitInstance, the
// message loop while there is work, ExitInstance (also after a failed
// InitInstance).
#include "platform/base/winapp.h"
#include "platform/base/threadqueue.h"

#include <atomic>

namespace win {
namespace {
std::atomic<CWinApp*> g_theApp{nullptr};
}

CWinApp::CWinApp(const char* appName) {
    m_bAutoDelete = FALSE; // a program object, not a thread that deletes itself
    if (appName)
        m_pszAppName = appName;
    g_theApp.store(this);
}

CWinApp::~CWinApp() {
    CWinApp* self = this;
    g_theApp.compare_exchange_strong(self, nullptr);
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return m_nExitCode;
}

BOOL CWinApp::OnIdle(LONG) {
    return FALSE;
}

int CWinApp::Run() {
    AttachToCurrentThread();
    // A quit posted while InitInstance serves Qt's events (a window closed
    // as soon as it shows) is for the loop that follows.
    detail::ThreadQueue::LoopMark mark;
    if (!InitInstance())
        return ExitInstance();
    return CWinThread::Run();
}

std::string CWinApp::GetCommandLine() const {
    std::string line;
    for (std::size_t i = 0; i < m_argv.size(); ++i) {
        if (i)
            line += ' ';
        const std::string& arg = m_argv[i];
        if (arg.find(' ') != std::string::npos || arg.empty())
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

CWinApp* AfxGetApp() {
    return g_theApp.load();
}

} // namespace win
