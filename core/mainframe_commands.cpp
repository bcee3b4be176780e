// The main window's commands: the menus and accelerators, the routing
// tables, the focused-view routing, the frame's own commands with their
// update handlers, the Edit-menu swap and the status pane while a menu is
// open.
#include "core/mainframe_commands.h"

#include <algorithm>
#include <cstring>

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "archives/services.h"
#include "core/aboutdlg.h"
#include "core/app.h"
#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/docdispatch.h"
#include "core/docframes.h"
#include "core/fileclass.h"
#include "core/schedulerlink.h"
#include "core/optionssheet.h"
#include "core/appservices.h"
#include "core/fileutil.h"
#include "core/localpath.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "platform/base/folders.h"
#include "editors/services.h"
#include "filemanager/services.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/memory.h"
#include "platform/base/registry.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "platform/base/winapp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/sizingcontrolbar.h"
#include "shared/viewercontext.h"
#include "viewers/services.h"

// Turns command ids from menus, accelerators and toolbars into calls on the part of the program
// that should act. OnCommand offers an id to the focused tree or list, then to the fixed id
// tables, the frame's own switch, and last the active document window and its view; the first
// taker ends the search. OnUpdateCommand walks nearly the same path to set enabled state, checks
// and texts, so a new id needs matching entries in both, and in HasCommandHandler's tables. The
// menu callbacks share state with these: OnInitMenu swaps the Edit menu, OnInitMenuPopup widens
// status pane 0, and OnMenuSelect puts the pane back when the menu closes.
int g_bPasswordAsked = 0;
// The kind of Edit menu last put in the menu bar: 0 text editor or HTML preview, 1 rich text, 2
// hex, 3 image, and -1 before the first swap. OnInitMenu writes it after a replacement that
// succeeded.
int g_nEditMenuKind = -1;
// Set by command 41063 just before it moves on, and read by 41062 to go back. It is kept as a
// window handle because the document window may be closed in between; users must look it up again
// before touching the window.
win::HWND g_pMdiRemembered = nullptr;

// The table is built on the first call and handed out by reference, so a caller can replace an
// entry and OnCommand picks up the change. A null entry is skipped, except startUsingScheduler,
// where null selects the frame's own handler.
MainFrameCommandLinks& TheCommandLinks() {
    static MainFrameCommandLinks links{
        [](int system) { ShowScheduler(system != 0); },
        nullptr, // the frame's own OnStartUsingScheduler
        [](win::HWND parent) { RunDefaultOptionsSheet(parent); },
        [](bool refresh) { TheApp().NotifyPrinterChanged(refresh ? win::TRUE : win::FALSE); },
    };
    return links;
}

namespace {

using win::UINT;

// Where a text has a line break, the part before it is the status bar prompt and the rest is the
// tip. Entry 65456 is also a search key: OnInitMenu finds the Edit popup by this text, so it must
// stay equal to the title in MainMenuResource.
const win::StringEntry kCommandStrings[] = {
    {65456, "&Edit"},
    {47903, "Default Options"},
    {49983, "Do you want to use current password protecting this account file?"},
    {585, "FTP Site Profiles (*.OSI)|*.osi|All files (*.*)|*.*|"},
    {575, "Get List"},
    {49881, "Please disconnect all accounts first and make sure there are no transfers to any of sites either online "
            "or in the background."},
    {65232, "There are items waiting for transfer.  Do you want to transfer them before loading new profile?"},
    {49882, "Do you want to load the new account profile now?  It will remove all accounts, queue items,  and "
            "scheduled tasks."},
    {48176, "&Start Using Scheduler"},
    {48177, "&Stop Using Scheduler"},
    {32775, "Split window &Vertically\tCtrl+0"},
    {32776, "Split window &Horizontally\tCtrl+0"},
    // The image editor's commands: prompt, then tip.
    {43639, "Clicks to use the Select Area tool.\nSelect Area Tool"},
    {43642, "Clicks to use the Pick a Color tool.\nPick a Color Tool"},
    {43643, "Clicks to select the Zoom In tool.\nZoom In Tool"},
    {43619, "Copies the selection and put it on the Clipboard.\nCopy"},
    {42804, "Zooms in.\nZoom in"},
    {42885, "Zooms out.\nZoom out"},
    {42808, "Zoom in x5 (Increase the apparent size by 5) .\nZoom in x5"},
    {33002, "Flips image or the selected area from top to bottom.\nFlip Image"},
    {33001, "Mirrors image or the selected area from left to right.\nMirror Image"},
    {43677, "Rotates image or the selected area 90 degree clockwise.\nRotate Image 90 CW"},
    {41355, "Reloads the list or files.\nReload"},
    {43821, "Sends document or image.\nSend"},
};

// Commands handed on unchanged (receiver's handler and update handler).
constexpr UINT kToFtpTree[] = {43886, 43105, 43927, 43851, 43857, 43879, 43871,
                               43591, 43120, 43705, 43819, 30001, 43862};
// Sent to the queue bar whatever has the focus, unless a focused tree or list took the id first.
// An id belongs in one forwarding table at most, because OnCommand stops at the first table that
// holds it.
constexpr UINT kToQueueBar[] = {43884, 43863, 43890, 43111, 43887, 43888, 43885, 43889, 43891,
                                43928, 43868, 43869, 43656, 43867, 43904, 43905, 43909, 43931};
constexpr UINT kToFolderTree[] = {43524, 41778, 43543, 43544};
// The local list's own, in the menu bar: its handlers while it has the
// focus (above), grayed otherwise.
constexpr UINT kLocalListOnly[] = {43597, 43598, 41074};
// Their always-enabled members.
constexpr UINT kAlwaysEnabled[] = {43886, 43928, 43869, 43909, 43931, 41778, 43543, 43544};
// Routed by the focus: the remote list with a selection, else the FTP tree.
struct RemoteOrTree {
    // The command as the menus send it, and as the FTP tree receives it.
    UINT id;
    // The command the remote list is given in its place; for four of the pairs it is the same
    // number.
    UINT remoteId;
};
// With the remote list focused and a file selected, 43107 reaches OnRemoteListCommand as 43691; in
// other cases 43107 goes unchanged to OnFtpTreeCommand. OnUpdateCommand makes the same choice, so
// the item's state comes from the part that would run it.
constexpr RemoteOrTree kRemoteOrTree[] = {{43107, 43691}, {43112, 43108}, {43650, 43650},
                                          {43674, 43674}, {43106, 43106}, {43109, 43109}};
// Routed by the focused view.
constexpr UINT ID_EDIT_SELECT_ALL = 57642;
constexpr UINT ID_EDIT_COPY = 57634;
constexpr UINT ID_EDIT_CUT = 57635;
constexpr UINT ID_EDIT_PASTE = 57637;
constexpr UINT ID_PROPERTIES = 43617;
constexpr UINT ID_FILE_PRINT = 57607;
constexpr UINT ID_FILE_PRINT_PREVIEW = 57609;
// OnCommand and OnUpdateCommand keep these ids away from the file list's early turn, because
// RouteFocused has special answers for them, such as Properties opening the folder properties.
constexpr UINT kFocusRouted[] = {ID_EDIT_SELECT_ALL, ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_PROPERTIES,
                                 ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};
// The frame's own.
constexpr UINT kOwnCommands[] = {43104, 43896, 43662, 43859, 43860, 40998, 41073, 42865, 42752, 57602, 43394,
                                 43396, 41063, 41062, 43385, 43848, 10762, 43547, 41351, 41033, 43606, 43609,
                                 43608, 41031, 43881, 43882, 43883, 43855, 43892, 43936, 41049, 32792, 57670,
                                 41012, 57667, 57671, 57669, 41352, 43393, 43624, 10803, 10804, 10830, 41026,
                                 10782, 57665, 41027, 41028, 57664, kNewDocumentCommand};

template <std::size_t N>
bool In(const UINT (&list)[N], UINT id) {
    return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

// BuildMenus runs this before the menus exist, and the UiText calls in the profile commands rely
// on that. OnInitMenu and the update of 43936 register the table again just before they ask for
// its texts.
void RegisterStrings() {
    win::RegisterStringTable(CoreModule(), kCommandStrings);
}

// An entry with an id, a text and no children is a command; Separator and Popup below use id 0 and
// differ by whether they carry a text.
win::MenuItem Item(UINT id, const char* text) {
    return {id, text, {}};
}
win::MenuItem Separator() {
    return {0, "", {}};
}
// The list is taken by value and moved into the entry, so nested popups can be written inline in
// MainMenuResource without a further copy here.
win::MenuItem Popup(const char* text, std::vector<win::MenuItem> items) {
    return {0, text, std::move(items)};
}

// What kind of view a window is, as the routing tells them apart.
enum class ViewKind { None, Placeholder, RichText, TextEditor, Hex, Image, Preview, SpreadsheetPreview, ArchiveList };

// Each owner is asked in turn and the first to recognise the window decides. Null and unrecognised
// windows both give None, so callers need no separate null test before they switch on the result.
ViewKind KindOf(win::HWND view) {
    if (!view)
        return ViewKind::None;
    if (CPlaceholderView::FromHandle(view))
        return ViewKind::Placeholder;
    switch (Editors().GetEditorViewKind(view)) {
    case EditorViewKind::RichText: return ViewKind::RichText;
    case EditorViewKind::TextEditor: return ViewKind::TextEditor;
    default: break;
    }
    switch (Viewers().GetViewerViewKind(view)) {
    case ViewerViewKind::Hex: return ViewKind::Hex;
    case ViewerViewKind::Image: return ViewKind::Image;
    case ViewerViewKind::Preview: return ViewKind::Preview;
    case ViewerViewKind::SpreadsheetPreview: return ViewKind::SpreadsheetPreview;
    default: break;
    }
    if (Archives().IsArchiveListView(view))
        return ViewKind::ArchiveList;
    return ViewKind::None;
}

// Hex counts as an editor here although the viewers own it; callers must therefore go through
// EditingViewCommand or UpdateEditingViewCommand, which pick the right service.
bool IsEditorKind(ViewKind kind) {
    return kind == ViewKind::RichText || kind == ViewKind::TextEditor || kind == ViewKind::Hex;
}

// The editing views' commands: the hex view is the viewers', the others the editors'.
win::BOOL EditingViewCommand(win::HWND view, ViewKind kind, UINT id) {
    return kind == ViewKind::Hex ? Viewers().OnViewerCommand(view, id) : Editors().OnEditorCommand(view, id);
}
// The result tells whether the view knows the id, while the state comes back in enabled.
// UpdateFocused ignores the result and relies on enabled having started as FALSE.
win::BOOL UpdateEditingViewCommand(win::HWND view, ViewKind kind, UINT id, win::BOOL& enabled) {
    return kind == ViewKind::Hex ? Viewers().OnUpdateViewerCommand(view, id, enabled)
                                 : Editors().OnUpdateEditorCommand(view, id, enabled);
}

// The documents of every template, oldest first.
std::vector<win::CDocument*> AllDocuments() {
    // A snapshot of raw pointers: it does not follow documents opened or closed later, so use it
    // at once and do not keep it. Empty slots in the template list are skipped.
    std::vector<win::CDocument*> documents;
    for (win::CMultiDocTemplate* tmpl : TheApp().m_pDocTemplates)
        if (tmpl)
            for (win::CDocument* doc : tmpl->Documents())
                documents.push_back(doc);
    return documents;
}

// May be null, so callers test it before they read or write a path or file type.
ViewerContext* Context() {
    return g_pViewerContext;
}

} // namespace

// ---- resources

std::vector<win::MenuItem> MainMenuResource() {
    // Three popups are later found by their titles: "&Edit" by OnInitMenu, "&Window" by
    // OnInitMenuPopup and kImageMenuTitle by ShowImageMenu. Renaming one here without its lookup
    // would leave that popup without its updates. The text after the tab is display only; the keys
    // themselves are bound in MainAccelerators.
    return {
        Popup("&File", {Item(kNewDocumentCommand, "&New...\tCtrl+N"), Item(42752, "&Open Selected File"), Separator(),
                        Item(43394, "Cl&ose Active\tCtrl+Shift+O"), Item(43396, "Close A&ll\tCtrl+Shift+L"),
                        Item(42865, "Save A&ll"), Item(ID_FILE_PRINT, "&Print Document...\tCtrl+P"),
                        Item(ID_FILE_PRINT_PREVIEW, "Print Document Pre&view"), Separator(),
                        Item(43859, "&Backup Account Profile..."), Item(43860, "&Load Account Profile..."),
                        Separator(), Item(ID_CLOSE_WINDOW, "&Close"), Item(ID_APP_EXIT, "E&xit")}),
        Popup("&Edit", EditMenuResource(800)),
        Popup("&View",
              {Item(43385, "&Local Browser"), Item(43848, "&FTP Browser"), Item(10762, "Work &Window"),
               Item(41351, "&Navigationbar"),
               Popup("Toolbar &Labels", {Item(41033, "&Text on Bottom"), Item(43609, "&Text on Right"),
                                         Item(43608, "&No Text"), Separator(), Item(41031, "&Customize...")}),
               Popup("&Toolbar", {Item(kEditorStatusCommand, "Editor &Statusbar"),
                                  Item(kTextToolbarCommand, "Te&xt Toolbar"),
                                  Item(kImageToolbarCommand, "&Image Toolbar"), Item(kFormatBarCommand, "Fo&rmatbar"),
                                  Item(kTrackInfoCommand, "Tr&ack Info")}),
               Separator(), Item(43547, "&Maximize Editor\tCtrl+Shift+M"), Separator(),
               Item(40998, "R&efresh\tF5"), Item(ID_TOGGLE_TRAY, "&Tray Icon")}),
        // Shown while an image window is active.
        Popup(kImageMenuTitle,
              {Item(43639, "Select &Area Tool"), Item(43642, "&Pick a Color Tool"), Item(43643, "Zoom &In Tool"),
               Separator(), Popup("A&rea", ImageMenuResource(329)), Popup("&Zoom", ImageMenuResource(324)),
               Item(42804, "Zoom I&n"), Item(42885, "Zoom &Out"), Separator(), Item(33002, "&Flip Image"),
               Item(33001, "&Mirror Image"), Item(43677, "Rotate Image 90 &CW"), Separator(),
               Item(41355, "Re&load"), Item(43821, "Sen&d..."), Item(43383, "New He&x Window")}),
        Popup("F&TP", {Item(43104, "Co&nnect"), Item(43105, "D&isconnect"), Item(43927, "Clos&e All Connections"),
                       Separator(), Item(43886, "Accoun&t Manager..."), Item(43662, "Ne&w Account..."), Separator(),
                       Item(43107, "Select &Download to..."), Item(43106, "Select U&pload Files..."),
                       Item(43650, "Select &Upload Folders..."), Separator(),
                       Item(43851, "&Set Default Local Folder"), Item(43857, "S&et Both"),
                       Item(43879, "Set Synchronized &Folders"), Separator(), Item(43871, "&Zip and Upload..."),
                       Item(43591, "&Mirror Wizard..."), Item(43120, "&Caching"),
                       Popup("Transfer M&ode", {Item(43881, "&ASCII Mode"), Item(43882, "&Binary Mode"),
                                                Item(43883, "A&uto Detect Mode")})}),
        Popup("&Queue",
              {Item(43884, "&Queue Transfer Selected"), Item(43863, "Queue Transfer &All"), Separator(),
               Item(43112, "Select &Download to..."), Item(43674, "Select Upload Fold&ers..."),
               Item(43109, "Select Uplo&ad Files..."), Separator(), Item(43890, "&Select All"),
               Item(43887, "D&elete Selected"), Item(43888, "Delete &Finished"), Item(43111, "Dele&te All"),
               Separator(), Item(43885, "&Properties..."), Item(43889, "S&chedule Selected..."),
               Item(43891, "&Remove Schedule Selected"), Item(43928, "&Remove All Schedules"), Separator(),
               Item(43868, "Save &Queue..."), Item(43869, "&Load Queue..."), Separator(), Item(43656, "&Stop"),
               Item(43867, "&Resume")}),
        Popup("Lo&cal", {Item(43524, "Create &Shortcut"), Item(41778, "&Up One Level"),
                         Item(43543, "&Map Network Drive..."), Item(43544, "&Disconnect Network Drive..."),
                         Separator(), Item(43597, "&Copy to Folder..."), Item(43598, "Mo&ve to Folder..."),
                         Separator(), Item(41073, "&Find Current File's Folder")}),
        Popup("Too&ls", {Popup("&FTP Commands", {Item(43705, "&Move to..."),
                                                  Item(30001, "&Change File Permission (CHMOD)..."),
                                                  Item(43819, "&QUOTE Command..."), Item(43862, "&Help Command")}),
                         Separator(), Item(43904, "&Browse Session Log..."), Item(43905, "&Transfer Session Log..."),
                         Item(43909, "User Schedule &Log..."), Item(43931, "S&ystem Schedule Log..."), Separator(),
                         Item(43855, "S&how User Scheduling..."), Item(43892, "Show System S&cheduling..."),
                         Item(43936, "&Start Using Scheduler"), Separator(), Item(41049, "Default &Options..."),
                         Item(32792, "Fix FTP &Associations")}),
        Popup("&Window", {Item(41063, "&Previous\tCtrl+Shift+P"), Item(41062, "&Next\tCtrl+Shift+S"), Separator(),
                          Item(kShowBothViews, "Show Both View"), Item(kFirstViewOnly, "First View"),
                          Item(kSecondViewOnly, "Second View"), Item(kTurnSplit, "Split window &Vertically\tCtrl+0")}),
        Popup("&Help", {Item(57670, "&Help Topics\tF1"), Item(41012, "&Harborline Home Page"), Separator(),
                        Item(ID_APP_ABOUT, "&About Harborline...")}),
    };
}

// Ids 313, 315 and 316 select the menus OnInitMenu swaps in for rich text, hex and text views.
// Another id, such as the 800 that MainMenuResource passes, gets the menu bar's own version.
std::vector<win::MenuItem> EditMenuResource(UINT id) {
    // The shared items are built once so that the versions keep the same ids and wording; the
    // returned lists hold copies of them.
    const win::MenuItem undo = Item(57643, "&Undo\tCtrl+Z"), redo = Item(57644, "&Redo\tCtrl+Y");
    const win::MenuItem cut = Item(ID_EDIT_CUT, "Cu&t\tCtrl+X"), copy = Item(ID_EDIT_COPY, "&Copy\tCtrl+C");
    const win::MenuItem paste = Item(ID_EDIT_PASTE, "&Paste\tCtrl+V");
    const win::MenuItem all = Item(ID_EDIT_SELECT_ALL, "Select &All\tCtrl+A");
    const win::MenuItem find = Item(57636, "&Find...\tCtrl+F"), next = Item(57640, "Find &Next\tF3");
    switch (id) {
    case 313: // rich text
        return {undo, Separator(), cut, copy, paste, all, Separator(), find, next, Item(57641, "R&eplace..."),
                Separator(), Item(ID_PROPERTIES, "Object P&roperties")};
    case 315: // hex
        return {undo, Separator(), cut, copy, paste, all, Separator(), find, next};
    case 316: // text editor and HTML preview
        return {undo, redo, Separator(), cut, copy, paste, all, Separator(), find, next,
                Item(57641, "R&eplace...\tCtrl+H")};
    default: // the menu bar's own
        return {cut, copy, paste, Separator(), all, Item(41074, "&Invert Selection"), Separator(),
                Item(ID_PROPERTIES, "P&roperties...")};
    }
}

std::vector<win::MenuItem> ImageMenuResource(UINT id) {
    switch (id) {
    case 237: // the image view's context menu
        return {Item(43383, "New He&x Window"), Item(40969, "&Open Associated Application"), Separator(),
                Item(43621, "Cu&t"), Item(43619, "&Copy"), Item(43620, "&Paste")};
    case 324:
        return {Item(42802, "Normal"), Item(43827, "Lar&ge Size"), Item(43679, "&Fit on Screen"),
                Item(42805, "&200%"),  Item(42806, "&300%"),      Item(42807, "&400%"),
                Item(42811, "&800%"),  Item(42819, "1&600%"),     Item(42886, "&50%"),
                Item(42888, "25&%"),   Item(42892, "12&.5%")};
    case 329: return {Item(43777, "Select &All"), Item(43740, "&Deselect"), Item(43825, "&Inverse")};
    // An unknown id gives an empty list, which a caller would see as a popup with no entries.
    default: return {};
    }
}

// Copy is 43619 here, not ID_EDIT_COPY. ID_EDIT_COPY reaches the image view only through
// RouteFocused, which needs the view to have the focus, while 43619 is in none of the routing
// tables and can travel on to the active view. The Ctrl+C key still sends ID_EDIT_COPY, as
// MainAccelerators binds it.
std::vector<win::MenuItem> ImageEditMenu() {
    return {Item(57643, "&Undo\tCtrl+Z"), Item(57644, "&Redo\tCtrl+Y"), Separator(), Item(43619, "&Copy\tCtrl+C")};
}

// A shortcut works through this table only if it is listed here; the menu text does not bind it.
// Ctrl+P appears in both places, while Ctrl+Z stands in the Edit menu texts and not here. Change
// the two together.
std::vector<win::Accelerator> MainAccelerators() {
    return {{"Ctrl+A", ID_EDIT_SELECT_ALL}, {"Ctrl+C", ID_EDIT_COPY},    {"Ctrl+X", ID_EDIT_CUT},
            {"Ctrl+V", ID_EDIT_PASTE},      {"Ctrl+P", ID_FILE_PRINT},   {"F5", 40998},
            {"Ctrl+Shift+O", 43394},        {"Ctrl+Shift+L", 43396},     {"Ctrl+Shift+P", 41063},
            {"Ctrl+Shift+S", 41062},        {"Ctrl+Shift+M", 43547},     {"F1", 57670},
            {"Ctrl+N", kNewDocumentCommand}, {"Ctrl+0", kTurnSplit}};
}

// The order matters: the strings come first so that lookups by id work, and ShowImageMenu comes
// last because it searches the menu bar that SetMenu has just filled. With no image view active it
// hides the Image menu from the start.
void CMainFrame::BuildMenus() {
    RegisterStrings();
    SetMenu(MainMenuResource());
    SetAccelerators(MainAccelerators());
    ShowImageMenu();
}

namespace {

// The commands that have an image on a toolbar show it in the menus too.
// Set as each popup opens: popups are refilled (the Edit menu of a
// document) and built later (context menus).
void ShowMenuImages(QMenu* popup) {
    // Entries without a command id, entries that open a submenu and entries that already have an
    // icon are passed over, so running this at each opening of a popup touches just the new ones.
    for (QAction* action : popup->actions())
        if (action->data().isValid() && !action->menu() && action->icon().isNull())
            action->setIcon(CommandIcon(action->data().toUInt()));
}

} // namespace

// ---- the password, the open-as menu, the context file

win::BOOL CheckProtectionPassword() {
    // Bit 0 of the option asks for the password at guarded commands. Bit 1 is separate and read by
    // BackupAccountProfile: a value of 2 lets this check pass at once yet still brings up the
    // question there, and 3 does both.
    if (!(g_optPasswordType & 1))
        return win::TRUE;
    // g_bPasswordAsked is set below only after the right code was given, so a cancelled dialog
    // does not count and the next guarded command asks again.
    if (g_bPasswordAsked && g_optPasswordOnce)
        return win::TRUE;
    if (g_optPasswordCode.empty())
        return win::TRUE;
    // The dialog accepts only the right code; anything else ends in Cancel.
    if (FileManager().RunPasswordDlg(g_hMainWnd) == win::IDOK) {
        g_bPasswordAsked = 1;
        return win::TRUE;
    }
    return win::FALSE;
}

// Makes one popup for each file type group. Each group table is read as a two-byte count, low byte
// first, followed by records of kFileTypeEntrySize bytes that begin with the description.
win::BOOL BuildOpenAsMenu(std::vector<win::MenuItem>& menu) {
    menu.clear();
    for (int g = 0; g < kFileTypeGroupCount; ++g) {
        win::MenuItem popup{0, g_szButtonNames[std::size_t(g)], {}};
        // A group with no table, or one that cannot be locked, still gets its popup, only empty.
        // That keeps the position in the menu equal to the group number.
        win::HGLOBAL table = g_hFileTypeGroups[g];
        const auto* bytes = table ? static_cast<const unsigned char*>(win::GlobalLock(table)) : nullptr;
        if (bytes) {
            std::size_t size = win::GlobalSize(table);
            // The bytes 5 and 1 give 5 + 256 = 261 records. A block under two bytes has no count
            // and gives 0. The limit that follows subtracts at most the block's real size, because
            // 1 - 2 in an unsigned type would wrap to a huge number and let the loop run past the
            // block.
            std::size_t count = size >= 2 ? std::size_t(bytes[0] | (bytes[1] << 8)) : 0;
            // Whole records only, and no more than the group's ids.
            count = std::min({count, (size - std::min<std::size_t>(size, 2)) / kFileTypeEntrySize,
                              std::size_t(kOpenAsGroupSize)});
            for (std::size_t k = 0; k < count; ++k) {
                const char* description = reinterpret_cast<const char*>(bytes + 2 + k * kFileTypeEntrySize);
                // The description may fill its field with no ending zero, so its length is bounded
                // by the field and not left to a plain string read.
                std::string text(description, strnlen(description, kFileTypeDescriptionSize));
                // Group and record are packed into the id: record 3 of group 2 gets
                // kOpenAsFirstCommand + 2 * kOpenAsGroupSize + 3. The cap on count keeps k below
                // the group size, so one group's ids cannot run into the next.
                popup.children.push_back({UINT(kOpenAsFirstCommand + kOpenAsGroupSize * UINT(g) + k), text, {}});
            }
            // Reached only when the lock succeeded, so locks and unlocks stay paired. The
            // description was copied into a string, so nothing points into the table afterwards.
            win::GlobalUnlock(table);
        }
        menu.push_back(std::move(popup));
    }
    return win::TRUE;
}

// Opens the file named in the shared viewer context and rewrites that context on the way. A link
// puts its target in DocumentPath and leaves FilePath alone; another file has its FilePath
// replaced by DocumentPath. The result is null without a context or when a link's target is
// missing, otherwise whatever OpenDocumentByType returns.
win::CDocument* OpenContextFile(win::BOOL skipCheck, int option) {
    ViewerContext* context = Context();
    if (!context)
        return nullptr;
    // Copied before anything is written, because FilePath may be overwritten below while the old
    // value is still the path to open.
    std::string filePath = context->FilePath;
    std::string upper = filePath;
    // The uppercase copy serves just the search for the link extension; the path that is opened
    // keeps its case. The cast to unsigned char is needed because toupper is undefined for
    // negative values, which bytes above 127 can be.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    std::string toOpen;
    int shortcut = 0;
    if (upper.find(".LNK") != std::string::npos) {
        std::string target;
        // Zero means the link was resolved. On failure or an empty target the link file itself is
        // opened, with shortcut left at 0 and both context paths unchanged.
        if (ResolveShortcutSilent(filePath, target) == 0 && !target.empty()) {
            std::snprintf(context->DocumentPath, sizeof context->DocumentPath, "%s", target.c_str());
            // DocumentPath already holds the target at this point, so it stays changed even when
            // the missing file makes the function give up.
            if (!FileExists(target))
                return nullptr;
            toOpen = target;
            shortcut = 1;
        } else {
            toOpen = filePath;
        }
    } else {
        toOpen = filePath;
        // The path to open is already in toOpen, so FilePath can now take the other name, which is
        // passed on below as the display path.
        std::snprintf(context->FilePath, sizeof context->FilePath, "%s", context->DocumentPath);
    }
    // With skipCheck set the caller must have put the wanted type in context->FileType, because
    // that value is passed on below as it stands.
    if (!skipCheck)
        ClassifyFile(toOpen.c_str());
    return TheApp().OpenDocumentByType(toOpen, context->FilePath, shortcut, context->FileType, option, std::string());
}

// ---- focus and the active view

win::HWND CMainFrame::FocusedWindow() const {
    // The probe replaces the real focus for everything that routes through this method, so focus
    // routing can be tested without a window that really has the keyboard.
    return m_focusProbe ? m_focusProbe() : win::GetFocus();
}

// The routing depends on this returning the window the user sees on top even while Qt reports no
// active one, for example when another program has the focus.
win::CMDIChildWnd* CMainFrame::GetActiveDocumentFrame() const {
    QMdiArea* area = MDIClient();
    if (!area)
        return nullptr;
    QMdiSubWindow* active = area->activeSubWindow();
    if (!active) {
        // Offscreen or between activations: the top of the stacking order.
        QList<QMdiSubWindow*> order = area->subWindowList(QMdiArea::StackingOrder);
        // Qt lists the stacking order from bottom to top, so the last entry is the topmost window.
        // With no document windows active stays null, and that null is what ChildFrameOf receives.
        active = order.isEmpty() ? nullptr : order.back();
    }
    return win::ChildFrameOf(active);
}

win::HWND CMainFrame::GetActiveDocumentView() const {
    win::CMDIChildWnd* frame = GetActiveDocumentFrame();
    return frame ? frame->GetActiveView() : nullptr;
}

// ---- routing

namespace {

// The command of the focused view; TRUE when something took it.
win::BOOL RouteFocused(CMainFrame& frame, UINT id) {
    win::HWND view = frame.GetActiveDocumentView();
    win::HWND focus = frame.FocusedWindow();
    // The view counts only when it has the focus itself. With the focus in a local list or a tree,
    // kind is None and the cases below fall through to the checks on those windows, even though a
    // document is open.
    ViewKind kind = focus && focus == view ? KindOf(view) : ViewKind::None;
    if (kind == ViewKind::Placeholder) {
        CPlaceholderView* stand = CPlaceholderView::FromHandle(view);
        if (id == ID_EDIT_SELECT_ALL)
            stand->SelectAll();
        else if (id == ID_EDIT_COPY)
            stand->Copy();
        // A focused placeholder uses up the whole group of focus-routed commands, so Cut, Paste or
        // Print do nothing there instead of acting on some other window.
        return win::TRUE;
    }
    switch (id) {
    case ID_FILE_PRINT:
        if (IsEditorKind(kind))
            return EditingViewCommand(view, kind, id);
        if (kind == ViewKind::ArchiveList)
            return Archives().OnArchiveViewCommand(view, id);
        if (kind == ViewKind::Image || kind == ViewKind::SpreadsheetPreview)
            return Viewers().OnViewerCommand(view, id);
        // Printing returns here and does not go on to the local or remote lists below.
        return win::FALSE;
    case ID_FILE_PRINT_PREVIEW:
        // The image view shows its page; the other views print without one.
        return kind == ViewKind::Image ? Viewers().OnViewerCommand(view, id) : win::FALSE;
    case ID_EDIT_COPY:
        if (kind == ViewKind::Image || kind == ViewKind::Preview || kind == ViewKind::SpreadsheetPreview)
            return Viewers().OnViewerCommand(view, id);
        // Copy from an editor shares the path of Select All, Cut and Paste. The viewer kinds were
        // dealt with above, as they take no part in the other three.
        [[fallthrough]];
    case ID_EDIT_SELECT_ALL:
    case ID_EDIT_CUT:
    case ID_EDIT_PASTE:
        if (IsEditorKind(kind))
            return EditingViewCommand(view, kind, id);
        // Leaves the switch, not the function: a focus outside the editors is tried against the
        // file list, folder tree and remote list below.
        break;
    case ID_PROPERTIES:
        if (kind == ViewKind::RichText)
            return Editors().OnEditorCommand(view, id);
        break;
    default: return win::FALSE;
    }
    // The local views and the remote list, by the focus.
    if (focus && focus == FileManager().GetFileListWindow()) {
        // Properties for the file list has its own call; the other focus-routed commands go
        // through the list's ordinary handler.
        if (id == ID_PROPERTIES) {
            FileManager().ShowLocalFolderProperties();
            return win::TRUE;
        }
        return FileManager().OnFileListCommand(id);
    }
    // The tree gets Copy, Cut, Paste and Properties. Select All is held back and, as the remaining
    // test looks for the remote list, does nothing while the tree has the focus.
    if (focus && focus == FileManager().GetFolderTreeWindow() && id != ID_EDIT_SELECT_ALL)
        return FileManager().OnFolderTreeCommand(id);
    // OnCommand has already offered the id to a focused remote list, so this is reached when that
    // handler declined it.
    if (id == ID_EDIT_SELECT_ALL && focus && focus == FtpClient().GetRemoteListWindow()) {
        FtpClient().RemoteSelectAll();
        return win::TRUE;
    }
    return win::FALSE;
}

// The update of the focused view's command.
void UpdateFocused(CMainFrame& frame, win::CCmdUI& ui) {
    // Follows RouteFocused branch by branch. A change to where a command goes there needs the same
    // change here, or an item is shown enabled for a window that will not act on it.
    UINT id = ui.m_nID;
    win::HWND view = frame.GetActiveDocumentView();
    win::HWND focus = frame.FocusedWindow();
    ViewKind kind = focus && focus == view ? KindOf(view) : ViewKind::None;
    // Starts as FALSE because the results of the update calls below are ignored: a view that does
    // not know the id leaves the item grayed.
    win::BOOL enabled = win::FALSE;
    if (kind == ViewKind::Placeholder) {
        CPlaceholderView* stand = CPlaceholderView::FromHandle(view);
        // Select All is offered at any time, Copy only with something selected, and the rest of
        // the group is grayed, matching what RouteFocused does for a placeholder.
        ui.Enable(id == ID_EDIT_SELECT_ALL || (id == ID_EDIT_COPY && stand->HasSelection()));
        return;
    }
    switch (id) {
    case ID_FILE_PRINT:
        if (IsEditorKind(kind) || kind == ViewKind::ArchiveList || kind == ViewKind::Image ||
            kind == ViewKind::SpreadsheetPreview) {
            ui.Enable(win::TRUE);
            return;
        }
        ui.Enable(win::FALSE);
        return;
    case ID_FILE_PRINT_PREVIEW:
        ui.Enable(kind == ViewKind::Image ? win::TRUE : win::FALSE);
        return;
    case ID_EDIT_SELECT_ALL:
        // Hex and text views allow Select All without being asked; a rich text view decides for
        // itself just below.
        if (kind == ViewKind::Hex || kind == ViewKind::TextEditor) {
            ui.Enable(win::TRUE);
            return;
        }
        if (kind == ViewKind::RichText) {
            Editors().OnUpdateEditorCommand(view, id, enabled);
            ui.Enable(enabled);
            return;
        }
        break;
    case ID_EDIT_COPY:
        if (kind == ViewKind::SpreadsheetPreview) {
            ui.Enable(win::TRUE);
            return;
        }
        if (kind == ViewKind::Image || kind == ViewKind::Preview) {
            Viewers().OnUpdateViewerCommand(view, id, enabled);
            ui.Enable(enabled);
            return;
        }
        [[fallthrough]];
    case ID_EDIT_CUT:
    case ID_EDIT_PASTE:
        if (IsEditorKind(kind)) {
            UpdateEditingViewCommand(view, kind, id, enabled);
            ui.Enable(enabled);
            return;
        }
        break;
    case ID_PROPERTIES:
        if (kind == ViewKind::RichText) {
            Editors().OnUpdateEditorCommand(view, id, enabled);
            ui.Enable(enabled);
            return;
        }
        break;
    default: break;
    }
    if (focus && focus == FileManager().GetFileListWindow()) {
        if (id == ID_PROPERTIES) {
            ui.Enable(win::TRUE);
            return;
        }
        FileManager().OnUpdateFileListCommand(id, enabled);
        ui.Enable(enabled);
        return;
    }
    if (focus && focus == FileManager().GetFolderTreeWindow() && id != ID_EDIT_SELECT_ALL) {
        FileManager().OnUpdateFolderTreeCommand(id, enabled);
        ui.Enable(enabled);
        return;
    }
    if (id == ID_EDIT_SELECT_ALL && focus && focus == FtpClient().GetRemoteListWindow()) {
        FtpClient().OnUpdateRemoteListCommand(id, enabled);
        ui.Enable(enabled);
        return;
    }
    // No focused window claims the command, so it is grayed. The caller still reports it as
    // answered, which keeps the document window from being asked.
    ui.Enable(win::FALSE);
}

// The pointer is into a constant table, so it stays valid. Callers also use the result as a plain
// membership test.
const RemoteOrTree* FindRemoteOrTree(UINT id) {
    for (const RemoteOrTree& entry : kRemoteOrTree)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// Focus and selection are both required: files left selected in the remote list do not attract the
// transfer commands once the user has moved to another window.
bool RemoteListHasSelection(CMainFrame& frame) {
    win::HWND focus = frame.FocusedWindow();
    return focus && focus == FtpClient().GetRemoteListWindow() && FtpClient().GetRemoteSelectedCount() > 0;
}

// The engine thread of the current account's first connection when it is
// connected and idle.
RERUThread* IdleConnectedThread() {
    RERUThread* thread = FtpClient().GetFTPThread(nullptr, 0);
    // No thread, a busy one and an unconnected one all come back as null. The transfer mode items
    // are grayed by this same test, so they agree with what SetTransmissionMode will do.
    if (!thread || thread->IsBusy() || !thread->IsConnected())
        return nullptr;
    return thread;
}

void ToggleBar(CMainFrame& frame, win::CSizingControlBar& bar) {
    frame.ShowControlBar(&bar, bar.IsVisible() ? win::FALSE : win::TRUE, win::FALSE);
}

void SetLabelMode(CMainFrame& frame, int mode) {
    // The global is set first because ApplyToolbarLabelMode is not passed the mode. The value is 0
    // for text at the bottom, 1 for text on the right and 2 for no text; the menu checks compare
    // against the same numbers.
    g_optAPPTextLabelToolbar = mode;
    TheApp().WriteProfileInt("APP", "Text Label Toolbar", mode);
    frame.ApplyToolbarLabelMode();
}

bool FileDialog(bool save, win::HWND owner, const std::string& initialFolder, std::string& chosen) {
    win::FileDialogSpec spec;
    spec.save = save ? win::TRUE : win::FALSE;
    spec.owner = owner;
    spec.title = UiText(575);
    spec.filter = "Account profile (*.osi)|*.osi|All files (*.*)|*.*|";
    spec.initialFolder = initialFolder;
    spec.defaultExtension = "osi";
    spec.flags = save ? 0x180006 : 0x181804;
    // A cancelled dialog and an empty name are treated alike, and chosen is left untouched, so
    // callers need to test just the result.
    if (!win::RunFileDialog(spec) || spec.fileName.empty())
        return false;
    chosen = spec.fileName;
    return true;
}

void BackupAccountProfile(CMainFrame& frame) {
    if (!CheckProtectionPassword())
        return;
    win::BOOL keep = win::FALSE;
    // The question about keeping the current password comes only with bit 1 set. No goes on with
    // keep as FALSE, while Cancel ends the backup before a file is chosen.
    if (g_optPasswordType & 2) {
        int answer = win::AfxMessageBox(UiText(49983).c_str(), win::MB_YESNOCANCEL | win::MB_ICONQUESTION);
        if (answer == win::IDCANCEL)
            return;
        keep = answer == win::IDYES ? win::TRUE : win::FALSE;
    }
    std::string path;
    if (!FileDialog(true, frame.m_hWnd, std::string(), path))
        return;
    FtpClient().BackupSiteFile(path, keep);
    // The folder part is cut from a copy, since path is the full file name. LoadAccountProfile
    // reads the same profile entry as its starting folder, so a load opens where the last backup
    // was written.
    std::string folder = path;
    StripLastPathComponent(folder);
    TheApp().WriteProfileString("Site", "File Dir", folder.c_str());
}

// Each question can end the load before anything has changed. The order is password, accounts in
// use, waiting transfers, the final warning, then the file dialog; just after that are the site
// file, the schedules and the queue touched.
void LoadAccountProfile(CMainFrame& frame) {
    if (!CheckProtectionPassword())
        return;
    if (FtpClient().IsAnyAccountInUse(nullptr)) {
        win::AfxMessageBox(UiText(49881).c_str(), win::MB_OK | win::MB_ICONINFORMATION);
        return;
    }
    // The question appears only when commands are waiting. Yes means transfer them first, so the
    // load stops here; No goes on to the final warning.
    if (FtpClient().HasPendingCommands(nullptr) &&
        win::AfxMessageBox(UiText(65232).c_str(), win::MB_YESNO) == win::IDYES)
        return;
    if (win::AfxMessageBox(UiText(49882).c_str(), win::MB_OKCANCEL | win::MB_ICONQUESTION) != win::IDOK)
        return;
    std::string initial = TheApp().GetProfileString("Site", "File Dir", GetListsFolder().c_str());
    std::string path;
    if (!FileDialog(false, frame.m_hWnd, initial, path))
        return;
    FtpClient().LoadSiteFileFrom(path);
    std::string folder = path;
    StripLastPathComponent(folder);
    TheApp().WriteProfileString("Site", "File Dir", folder.c_str());
    // The schedules and queue items belong to the accounts just replaced, so they are cleared
    // along with them, as the warning 49882 announced.
    FtpClient().OnRemoveAllSchedules();
    FtpClient().DeleteAllItems();
}

// The commands pass 0 for binary, 1 for ASCII and 2 for auto detect, and OnUpdateCommand compares
// the thread's mode with the same numbers. Without an idle, connected thread the call does
// nothing.
void SetTransmissionMode(int mode) {
    RERUThread* thread = IdleConnectedThread();
    if (!thread)
        return;
    FtpCommand command;
    command.Code = kFtpCmdSetTransferMode;
    command.Value16 = static_cast<std::uint16_t>(mode);
    thread->PostCommand(command); // the engine takes its own copy
}

void FindCurrentFileFolder(CMainFrame& frame) {
    win::CMDIChildWnd* child = frame.GetActiveDocumentFrame();
    win::CDocument* document = child ? child->GetActiveDocument() : nullptr;
    if (!document)
        return;
    std::string path = document->GetPathName();
    std::string folder, name;
    PathSplitFolderName(&folder, &name, path.c_str());
    // The shared context is pointed at the file before the folder is selected: the full path goes
    // in DocumentPath and the bare name in FilePath.
    if (ViewerContext* context = Context()) {
        std::snprintf(context->DocumentPath, sizeof context->DocumentPath, "%s", path.c_str());
        std::snprintf(context->FilePath, sizeof context->FilePath, "%s", name.c_str());
    }
    // "/home/a/" becomes "/home/a", while the root "/" is kept because it is just one character
    // long.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    FileManager().SelectFolder(folder, win::TRUE);
}

void CloseActiveDocument(CMainFrame& frame) {
    win::CMDIChildWnd* child = frame.GetActiveDocumentFrame();
    if (!child)
        return;
    win::CDocument* document = child->GetActiveDocument();
    // A frame without a document closes at once. When SaveModified returns false, as when the user
    // cancels, the window stays open.
    if (!document || document->SaveModified())
        child->DestroyWindow();
}

void CloseAllDocuments() {
    std::vector<win::CDocument*> documents = AllDocuments();
    // The documents are asked about before a window is closed. If the third of five is cancelled,
    // all five stay open, though the first two may already have been saved.
    for (win::CDocument* doc : documents)
        if (!doc->SaveModified())
            return;
    // The active window, as the user left it, is the size of the next one;
    // what the frames go through while they close is not.
    if (win::CMDIChildWnd* active = g_pMainFrame ? g_pMainFrame->GetActiveDocumentFrame() : nullptr;
        active && active->SubWindow() && !active->SubWindow()->isMaximized() && !active->SubWindow()->isMinimized())
        active->GetWindowRect(&g_rectClosedFrame);
    // The flag covers just the closing loop. Do not return between the two assignments, or it
    // stays set for later closings of single windows.
    g_bClosingAllFrames = true;
    for (win::CMultiDocTemplate* tmpl : TheApp().m_pDocTemplates)
        if (tmpl)
            tmpl->CloseAllDocuments();
    g_bClosingAllFrames = false;
}

// The "New" dialog: the kinds of new document, the first preselected; it
// ends with 100 + the chosen kind, or IDCANCEL.
class CFileNewDialog : public win::CDialog {
public:
    // Keeps a chosen row apart from the dialog's ordinary results: row 0 ends the dialog with 100
    // and row 4 with 104, while IDCANCEL gives NewDocument a negative index after the subtraction.
    static constexpr int kChoiceBase = 100;
    CFileNewDialog() : win::CDialog("New") {}

protected:
    win::BOOL OnInitDialog() override {
        win::CDialog::OnInitDialog();
        QDialog* dialog = Dialog();
        auto* layout = new QVBoxLayout(dialog);
        auto* list = new QListWidget(dialog);
        // The order is a contract with the switch in NewDocument, which knows only the row number:
        // rows 0 and 1 are the rich text kinds, 2 is text, 3 and 4 are the HTML kinds. Moving an
        // id here means moving its case there.
        for (win::UINT id : {40027u, 40029u, 40028u, 40031u, 40033u})
            list->addItem(QString::fromStdString(UiText(id)));
        list->setCurrentRow(0);
        layout->addWidget(list);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        layout->addWidget(buttons);
        // Qt reports row -1 when nothing is current; that is raised to 0, so OK then gives the
        // first kind. The button and the double click share this one function.
        auto accept = [this, list] { EndDialog(kChoiceBase + std::max(0, list->currentRow())); };
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, accept);
        QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [this] { EndDialog(win::IDCANCEL); });
        return win::TRUE;
    }
};

void NewDocument() {
    CFileNewDialog dialog;
    int index = dialog.DoModal(g_hMainWnd) - CFileNewDialog::kChoiceBase;
    CBriskBApp& app = TheApp();
    switch (index) {
    case 0:
    case 1:
        // Both rows make their document through the same call and differ only in this type, so it
        // has to be set before NewRichTextDocument runs.
        if (g_pViewerContext)
            g_pViewerContext->FileType = index == 0 ? filetype::kWord6 : filetype::kRtf;
        app.NewRichTextDocument();
        break;
    case 2: app.NewTextDocument(); break;
    case 3: app.NewHtmlDocument(true); break;
    case 4: app.NewHtmlDocument(false); break;
    default: break; // cancelled
    }
}

int CountOpen() {
    return g_nOpenDocuments;
}

} // namespace

// Tells whether an id has a receiver at all, whatever its present state. OnIdleUpdateCmdUI uses it
// to enable buttons that no update handler answered.
win::BOOL CMainFrame::HasCommandHandler(win::UINT id) {
    if (auto* child = dynamic_cast<CDocFrame*>(GetActiveDocumentFrame())) {
        // The frame's update handler is run on a throwaway object: only its yes or no counts, and
        // the state it sets is dropped.
        win::CCmdUI probe;
        probe.m_nID = id;
        if (child->OnUpdateFrameCommand(probe))
            return win::TRUE;
    }
    win::BOOL ignored = win::FALSE;
    if (win::HWND list = FileManager().GetFileListWindow();
        list && FocusedWindow() == list && FileManager().OnUpdateFileListCommand(id, ignored))
        return win::TRUE;
    if (win::HWND tree = FtpClient().GetFtpTreeWindow(); tree && FocusedWindow() == tree &&
                                                         FtpClient().OnUpdateFtpTreeCommand(id, ignored))
        return win::TRUE;
    // A command added to the switch in OnCommand must also go into kOwnCommands, or this says no
    // for it. The active view is not asked here.
    return In(kToFtpTree, id) || In(kToQueueBar, id) || In(kToFolderTree, id) || In(kFocusRouted, id) ||
                   In(kLocalListOnly, id) ||
                   FindRemoteOrTree(id) || In(kOwnCommands, id) || OnUpdateAppServiceCommand(id, ignored)
               ? win::TRUE
               : win::FALSE;
}

// TRUE means the command is used up, not that it did something. The order of the tests is the
// priority, so moving a block changes who receives an id that two parts know.
win::BOOL CMainFrame::OnCommand(win::UINT id) {
    // The focused accounts tree answers its own commands first, as a view does.
    if (win::HWND tree = FtpClient().GetFtpTreeWindow(); tree && FocusedWindow() == tree && !In(kToFtpTree, id) &&
                                                         FtpClient().OnFtpTreeCommand(id))
        return win::TRUE;
    // The focused local file list too (its Copy, Cut, Paste and Properties
    // go by the focus below).
    if (win::HWND list = FileManager().GetFileListWindow(); list && FocusedWindow() == list &&
                                                           !In(kFocusRouted, id) && FileManager().OnFileListCommand(id))
        return win::TRUE;
    // The focused remote list too, except for the transfers, which follow its
    // selection below.
    if (win::HWND list = FtpClient().GetRemoteListWindow();
        list && FocusedWindow() == list && !FindRemoteOrTree(id) && FtpClient().OnRemoteListCommand(id))
        return win::TRUE;
    // The comma drops the handler's own result: an id in this table belongs to the tree, and it
    // must not go on to the document window even when the tree did nothing. The tables below work
    // the same way.
    if (In(kToFtpTree, id))
        return FtpClient().OnFtpTreeCommand(id), win::TRUE;
    if (In(kToQueueBar, id))
        return FtpClient().OnQueueCommand(id), win::TRUE;
    if (In(kToFolderTree, id))
        return FileManager().OnFolderTreeCommand(id), win::TRUE;
    if (In(kLocalListOnly, id))
        return win::TRUE; // the list is not focused: nothing to act on
    if (In(kFocusRouted, id))
        return RouteFocused(*this, id), win::TRUE;
    if (OnAppServiceCommand(id))
        return win::TRUE;
    if (const RemoteOrTree* entry = FindRemoteOrTree(id)) {
        if (RemoteListHasSelection(*this))
            FtpClient().OnRemoteListCommand(entry->remoteId);
        else
            FtpClient().OnFtpTreeCommand(id);
        return win::TRUE;
    }
    // Commands of the Window menu's document entries. The offset counts in creation order, as
    // OnInitMenuPopup numbers them: kFirstMdiChild + 2 is the third oldest window. An offset past
    // the end, say after a window was closed, does nothing but is still used up.
    if (id >= kFirstMdiChild && id < kFirstMdiChild + 0x100 && MDIClient()) {
        QList<QMdiSubWindow*> children = MDIClient()->subWindowList(QMdiArea::CreationOrder);
        if (int n = int(id - kFirstMdiChild); n < children.size())
            if (win::CMDIChildWnd* child = win::ChildFrameOf(children[n]))
                child->ActivateFrame(-1);
        return win::TRUE;
    }
    switch (id) {
    case 43104:
    // Posted and not called, so the tree runs the command from the message loop after this one has
    // returned.
    case 43896: win::PostMessage(FtpClient().GetFtpTreeWindow(), win::WM_COMMAND, id, 0); return win::TRUE;
    case 43662:
        // The focus moves to the accounts tree before the command runs there; the command is sent
        // even when the tree has no widget to focus.
        if (win::CWnd* tree = win::CWnd::FromHandle(FtpClient().GetFtpTreeWindow()); tree && tree->GetWidget())
            tree->GetWidget()->setFocus();
        FtpClient().OnFtpTreeCommand(id);
        return win::TRUE;
    case 43859: BackupAccountProfile(*this); return win::TRUE;
    case 43860: LoadAccountProfile(*this); return win::TRUE;
    case 40998:
        FtpClient().OnFtpTreeCommand(id);
        // F5 refreshes the FTP side in any case, but the local folders and files only while their
        // bar is showing.
        if (m_wndLocalBar.IsVisible()) {
            FileManager().OnFolderTreeCommand(id);
            FileManager().RefreshContents();
        }
        return win::TRUE;
    case 41073: FindCurrentFileFolder(*this); return win::TRUE;
    case 42865:
        // The result of SaveModified is not used: declining one document just moves on to the
        // next, since nothing is being closed.
        for (win::CDocument* doc : AllDocuments())
            if (doc->IsModified())
                doc->SaveModified();
        return win::TRUE;
    case 42752: OpenContextFile(win::FALSE, 0); return win::TRUE;
    case 57602:
    case 43394: CloseActiveDocument(*this); return win::TRUE;
    case 43396: CloseAllDocuments(); return win::TRUE;
    case 41063:
        // Must come before the activation below, which changes which window is active; 41062
        // returns to the one noted here.
        g_pMdiRemembered = GetActiveDocumentFrame() ? GetActiveDocumentFrame()->m_hWnd : nullptr;
        if (MDIClient())
            MDIClient()->activateNextSubWindow();
        return win::TRUE;
    case 41062:
        // Looks the handle up again instead of trusting a stored pointer. A null handle, or a
        // window that is not a document frame, ends in a null pointer and nothing happens.
        if (auto* child = dynamic_cast<win::CMDIChildWnd*>(win::CWnd::FromHandle(g_pMdiRemembered)))
            child->ActivateFrame(-1);
        return win::TRUE;
    case 43385: ToggleBar(*this, m_wndLocalBar); return win::TRUE;
    case 43848:
        RecalcLayout();
        ToggleBar(*this, m_wndFtpBar);
        return win::TRUE;
    case 10762:
        ToggleBar(*this, m_wndQueueBar);
        RecalcLayout();
        return win::TRUE;
    case 43547: OnMaximizeEditor(); return win::TRUE;
    case 41351: {
        bool show = !m_wndToolBar.IsWindowVisible();
        m_wndToolBar.ShowWindow(show ? win::SW_SHOW : win::SW_HIDE);
        // Kept equal to the toolbar's visibility, which is decided from the window itself and not
        // from this value.
        g_mainButtons = show ? 1 : 0;
        RecalcLayout();
        return win::TRUE;
    }
    case 41033:
    case 43606: SetLabelMode(*this, 0); return win::TRUE;
    case 43609: SetLabelMode(*this, 1); return win::TRUE;
    case 43608: SetLabelMode(*this, 2); return win::TRUE;
    case 41031: return win::TRUE; // the toolbar has no customize dialog here
    case 43881: SetTransmissionMode(1); return win::TRUE;
    case 43882: SetTransmissionMode(0); return win::TRUE;
    case 43883: SetTransmissionMode(2); return win::TRUE;
    case 43855:
    case 43892:
        if (auto& show = TheCommandLinks().showScheduler)
            show(id == 43892 ? 1 : 0);
        return win::TRUE;
    case 43936:
        // A replacement installed through TheCommandLinks wins; with the default null entry the
        // frame's own method runs.
        if (auto& start = TheCommandLinks().startUsingScheduler)
            start();
        else
            OnStartUsingScheduler();
        return win::TRUE;
    case 41049:
        if (!CheckProtectionPassword())
            return win::TRUE;
        if (auto& sheet = TheCommandLinks().runOptionsSheet)
            sheet(m_hWnd);
        SaveSettings(); // whatever the sheet returned
        return win::TRUE;
    case 32792: SetFtpProtocolHandler(); return win::TRUE;
    case 57670: ShowHelpPage(GetHelpIndexPath()); return win::TRUE;
    // The product has no site of its own: its installed help pages stand
    // for it, read-only beside the program's other shared files.
    case 41012: ShowHelpPage(PathJoin(win::SharedDataFolder(), "help/index.html")); return win::TRUE;
    case kNewDocumentCommand: NewDocument(); return win::TRUE;
    case ID_TRAY_RESTORE: OnTrayRestore(); return win::TRUE;
    case ID_TOGGLE_TRAY: OnToggleTrayIcon(); return win::TRUE;
    case ID_APP_EXIT:
    case ID_TRAY_EXIT:
        // Set before OnClose so that it can tell an exit from an ordinary close: ID_CLOSE_WINDOW
        // calls the same method without the flag.
        m_bExitRequested = 1;
        OnClose();
        return win::TRUE;
    case ID_CLOSE_WINDOW: OnClose(); return win::TRUE;
    case ID_APP_ABOUT: {
        CAboutDlg about;
        about.DoModal(m_hWnd);
        return win::TRUE;
    }
    case ID_TRAY_MAXIMIZE:
        ShowMainWindow(win::TRUE);
        ShowWindow(win::SW_SHOWMAXIMIZED);
        return win::TRUE;
    // Returning TRUE here stops these ids from being offered to the document window below.
    case 57667:
    case 57671:
    case 57669:
    case 41352:
    case 43393:
    case 43624: return win::TRUE; // help finder and the empty handlers
    default: break;
    }
    // Anything else belongs to the active document window, then its view.
    if (auto* child = dynamic_cast<CDocFrame*>(GetActiveDocumentFrame()); child && child->OnFrameCommand(id))
        return win::TRUE;
    // Placeholder and unrecognised views get nothing and the command is reported as not handled.
    // The view does not need the focus here, unlike in RouteFocused.
    if (win::HWND view = GetActiveDocumentView()) {
        switch (KindOf(view)) {
        case ViewKind::RichText:
        case ViewKind::TextEditor:
        case ViewKind::Hex: return EditingViewCommand(view, KindOf(view), id);
        case ViewKind::Image:
        case ViewKind::Preview:
        case ViewKind::SpreadsheetPreview: return Viewers().OnViewerCommand(view, id);
        case ViewKind::ArchiveList: return Archives().OnArchiveViewCommand(view, id);
        default: break;
        }
    }
    return win::FALSE;
}

// TRUE means ui holds the answer; FALSE leaves the decision to the caller. The tests follow the
// order of OnCommand so that the state shown comes from the part that would run the command.
win::BOOL CMainFrame::OnUpdateCommand(win::CCmdUI& ui) {
    const UINT id = ui.m_nID;
    win::BOOL enabled = win::FALSE;
    if (win::HWND tree = FtpClient().GetFtpTreeWindow(); tree && FocusedWindow() == tree && !In(kToFtpTree, id) &&
                                                         FtpClient().OnUpdateFtpTreeCommand(id, enabled)) {
        ui.Enable(enabled);
        return win::TRUE;
    }
    if (win::HWND list = FileManager().GetFileListWindow(); list && FocusedWindow() == list &&
                                                           !In(kFocusRouted, id) &&
                                                           FileManager().OnUpdateFileListCommand(id, enabled)) {
        ui.Enable(enabled);
        return win::TRUE;
    }
    // The focused remote list answers its own commands the same way.
    if (win::HWND list = FtpClient().GetRemoteListWindow(); list && FocusedWindow() == list &&
                                                           !FindRemoteOrTree(id) &&
                                                           FtpClient().OnUpdateRemoteListCommand(id, enabled)) {
        ui.Enable(enabled);
        return win::TRUE;
    }
    // A focused file list that knows these commands has answered above, so the list is out of
    // reach here and they are grayed.
    if (In(kLocalListOnly, id)) {
        ui.Enable(win::FALSE);
        return win::TRUE;
    }
    if (In(kToFtpTree, id) || In(kToQueueBar, id) || In(kToFolderTree, id)) {
        // These members skip their owner's update handler, so a state set there has no effect on
        // them.
        if (In(kAlwaysEnabled, id)) {
            ui.Enable(win::TRUE);
            return win::TRUE;
        }
        if (In(kToFtpTree, id))
            FtpClient().OnUpdateFtpTreeCommand(id, enabled);
        else if (In(kToQueueBar, id))
            FtpClient().OnUpdateQueueCommand(id, enabled);
        else
            FileManager().OnUpdateFolderTreeCommand(id, enabled);
        ui.Enable(enabled);
        return win::TRUE;
    }
    if (In(kFocusRouted, id)) {
        UpdateFocused(*this, ui);
        return win::TRUE;
    }
    if (OnUpdateAppServiceCommand(id, enabled)) {
        ui.Enable(enabled);
        return win::TRUE;
    }
    if (const RemoteOrTree* entry = FindRemoteOrTree(id)) {
        if (RemoteListHasSelection(*this))
            FtpClient().OnUpdateRemoteListCommand(entry->remoteId, enabled);
        else
            FtpClient().OnUpdateFtpTreeCommand(id, enabled);
        ui.Enable(enabled);
        return win::TRUE;
    }
    const bool anyOpen = CountOpen() > 0;
    switch (id) {
    case 43104:
    case 43896:
    case 43662:
    case 43859:
    case 43860:
    case 40998:
    case 42865:
    case 41031:
    case 43855:
    case 41049:
    case 41012:
    case 10830:
    case kNewDocumentCommand:
    case 57670:
    case ID_APP_ABOUT:
    case ID_APP_EXIT:
    case ID_TRAY_EXIT:
    case ID_TRAY_MAXIMIZE: ui.Enable(win::TRUE); return win::TRUE;
    case 41073: ui.Enable(anyOpen); return win::TRUE;
    // Without a selected file there is nothing to open (the message would name nothing).
    case 42752: ui.Enable(Context() && Context()->FilePath[0] != '\0'); return win::TRUE;
    case 57602:
    case 43394:
    // Closing document windows is blocked in editor-maximize mode, while the docking bars are
    // hidden and wait to be restored by OnMaximizeEditor.
    case 43396: ui.Enable(!g_bEditorMaximized && anyOpen); return win::TRUE;
    case 41063: ui.Enable(CountOpen() >= 2); return win::TRUE;
    // Needs a second window to go to and a remembered handle that still names a window, since the
    // remembered document may have been closed.
    case 41062: ui.Enable(CountOpen() >= 2 && g_pMdiRemembered && win::IsWindow(g_pMdiRemembered)); return win::TRUE;
    case 43385: ui.SetCheck(m_wndLocalBar.IsVisible() ? 1 : 0); return win::TRUE;
    case 43848: ui.SetCheck(m_wndFtpBar.IsVisible() ? 1 : 0); return win::TRUE;
    case 10762: ui.SetCheck(m_wndQueueBar.IsVisible() ? 1 : 0); return win::TRUE;
    case 43547:
        ui.Enable(anyOpen);
        ui.SetCheck(g_bEditorMaximized ? 1 : 0);
        return win::TRUE;
    case 41351: ui.SetCheck(m_wndToolBar.IsWindowVisible() ? 1 : 0); return win::TRUE;
    case 41033:
    case 43606: ui.SetCheck(g_optAPPTextLabelToolbar == 0 ? 1 : 0); return win::TRUE;
    case 43609: ui.SetCheck(g_optAPPTextLabelToolbar == 1 ? 1 : 0); return win::TRUE;
    case 43608: ui.SetCheck(g_optAPPTextLabelToolbar == 2 ? 1 : 0); return win::TRUE;
    case 43881:
    case 43882:
    case 43883: {
        int mode = id == 43881 ? 1 : id == 43882 ? 0 : 2;
        // With an idle connection the check shows that connection's mode. Without one the items
        // are grayed, and the check falls back to the saved option: an option of 2 marks Auto
        // Detect.
        if (RERUThread* thread = IdleConnectedThread()) {
            ui.Enable(win::TRUE);
            ui.SetCheck(thread->GetTransferMode() == mode ? 1 : 0);
        } else {
            ui.Enable(win::FALSE);
            ui.SetCheck(g_optFtpTransmission == mode ? 1 : 0);
        }
        return win::TRUE;
    }
    case 43892: ui.Enable(g_bMachineKeyWritable ? win::TRUE : win::FALSE); return win::TRUE;
    case 43936: {
        // Read from the registry each time, so a change made by another program shows up. A
        // missing value counts as 1, and the item then reads "Stop Using Scheduler".
        win::DWORD on = RegReadDword(win::HKEY_LOCAL_MACHINE, GetMachineKeyName(), "Auto Scheduler", 1);
        RegisterStrings();
        ui.SetText(UiText(on ? 48177 : 48176));
        ui.Enable(g_bMachineKeyWritable ? win::TRUE : win::FALSE);
        return win::TRUE;
    }
    case 32792: ui.Enable(IsFtpProtocolHandler() ? win::FALSE : win::TRUE); return win::TRUE;
    case 41352:
        // This command has no state of its own and borrows that of 43851 from the FTP tree.
        FtpClient().OnUpdateFtpTreeCommand(43851, enabled);
        ui.Enable(enabled);
        return win::TRUE;
    case 10803:
    case 10804: return win::TRUE; // leaves the item as it is
    case ID_TRAY_RESTORE: ui.SetText(UiText(m_bShown ? 65332 : 65331)); return win::TRUE;
    case ID_TOGGLE_TRAY: ui.SetCheck(m_bTrayEnabled ? 1 : 0); return win::TRUE;
    case ID_CLOSE_WINDOW: ui.Enable(m_bTrayEnabled ? win::TRUE : win::FALSE); return win::TRUE;
    default: break;
    }
    // The active document window's own update, then its view's.
    if (auto* child = dynamic_cast<CDocFrame*>(GetActiveDocumentFrame()); child && child->OnUpdateFrameCommand(ui))
        return win::TRUE;
    if (win::HWND view = GetActiveDocumentView()) {
        switch (KindOf(view)) {
        case ViewKind::RichText:
        case ViewKind::TextEditor:
        case ViewKind::Hex:
            if (UpdateEditingViewCommand(view, KindOf(view), id, enabled)) {
                ui.Enable(enabled);
                return win::TRUE;
            }
            break;
        case ViewKind::Image: {
            // Checks and texts too: the zoom and tool items, Undo and Redo.
            ViewerServices::CommandState state;
            state.id = id;
            // A command the image view does not know leaves the switch and ends in the FALSE
            // below.
            if (!Viewers().OnUpdateViewerCommandState(view, state))
                break;
            ui.Enable(state.enabled);
            ui.SetCheck(state.check);
            // The text is optional: most menu items keep their resource text, and setting it
            // without this test would replace that with whatever the state happened to hold.
            if (state.textSet)
                ui.SetText(state.text);
            return win::TRUE;
        }
        case ViewKind::Preview:
        case ViewKind::SpreadsheetPreview:
            if (Viewers().OnUpdateViewerCommand(view, id, enabled)) {
                ui.Enable(enabled);
                return win::TRUE;
            }
            break;
        default: break;
        }
    }
    return win::FALSE;
}

void CMainFrame::ShowImageMenu() {
    // Null when the menu bar has no such popup. The visibility is changed only when it differs,
    // because this runs on idle as well and would otherwise disturb the menu bar each time.
    QMenu* image = FindMenuBarPopup(kImageMenuTitle);
    const bool shown = KindOf(GetActiveDocumentView()) == ViewKind::Image;
    if (image && image->menuAction()->isVisible() != shown)
        image->menuAction()->setVisible(shown);
}

void CMainFrame::OnIdleUpdateCmdUI() {
    win::CMDIFrameWnd::OnIdleUpdateCmdUI();
    if (!IsWindowVisible())
        return;
    ShowImageMenu();
    // The image window's buttons post their commands here: they are
    // updated here as the menu items are. (The other document windows'
    // buttons stay as their frames made them.)
    win::CMDIChildWnd* child = GetActiveDocumentFrame();
    if (!child || !child->Inner() || KindOf(GetActiveDocumentView()) != ViewKind::Image)
        return;
    for (QToolBar* bar : child->Inner()->findChildren<QToolBar*>()) {
        if (!bar->isVisible())
            continue;
        for (QAction* action : bar->actions()) {
            // Separators and actions without a command id have nothing to look up and keep their
            // state.
            if (action->isSeparator() || !action->data().isValid())
                continue;
            win::CCmdUI ui;
            ui.m_nID = action->data().toUInt();
            // No update handler answered: the button is enabled if some part handles its command,
            // and its check is left alone.
            if (!OnUpdateCommand(ui)) {
                action->setEnabled(HasCommandHandler(ui.m_nID) != win::FALSE);
                continue;
            }
            action->setEnabled(ui.m_bEnabled);
            // Qt ignores setChecked on an action that is not checkable, so this comes first. When
            // a pressed button's check drops to 0 it stays checkable for this pass, so the next
            // line can release it; on the following pass it becomes a plain button again.
            action->setCheckable(ui.m_nCheck != 0 || action->isChecked());
            action->setChecked(ui.m_nCheck != 0);
        }
    }
}

// ---- editor-maximize mode

void CMainFrame::OnMaximizeEditor() {
    // The window is found as in GetActiveDocumentFrame: the active one, else the topmost. It may
    // be null with no document open, and then just the bars are switched.
    QMdiSubWindow* active = MDIClient() ? MDIClient()->activeSubWindow() : nullptr;
    if (!active && MDIClient()) {
        QList<QMdiSubWindow*> order = MDIClient()->subWindowList(QMdiArea::StackingOrder);
        active = order.isEmpty() ? nullptr : order.back();
    }
    // The two arrays run in parallel, so bars[i] and saved[i] must name the same bar.
    win::CSizingControlBar* bars[] = {&m_wndFtpBar, &m_wndLocalBar, &m_wndQueueBar};
    int* saved[] = {&m_bSavedFtpBarVisible, &m_bSavedLocalBarVisible, &m_bSavedQueueBarVisible};
    if (!g_bEditorMaximized) {
        // Saved before a bar is hidden, as the layout read back on leaving has to be the one the
        // user had.
        win::CSizingControlBar::GlobalSaveState(this, "DockBars");
        m_bSavedZoom = active && active->isMaximized() ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            *saved[i] = 0;
            // Bars that do not exist or that float are left as they are. Their saved flag stays 0,
            // so leaving the mode does not show them either.
            if (!bars[i]->GetSafeHwnd() || bars[i]->IsFloating())
                continue;
            *saved[i] = bars[i]->IsVisible() ? 1 : 0;
            if (*saved[i])
                ShowControlBar(bars[i], win::FALSE, win::FALSE);
        }
        if (active && !m_bSavedZoom)
            active->showMaximized();
        g_bEditorMaximized = 1;
        return;
    }
    for (int i = 2; i >= 0; --i) { // queue bar, local browser, FTP browser
        // Shows only what entering the mode hid; a bar the user had already closed stays closed.
        if (bars[i]->GetSafeHwnd() && *saved[i])
            ShowControlBar(bars[i], win::TRUE, win::FALSE);
    }
    // Applies to the window that is active now, with the zoom noted on entry: if that window was
    // already maximized then, nothing is undone.
    if (active && !m_bSavedZoom)
        active->showNormal();
    // Comes after the bars are shown again, so the stored layout has the last word over what
    // showing them did.
    win::CSizingControlBar::GlobalLoadState(this, "DockBars");
    g_bEditorMaximized = 0;
}

// ---- menu loop

void CMainFrame::OnInitMenu() {
    RegisterStrings();
    win::HWND view = GetActiveDocumentView();
    // Stays -1 for views that bring no Edit menu of their own, such as an archive list. The
    // function then returns early and the Edit menu remains as it was last set.
    int kind = -1;
    win::UINT menuId = 0;
    switch (KindOf(view)) {
    case ViewKind::RichText: kind = 1, menuId = 313; break;
    case ViewKind::TextEditor: kind = 0, menuId = 316; break;
    case ViewKind::Hex: kind = 2, menuId = 315; break;
    case ViewKind::Image: kind = 3; break;
    default:
        // The HTML preview view (second pane of an HTML frame) counts as text.
        if (auto* html = dynamic_cast<CHtmlChildWnd*>(GetActiveDocumentFrame());
            html && view && view == html->GetOtherPane())
            kind = 0, menuId = 316;
        break;
    }
    ShowImageMenu();
    if (kind < 0)
        return;
    const std::string edit = UiText(65456);
    // The title is passed both as the one to find and as the new one, so the popup can be found
    // again next time. The kind is recorded only if a popup was replaced.
    if (ReplaceMenuBarPopup(edit, edit, kind == 3 ? ImageEditMenu() : EditMenuResource(menuId)) > 0)
        g_nEditMenuKind = kind;
}

// Prepares a popup just before it is seen: the window list is rebuilt first, then the icons and
// states are set, so the new entries are covered as well.
void CMainFrame::OnInitMenuPopup(QMenu* popup, int index, win::BOOL systemMenu) {
    if (systemMenu || g_bQuietMode)
        return;
    // The Window menu lists the document windows, oldest first.
    if (popup && popup->title() == "&Window" && MDIClient()) {
        // Clears the list of the previous opening. The loop runs over a copy of the action list,
        // so removing entries is harmless to it. The fixed items of this menu must keep ids below
        // kFirstMdiChild or they would be removed too.
        for (QAction* action : popup->actions())
            if (action->data().toUInt() >= kFirstMdiChild)
                popup->removeAction(action), action->deleteLater();
        QList<QMdiSubWindow*> children = MDIClient()->subWindowList(QMdiArea::CreationOrder);
        // The separator is given an id at the top of the window range so that the cleanup above
        // finds and removes it; without one a new separator would pile up at each opening.
        if (!children.isEmpty())
            popup->addSeparator()->setData(kFirstMdiChild + 0xFF);
        // Nine entries at most, so each gets a single digit as its key: the first window is &1 and
        // the ninth &9.
        for (int i = 0; i < children.size() && i < 9; ++i) {
            QAction* action =
                popup->addAction(QString("&%1 %2").arg(i + 1).arg(children[i]->widget() ? children[i]->windowTitle() : ""));
            win::UINT id = kFirstMdiChild + win::UINT(i);
            action->setData(id);
            // The lambda keeps the window handle and not the frame's pointer. The choice is posted
            // as an ordinary command and comes back through OnCommand.
            win::HWND self = m_hWnd;
            QObject::connect(action, &QAction::triggered, action,
                             [self, id] { win::PostMessage(self, win::WM_COMMAND, id, 0); });
        }
    }
    if (popup)
        ShowMenuImages(popup);
    UpdateMenuItems(popup);
    (void)index;
    // Keep the prompt readable: pane 0 takes the whole bar while a menu is open.
    if (m_nSavedPaneWidth == -1 && m_bMenuActive && m_wndStatusBar.GetSafeHwnd()) {
        // A width of -1 means nothing is saved, which lets this run once per menu session. If pane
        // 0 is 200 wide, 200 is stored and the pane widened; a submenu opened next finds 200 there
        // and does not save the widened values over it.
        m_wndStatusBar.GetPaneInfo(0, m_nSavedPaneId, m_nSavedPaneStyle, m_nSavedPaneWidth);
        m_wndStatusBar.SetPaneInfo(0, m_nSavedPaneId, win::SBPS_STRETCH | win::SBPS_NOBORDERS, 16384);
    }
}

void CMainFrame::OnMenuSelect(win::UINT id, win::UINT flags, QMenu* menu) {
    // This pair of values signals that the menu has closed. It undoes the widening made in
    // OnInitMenuPopup and puts the normal status text back.
    if (id == win::kMenuClosedItem && !menu) {
        if (m_nSavedPaneWidth != -1 && m_wndStatusBar.GetSafeHwnd()) {
            m_wndStatusBar.SetPaneInfo(0, m_nSavedPaneId, m_nSavedPaneStyle, m_nSavedPaneWidth);
            m_wndStatusBar.SetPaneText(0, g_szStatusText);
            // Marks the saved values as used, so the next menu session saves the pane afresh.
            m_nSavedPaneWidth = -1;
        }
        m_bMenuActive = 0;
        return;
    }
    // OnInitMenuPopup widens the pane only once this is set, so a popup that opens before the
    // first selection leaves the pane as it is.
    m_bMenuActive = 1;
    // The prompt: the first line of the command's string.
    if (!(flags & win::MF_POPUP) && id && m_wndStatusBar.GetSafeHwnd()) {
        // "Zooms in.\nZoom in" shows as "Zooms in."; a text without a line break is shown whole,
        // because substr then takes everything.
        std::string prompt = UiText(id);
        m_wndStatusBar.SetPaneText(0, prompt.substr(0, prompt.find('\n')));
    }
}

// ---- palette and printer settings

const win::MessageMap* CMainFrame::FrameMessageMap() {
    using F = CMainFrame;
    static const win::MessageMapOf<CMainFrame> map({
        {win::WM_QUERYNEWPALETTE, &F::OnQueryNewPalette},
        {win::WM_PALETTECHANGED, &F::OnPaletteChanged},
        {win::WM_DEVMODECHANGE, &F::OnDevModeChange},
    });
    // The map is a static built on the first call, so the pointer stays valid for the life of the
    // program.
    return &map;
}

win::LRESULT CMainFrame::OnQueryNewPalette(win::WPARAM, win::LPARAM) {
    if (!GetActiveDocumentFrame())
        return 0;
    // Screens here are true colour: no palette device.
    if (g_pViewerContext)
        g_pViewerContext->PaletteDevice = 0;
    // The view's answer is returned as the frame's own; with no view the answer is 0.
    win::HWND view = GetActiveDocumentView();
    return view ? win::SendMessage(view, win::WM_QUERYNEWPALETTE, 0, 0) : 0;
}

win::LRESULT CMainFrame::OnPaletteChanged(win::WPARAM changer, win::LPARAM) {
    // The window that changed the palette is passed along, so the view can recognise a change it
    // made itself.
    if (win::HWND view = GetActiveDocumentView())
        win::SendMessage(view, win::WM_PALETTECHANGED, changer, 0);
    return 0;
}

win::LRESULT CMainFrame::OnDevModeChange(win::WPARAM, win::LPARAM) {
    // The name of the changed device is not used. The default link passes FALSE on to
    // NotifyPrinterChanged, and an emptied link skips the notice.
    if (auto& notify = TheCommandLinks().notifyPrinterChanged)
        notify(false);
    return 0;
}
