// Start: the splash (interactive, when "Options"/"Show Splash Screen" is
// on), the main frame as the program's main window, then either the quiet
// start (the job) or WM_FIRST_SHOW with the show command the program was
// started with and the links to other programs; then the splash goes.
#include "core/mainstart.h"

#include "core/aboutdlg.h"
#include "core/app.h"
#include "core/instancelinks.h"
#include "core/jobmail.h"
#include "core/mainframe.h"
#include "filemanager/services.h"
#include "ftpclient/enginequestiondialogs.h"
#include "platform/ui/docview.h"
#include "core/options.h"
#include "shared/viewercontext.h"

namespace {

void RemoveSplash() {
    if (g_pSplash) {
        g_pSplash->Hide(); // deletes itself
        g_pSplash = nullptr;
    }
}

} // namespace

win::BOOL StartMainWindow(CBriskBApp& app) {
    // 19-20.
    if (g_optShowSplashScreen && !g_bQuietMode) {
        auto* splash = new CSplashScreenEx;
        unsigned style = g_nWindowsVersion >= 5 ? 15 : 11;
        if (splash->Create(nullptr, nullptr, 0, style)) {
            g_pSplash = splash;
            splash->SetBitmap(112, -1, -1, -1);
            splash->Show();
        } else {
            delete splash;
        }
    }
    // 21.
    if (!g_bQuietMode) {
        InitSystemImageLists();
        app.CreateDocumentTemplates();
    }
    // 22-23.
    auto* frame = new CMainFrame;
    if (!frame->LoadFrame()) {
        delete frame;
        RemoveSplash();
        app.m_strStopReason = "the main window could not be made";
        return win::FALSE;
    }
    frame->SetProgramMainWindow(true);
    win::CMultiDocTemplate::SetMDIFrame(frame);
    SetMainFrameTitle(std::string());
    if (g_pViewerContext)
        g_pViewerContext->OwnerWindow = frame->m_hWnd;
    // 25: the quiet start, or the interactive start.
    if (g_bQuietMode) {
        app.QuietStart();
    } else {
        win::SendMessage(frame->m_hWnd, WM_FIRST_SHOW, static_cast<win::WPARAM>(app.m_nCmdShow), 0);
        StartInstanceLinks(*frame);
    }
    // 26.
    RemoveSplash();
    return win::TRUE;
}

void InstallMainWindowStart() {
    SetMainWindowStart(&StartMainWindow);
    // The engine's questions are shown with the program's dialogs.
    InstallEngineQuestionDialogs();
    InstallInstanceLinks();
    TheMainFrameLinks().sendJobMail = [](bool success) { success ? SendJobSuccessMail() : SendJobFailureMail(); };
}
