// The "Default Options" sheet (see optionssheet.h).
#include "core/optionssheet.h"

#include "core/appservices.h"
#include "core/connectionpages.h"
#include "core/generalpages.h"
#include "core/options.h"
#include "core/textutil.h"
#include "core/transferpages.h"
#include "core/viewpages.h"
#include "editors/services.h"

// Builds the pages as locals, runs the sheet modally over the frame and hands back DoModal's
// result unchanged.
int RunDefaultOptionsSheet(win::HWND frame) {
    // The lambda captures nothing, so it holds no reference to this call's locals and can outlive
    // it.
    win::SetContextHelpHandler([](win::DWORD contextId) { ShowHelpContext(contextId); });
    // Every page reads the options now, before the sheet opens.
    CShowOptions general;
    CScheduleConnectionPage connection;
    CKeepAlivePage keepAlive;
    CPasswordPage password;
    CScheduleFilterPage filters(0);
    CTransferPage transfer;
    CViewWindowOptions viewWindows;
    CViewOptions preview;
    CInternetOption interface;
    COverwritePage overwrite;
    CScheduleNotification notification;
    CScheduleFailNotification failNotification;
    COptionsSpeedLimitPage speed;
    COptionsCompressionPage compression;
    CTransPage transmission;
    CLogPage log;
    CProxyPage proxy;
    CSocksPage socks;
    CSoundPage sound;
    CRTFOptionPage rtf;

    // Declared after the pages it takes by pointer, so it is destroyed before them.
    win::CTreePropSheet sheet(LoadTextString(47903), frame, win::PSH_NOAPPLYNOW);
    // The element type is spelled out because the addresses have different types and could not be
    // deduced from the braces.
    for (win::CPropertyPage* page : std::initializer_list<win::CPropertyPage*>{
             &general, &connection, &keepAlive, &password, &filters, &transfer, &viewWindows, &preview, &interface,
             &overwrite, &notification, &failNotification, &speed, &compression, &transmission, &log, &proxy, &socks,
             &sound})
        sheet.AddPage(page);
    // "General::HTML and Syntax Editor" belongs to the text editor.
    Editors().AddEditorOptionsPage(sheet.GetSafeHwnd());
    // Kept out of the loop so that it follows the text editor's page.
    sheet.AddPage(&rtf);

    const int result = sheet.DoModal();
    // Runs whatever DoModal returned, so a cancelled sheet also rewrites the profile from the
    // current variables.
    SaveSettings();
    return result;
}
