// The shell context menu: per-folder menus built from the items, merged
// for several folders, shown with QMenu, and the commands they run.
#include "filemanager/shellcontextmenu.h"

#include <algorithm>
#include <cstring>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QStandardPaths>
#include <QWidget>

#include "core/appfolders.h"
#include "filemanager/chooseprogramdlg.h"
#include "filemanager/desktopentries.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/folderfileops.h"
#include "filemanager/propertiesdlg.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/folders.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/process.h"
#include "platform/ui/wnd.h"

namespace {

// Shared by every CShellContextMenu object. Once set, Choose takes its answer from it and no QMenu
// is made; setting an empty function brings the popup back.
CShellContextMenu::Chooser g_chooser;

// The root keeps its slash: "/a/b" gives "/a" and "/a" gives "/", where a bare substr would give
// an empty string. A path without a slash has no folder part and gives an empty string.
std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The text after the last slash, or the whole path when it has none; a path that ends in a slash
// gives an empty string.
std::string NamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a folder counts as a folder. A path that cannot be read counts
// as not a folder.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns a menu text into what the user reads: "Cu&t" becomes "Cut". In "A && B" the first '&' is
// kept because another follows it, and the second is dropped, which gives "A & B".
std::string WithoutAmpersand(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&')
            continue;
        plain += text[i];
    }
    return plain;
}

// The size test is strict, so a name that is nothing but the suffix does not match. A file called
// just ".lnk" therefore keeps its name in the Send To menu instead of being cut to an empty text.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() > n && ::strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The id stays 0 here; NumberCommands fills it in once the whole menu stands.
ShellMenuItem Command(const char* text, const char* verb, bool enabled = true) {
    ShellMenuItem item;
    item.text = text;
    item.verb = verb;
    item.enabled = enabled;
    return item;
}

ShellMenuItem Separator() {
    ShellMenuItem item;
    item.kind = ShellMenuItem::Separator;
    return item;
}

ShellMenuItem SubMenu(const char* text) {
    ShellMenuItem item;
    item.kind = ShellMenuItem::SubMenu;
    item.text = text;
    return item;
}

// Ids of a folder's own commands: their offset in menu order + 1.
void NumberCommands(ShellMenu& menu, win::UINT& next) {
    for (ShellMenuItem& item : menu) {
        if (item.kind == ShellMenuItem::Command)
            item.id = next++;
        else if (item.kind == ShellMenuItem::SubMenu)
            NumberCommands(item.items, next);
    }
}

// Keeps of menu only what other also has (by text, exactly); separators stay.
void KeepCommon(ShellMenu& menu, const ShellMenu& other) {
    // Walks from the back because erase returns the entry after the removed one, and the decrement
    // at the top of the loop then lands on the entry before it. No entry is skipped or visited
    // twice.
    for (auto it = menu.end(); it != menu.begin();) {
        --it;
        if (it->kind == ShellMenuItem::Separator || it->text.empty())
            continue;
        auto match = std::find_if(other.begin(), other.end(), [&](const ShellMenuItem& o) {
            return o.kind != ShellMenuItem::Separator && o.text == it->text;
        });
        if (match == other.end())
            it = menu.erase(it);
        else if (it->kind == ShellMenuItem::SubMenu && match->kind == ShellMenuItem::SubMenu)
            KeepCommon(it->items, match->items);
    }
}

// No separator first, last or twice in a row.
void TidySeparators(ShellMenu& menu) {
    ShellMenu tidy;
    for (ShellMenuItem& item : menu) {
        if (item.kind == ShellMenuItem::SubMenu)
            TidySeparators(item.items);
        if (item.kind == ShellMenuItem::Separator && (tidy.empty() || tidy.back().kind == ShellMenuItem::Separator))
            continue;
        tidy.push_back(std::move(item));
    }
    // The loop above cannot know that a separator will turn out to be the last entry, so a
    // trailing one is taken off here.
    while (!tidy.empty() && tidy.back().kind == ShellMenuItem::Separator)
        tidy.pop_back();
    menu = std::move(tidy);
}

// The pointer points into menu, so it holds only while that menu lives unchanged. A sub-menu entry
// is searched but is never itself the answer.
const ShellMenuItem* FindById(const ShellMenu& menu, win::UINT id) {
    for (const ShellMenuItem& item : menu) {
        if (item.kind == ShellMenuItem::SubMenu) {
            if (const ShellMenuItem* found = FindById(item.items, id))
                return found;
        } else if (item.kind != ShellMenuItem::Separator && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

// Looks at the top level only and returns a pointer into menu, which an insertion or removal there
// makes invalid.
ShellMenuItem* FindSubMenu(ShellMenu& menu, const char* text) {
    for (ShellMenuItem& item : menu)
        if (item.kind == ShellMenuItem::SubMenu && MenuTextDiffers(item.text.c_str(), text) == 0)
            return &item;
    return nullptr;
}

// Disabled commands are passed over, so asking by code for Paste while the clipboard holds no
// files finds nothing, just as the user could not pick it from the menu.
const ShellMenuItem* FindByVerb(const ShellMenu& menu, const std::string& verb) {
    for (const ShellMenuItem& item : menu) {
        if (item.kind == ShellMenuItem::SubMenu) {
            if (const ShellMenuItem* found = FindByVerb(item.items, verb))
                return found;
        } else if (item.kind == ShellMenuItem::Command && item.enabled && ::strcasecmp(item.verb.c_str(), verb.c_str()) == 0) {
            return &item;
        }
    }
    return nullptr;
}

const ShellMenuItem* FindDefault(const ShellMenu& menu) {
    for (const ShellMenuItem& item : menu)
        if (item.kind == ShellMenuItem::Command && item.isDefault && item.enabled)
            return &item;
    return nullptr;
}

// Each action carries its item's id as data, which is how Choose gets from the picked QAction back
// to an id. A sub-menu without entries is shown greyed, since there would be nothing to open.
void FillQMenu(QMenu* menu, const ShellMenu& items) {
    for (const ShellMenuItem& item : items) {
        switch (item.kind) {
        case ShellMenuItem::Separator: menu->addSeparator(); break;
        case ShellMenuItem::SubMenu: {
            QMenu* sub = menu->addMenu(QString::fromStdString(item.text));
            FillQMenu(sub, item.items);
            sub->setEnabled(item.enabled && !item.items.empty());
            break;
        }
        default: {
            QAction* action = menu->addAction(QString::fromStdString(item.text));
            action->setData(item.id);
            action->setEnabled(item.enabled);
            if (item.isDefault)
                menu->setDefaultAction(action);
            break;
        }
        }
    }
}

// One sub-menu level of the SendTo folder, sorted by shown name.
void FillSendTo(ShellMenu& menu, const std::string& folder, win::UINT& next, int depth) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // The names are read in full and the folder closed before any sub-folder is entered, so the
    // recursion does not hold one open directory per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        names.push_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        if (name == "." || name == ".." || ::strcasecmp(name.c_str(), "desktop.ini") == 0)
            continue;
        const std::string path = folder + "/" + name;
        ShellMenuItem item;
        struct stat st {}, own {};
        // A link is recognised by lstat, before stat follows it. Links to folders become targets
        // to send to, not sub-menus, so a link back to a parent folder cannot make the recursion
        // run in circles. A link whose target is gone is still listed; any other entry that stat
        // cannot read is left out.
        const bool linked = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        if (::stat(path.c_str(), &st) != 0 && !linked)
            continue;
        if (S_ISDIR(st.st_mode) && !linked) {
            // The top folder has depth 0, so folders found down to depth 8 are still opened and
            // those found at depth 9 are left out.
            if (depth > 8)
                continue;
            item.kind = ShellMenuItem::SubMenu;
            item.text = name;
            FillSendTo(item.items, path, next, depth + 1);
        } else {
            item.kind = ShellMenuItem::SendTo;
            item.target = path;
            item.text = name;
            DesktopEntry entry;
            // The shown name comes from the desktop entry when it can be read, otherwise from the
            // file name. "Printer.lnk" shows as "Printer", and an unreadable .desktop file keeps
            // its full name.
            if (EndsWithNoCase(name, ".desktop") && ReadDesktopEntry(path, name, entry))
                item.text = entry.name;
            else if (EndsWithNoCase(name, ".lnk"))
                item.text = name.substr(0, name.size() - 4);
            item.id = next++;
        }
        const QString shown = QString::fromStdString(item.text);
        // Insertion sort by shown text, ignoring case: with "beta" already in the list, "Alpha"
        // goes before it. Sorting the file names first would not do, because the shown text may
        // come from inside a desktop entry.
        auto at = std::find_if(menu.begin(), menu.end(), [&](const ShellMenuItem& other) {
            return QString::fromStdString(other.text).compare(shown, Qt::CaseInsensitive) >= 0;
        });
        menu.insert(at, std::move(item));
    }
}

// The SendTo folder of our data folder; made on first use with the
// desktop's usual targets (its Desktop and Documents folders), which the
// user may then change or delete like any other entry.
std::string SendToFolder() {
    const std::string folder = JoinFolderPath(GetBaseFolder(), "SendTo");
    struct stat st {};
    // An existing folder is returned untouched, so a default target the user deleted does not come
    // back with the next menu. If the folder cannot be made, its path is still returned and
    // FillSendTo then finds nothing to list.
    if (::stat(folder.c_str(), &st) == 0 || !win::CreateFolderPath(folder, 0700))
        return folder;
    for (QStandardPaths::StandardLocation where : {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation}) {
        const std::string target = QStandardPaths::writableLocation(where).toStdString();
        // The home folder stands for a missing one: no entry then.
        if (target.empty() || target == QDir::homePath().toStdString() || !IsFolder(target))
            continue;
        const std::string link = JoinFolderPath(folder, QStandardPaths::displayName(where).toStdString());
        // An entry that cannot be made is simply missing from the menu.
        const int made = ::symlink(target.c_str(), link.c_str());
        (void)made;
    }
    return folder;
}

} // namespace

// Returns an empty string, not null, for a code without a verb, so TrackAndInvoke can test the
// first character. The verbs must match the ones GroupMenu gives its commands.
const char* ShellVerbOfCode(int code) {
    switch (code) {
    case kShellCmdProperties: return "properties";
    case kShellCmdDelete: return "delete";
    case kShellCmdCut: return "cut";
    case kShellCmdCopy: return "copy";
    case kShellCmdPaste: return "paste";
    case kShellCmdOpen: return "open";
    case kShellCmdLink: return "link";
    case kShellCmdUndo: return "undo";
    default: return "";
    }
}

// Expects text without the mark, such as "Send To" style plain words; the case must match.
// Sub-menu entries are searched at the place where they stand, but their own text is not compared.
win::UINT FindShellMenuId(const ShellMenu& menu, const std::string& text) {
    for (const ShellMenuItem& item : menu) {
        if (item.kind == ShellMenuItem::SubMenu) {
            if (win::UINT id = FindShellMenuId(item.items, text))
                return id;
        } else if (item.kind != ShellMenuItem::Separator && WithoutAmpersand(item.text) == text) {
            return item.id;
        }
    }
    return 0;
}

// An empty selection counts as No and shows no question. A single item is named by its full path,
// with a wording of its own for folders; several are only counted.
win::BOOL ConfirmTrashDelete(win::HWND owner, const std::vector<std::string>& paths) {
    if (paths.empty())
        return win::FALSE;
    std::string text;
    if (paths.size() == 1)
        text = IsFolder(paths[0]) ? "Are you sure you want to send the folder " + paths[0] +
                                        " and all its contents to the Recycle Bin?"
                                  : "Are you sure you want to send '" + paths[0] + "' to the Recycle Bin?";
    else
        text = "Are you sure you want to send these " + std::to_string(paths.size()) + " items to the Recycle Bin?";
    return win::MessageBox(owner, text.c_str(), "Confirm File Delete", win::MB_YESNO | win::MB_ICONINFORMATION) ==
                   win::IDYES
               ? win::TRUE
               : win::FALSE;
}

// Answers like ConfirmTrashDelete, No for an empty list included, but the wording leaves out the
// Recycle Bin.
win::BOOL ConfirmPermanentDelete(win::HWND owner, const std::vector<std::string>& paths) {
    if (paths.empty())
        return win::FALSE;
    std::string text;
    if (paths.size() == 1)
        text = IsFolder(paths[0]) ? "Are you sure you want to remove the folder " + paths[0] + " and all its contents?"
                                  : "Are you sure you want to delete " + paths[0] + "?";
    else
        text = "Are you sure you want to delete these " + std::to_string(paths.size()) + " items?";
    return win::MessageBox(owner, text.c_str(), "Confirm File Delete", win::MB_YESNO | win::MB_ICONQUESTION) ==
                   win::IDYES
               ? win::TRUE
               : win::FALSE;
}

void CShellContextMenu::SetChooserForTest(Chooser chooser) {
    g_chooser = std::move(chooser);
}

CShellContextMenu::CShellContextMenu() = default;
CShellContextMenu::~CShellContextMenu() = default;

// Clears the selection but leaves m_pOps, so SetFileOps may be called before or after the items
// are set.
void CShellContextMenu::Reset() {
    m_groups.clear();
    m_paths.clear();
}

void CShellContextMenu::SetObject(win::IShellFolder* folder, win::LPCITEMIDLIST item) {
    Reset();
    std::string path;
    // Only files and folders on disk: the computer, the network and the
    // trash parse as names of their own, which no command here can take.
    if (!folder || !item || !GetItemDisplayName(folder, item, win::SHGDN_FORPARSING, path) || path.empty() ||
        path[0] != '/')
        return;
    // m_paths and m_groups are kept in step: the same item appears in both, in the one as a flat
    // list and in the other under its folder.
    m_paths = {path};
    m_groups.push_back({FolderPart(path), {path}});
}

// A group without items stands for the folder's background. m_paths stays empty, and GroupMenu
// then offers just Paste and Properties.
void CShellContextMenu::SetFolder(const std::string& folderPath) {
    Reset();
    if (!folderPath.empty())
        m_groups.push_back({folderPath, {}});
}

void CShellContextMenu::SetObjects(const std::vector<std::string>& paths) {
    Reset();
    m_paths = paths;
    std::sort(m_paths.begin(), m_paths.end());
    // A new group starts whenever the folder differs from that of the path before: /a/x, /a/y and
    // /b/z give the group /a with two items and the group /b with one. The last group therefore
    // holds the path that sorts last, which BuildMenu and RunItem rely on.
    for (const std::string& path : m_paths) {
        const std::string folder = FolderPart(path);
        if (m_groups.empty() || m_groups.back().folder != folder)
            m_groups.push_back({folder, {}});
        m_groups.back().items.push_back(path);
    }
}

std::vector<std::string> CShellContextMenu::AllItems() const {
    std::vector<std::string> all;
    for (const Group& group : m_groups)
        all.insert(all.end(), group.items.begin(), group.items.end());
    return all;
}

// Does nothing when the menu has no Open With entry, as for a folder's background. The list is
// made for this one path, even when several items are selected.
void CShellContextMenu::AddOpenWith(ShellMenu& menu, const std::string& path) const {
    ShellMenuItem* sub = FindSubMenu(menu, kOpenWithText);
    if (!sub)
        return;
    sub->items.clear();
    // Ids run on from kOpenWithFirstId without gaps, and Choose Program takes the one after the
    // last application. With three applications they get 1999 to 2001 and Choose Program gets
    // 2002.
    win::UINT next = kOpenWithFirstId;
    for (const DesktopEntry& entry : ApplicationsForFile(path)) {
        ShellMenuItem item;
        item.kind = ShellMenuItem::OpenWith;
        item.id = next++;
        item.text = entry.name;
        item.target = entry.id;
        sub->items.push_back(item);
    }
    // With no application for the file, Choose Program stands alone and needs no separator above
    // it.
    if (!sub->items.empty())
        sub->items.push_back(Separator());
    ShellMenuItem choose;
    choose.kind = ShellMenuItem::ChooseProgram;
    choose.id = next;
    choose.text = kChooseProgramText;
    sub->items.push_back(choose);
}

// Filled anew for each menu, so changes the user made in the SendTo folder show at once. With
// nothing to send to, the sub-menu stays in place but is disabled.
void CShellContextMenu::AddSendTo(ShellMenu& menu) const {
    ShellMenuItem* sub = FindSubMenu(menu, kSendToText);
    if (!sub) {
        // Before Properties, as the folders' own menus have it.
        auto at = std::find_if(menu.begin(), menu.end(), [](const ShellMenuItem& i) { return i.verb == "properties"; });
        at = menu.insert(at, SubMenu(kSendToText));
        sub = &*at;
    }
    sub->items.clear();
    win::UINT next = kSendToFirstId;
    FillSendTo(sub->items, SendToFolder(), next, 0);
    sub->enabled = !sub->items.empty();
}

// Builds the menu of one group with its two sub-menus still empty; BuildMenu fills them after
// merging. TrackAndInvoke also uses this menu to look up a command by code, where the sub-menus
// are not needed.
ShellMenu CShellContextMenu::GroupMenu(const Group& group, bool canRename) const {
    ShellMenu menu;
    if (group.items.empty()) {
        menu.push_back(Command("&Paste", "paste", ClipboardHoldsFiles() != 0));
        menu.push_back(Separator());
        menu.push_back(Command("P&roperties", "properties"));
    } else {
        // Paste needs exactly one folder as its destination, so it is offered for a single folder
        // but not for a file or for several folders. Explore needs every item to be a folder; one
        // file among them makes Open the default instead.
        const bool allFolders = std::all_of(group.items.begin(), group.items.end(), IsFolder);
        const bool oneFolder = allFolders && group.items.size() == 1;
        if (allFolders) {
            ShellMenuItem explore = Command("&Explore", "explore");
            explore.isDefault = true;
            menu.push_back(explore);
            menu.push_back(Command("&Open", "open"));
        } else {
            ShellMenuItem open = Command("&Open", "open");
            open.isDefault = true;
            menu.push_back(open);
        }
        menu.push_back(SubMenu(kOpenWithText));
        menu.push_back(Separator());
        menu.push_back(SubMenu(kSendToText));
        menu.push_back(Separator());
        menu.push_back(Command("Cu&t", "cut"));
        menu.push_back(Command("&Copy", "copy"));
        if (oneFolder)
            menu.push_back(Command("&Paste", "paste", ClipboardHoldsFiles() != 0));
        menu.push_back(Separator());
        menu.push_back(Command("Create &Link", "link"));
        menu.push_back(Command("&Delete", "delete"));
        if (canRename && group.items.size() == 1)
            menu.push_back(Command("Rena&me", "rename"));
        menu.push_back(Separator());
        menu.push_back(Command("P&roperties", "properties"));
    }
    // Numbered last, when the entries are final. For one file that may be renamed this gives Open
    // 1, Cut 2, Copy 3, Create Link 4, Delete 5, Rename 6 and Properties 7; the empty sub-menus
    // take no number.
    win::UINT next = 1;
    NumberCommands(menu, next);
    return menu;
}

// Merge first, then fill the sub-menus, then tidy. The sub-menus must come after the merge,
// because KeepCommon would compare their entries with the empty sub-menus of the other groups and
// remove them all.
ShellMenu CShellContextMenu::BuildMenu(win::BOOL canRename) {
    if (m_groups.empty())
        return {};
    // The last group's menu, less what another group's menu lacks.
    ShellMenu menu = GroupMenu(m_groups.back(), canRename != 0);
    // Ids are not given out again after the merge, so they may have gaps but stay unique. The
    // merged menu may lack a default: if the last group holds folders and another holds files,
    // Explore is dropped and the Open that stays is not marked.
    for (std::size_t i = 0; i + 1 < m_groups.size(); ++i)
        KeepCommon(menu, GroupMenu(m_groups[i], canRename != 0));
    if (!m_groups.back().items.empty()) {
        AddOpenWith(menu, m_paths.empty() ? m_groups.back().items.back() : m_paths.back());
        AddSendTo(menu);
    }
    TidySeparators(menu);
    return menu;
}

// Returns the id of the picked entry, or 0 when the popup is closed without a choice. exec runs
// its own event loop, so the call returns only after the menu is gone.
win::UINT CShellContextMenu::Choose(win::HWND owner, int x, int y, const ShellMenu& menu) const {
    if (g_chooser)
        return g_chooser(menu);
    win::CWnd* window = owner ? win::CWnd::FromHandle(owner) : nullptr;
    QMenu popup(window ? window->GetWidget() : nullptr);
    FillQMenu(&popup, menu);
    QAction* chosen = popup.exec(QPoint(x, y));
    return chosen ? chosen->data().toUInt() : 0;
}

int CShellContextMenu::TrackAndInvoke(win::HWND owner, int x, int y, int code, win::BOOL exploreAllowed,
                                      win::BOOL async, win::BOOL canRename) {
    if (m_groups.empty())
        return kShellNothingRun;
    const ShellMenu menu = BuildMenu(canRename);
    if (code == kShellCmdMenu) {
        // The id is looked up in the same menu that was shown, which must stay alive while RunItem
        // uses the item. The enabled test matters for a chooser, which can return the id of a
        // greyed entry that a user could not pick.
        const win::UINT id = Choose(owner, x, y, menu);
        const ShellMenuItem* item = id ? FindById(menu, id) : nullptr;
        if (!item || !item->enabled)
            return kShellNothingRun;
        return RunItem(owner, *item, m_groups, exploreAllowed, async);
    }
    // By code: each folder's own menu, last to first.
    int result = kShellNothingRun;
    // Unlike a choice from the merged menu, each group is asked on its own. Delete by code
    // therefore puts one question per group, where the menu puts a single one for the whole
    // selection.
    for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group) {
        const ShellMenu own = GroupMenu(*group, canRename != 0);
        const ShellMenuItem* item = nullptr;
        if (code == kShellCmdDefault)
            item = FindDefault(own);
        else if (const char* verb = ShellVerbOfCode(code); *verb) {
            item = FindByVerb(own, verb);
            if (!item && code == kShellCmdOpen)
                item = FindByVerb(own, "opennew");
        }
        if (!item) {
            if (code == kShellCmdProperties && m_groups.size() > 1) {
                CPropertiesDlg(AllItems(), owner).DoModal();
                return kShellCommandRan;
            }
            return kShellNothingRun;
        }
        // Properties, copy and cut act on the whole selection at once.
        if (item->verb == "properties" || item->verb == "copy" || item->verb == "cut")
            return RunItem(owner, *item, m_groups, exploreAllowed, async);
        result = RunVerb(owner, item->verb, *group, exploreAllowed);
        // Explore and rename are left to the caller, so the remaining groups are not run.
        if (result == kShellExplore || result == kShellRename)
            return result;
    }
    return result;
}

// Runs an entry picked from the menu for the whole selection. Open With, Choose Program and Send
// To are handled by kind, since they have a target or a dialog instead of a verb; commands go on
// to the verb tests below.
int CShellContextMenu::RunItem(win::HWND owner, const ShellMenuItem& item, const std::vector<Group>& groups,
                               win::BOOL exploreAllowed, win::BOOL) {
    const std::vector<std::string> all = AllItems();
    switch (item.kind) {
    case ShellMenuItem::OpenWith: {
        DesktopEntry entry;
        // The menu holds just the desktop id, so the entry is looked up again here; if it is not
        // found, nothing is started.
        if (!FindDesktopEntry(item.target, entry))
            return kShellNothingRun;
        // Several folders: the file that sorts last, as the list was made for it.
        const std::vector<std::string> files =
            groups.size() > 1 ? std::vector<std::string>{m_paths.back()} : all;
        LaunchDesktopEntry(entry, files);
        return kShellCommandRan;
    }
    case ShellMenuItem::ChooseProgram: {
        CChooseProgramDlg dialog(owner);
        if (dialog.DoModal() != win::IDOK || dialog.m_strChosenId.empty())
            return kShellNothingRun;
        DesktopEntry entry;
        if (!FindDesktopEntry(dialog.m_strChosenId, entry))
            return kShellNothingRun;
        LaunchDesktopEntry(entry, groups.size() > 1 ? std::vector<std::string>{m_paths.back()} : all);
        return kShellCommandRan;
    }
    case ShellMenuItem::SendTo: RunSendTo(owner, item.target); return kShellCommandRan;
    case ShellMenuItem::Command: break;
    default: return kShellNothingRun;
    }
    // When exploring is not allowed, the verb falls through to RunVerb, which treats it like open.
    if (item.verb == "explore" && exploreAllowed)
        return kShellExplore;
    if (item.verb == "rename")
        return kShellRename;
    if (item.verb == "properties") {
        std::vector<std::string> targets = all;
        // A folder's background has no items, so Properties shows the folder itself.
        if (targets.empty() && !groups.empty())
            targets.push_back(groups.back().folder);
        CPropertiesDlg(targets, owner).DoModal();
        return kShellCommandRan;
    }
    if (item.verb == "copy" || item.verb == "cut") {
        CopyFilesToClipboard(all, item.verb == "cut" ? win::TRUE : win::FALSE);
        return kShellCommandRan;
    }
    if (item.verb == "delete") {
        // One question for the whole selection, then one job per folder.
        if (!ConfirmTrashDelete(owner, all) || !m_pOps)
            return kShellNothingRun;
        m_pOps->Delete(owner, all, win::FALSE);
        return kShellCommandRan;
    }
    // What is left here runs once per group. RunVerb returns 0 or 1 for these verbs, so the
    // maximum is kShellCommandRan as soon as one group ran something, and a group that ran nothing
    // does not stop the others.
    int result = kShellNothingRun;
    for (const Group& group : groups)
        result = std::max(result, RunVerb(owner, item.verb, group, exploreAllowed));
    return result;
}

// Runs a verb for one group. It is called by TrackAndInvoke for commands asked for by code and by
// RunItem for verbs that have no handling of their own for the whole selection.
int CShellContextMenu::RunVerb(win::HWND owner, const std::string& verb, const Group& group,
                               win::BOOL exploreAllowed) {
    if (verb == "explore" && exploreAllowed)
        return kShellExplore;
    if (verb == "rename")
        return kShellRename;
    if (verb == "open" || verb == "explore") {
        // Each file with its type's default program; one start per program.
        std::map<std::string, std::pair<DesktopEntry, std::vector<std::string>>> byProgram;
        for (const std::string& path : group.items) {
            const std::vector<DesktopEntry> apps = ApplicationsForFile(path);
            if (apps.empty()) {
                ShellOpenFile(path);
                continue;
            }
            auto& slot = byProgram[apps.front().id];
            slot.first = apps.front();
            slot.second.push_back(path);
        }
        for (const auto& [id, run] : byProgram)
            LaunchDesktopEntry(run.first, run.second);
        return kShellCommandRan;
    }
    if (verb == "copy" || verb == "cut") {
        CopyFilesToClipboard(group.items, verb == "cut" ? win::TRUE : win::FALSE);
        return kShellCommandRan;
    }
    if (verb == "paste") {
        // Into the folder itself for a background, otherwise into the selected item. GroupMenu
        // offers Paste on items only when there is a single one and it is a folder, so the front
        // item is the right destination.
        const std::string target = group.items.empty() ? group.folder : group.items.front();
        return m_pOps && m_pOps->Paste(owner, target) ? kShellCommandRan : kShellNothingRun;
    }
    if (verb == "delete") {
        if (!ConfirmTrashDelete(owner, group.items) || !m_pOps)
            return kShellNothingRun;
        m_pOps->Delete(owner, group.items, win::FALSE);
        return kShellCommandRan;
    }
    if (verb == "link") {
        // The link is made in the folder that holds the item. A failure is shown to the user and
        // the loop goes on with the next path.
        for (const std::string& path : group.items) {
            std::string link;
            if (CreateShortcutToFile(group.folder, path, link) != 0) {
                const std::string text = "A link to \"" + NamePart(path) + "\" cannot be made in " + group.folder + ".";
                win::MessageBox(owner, text.c_str(), "Create Link", win::MB_OK | win::MB_ICONEXCLAMATION);
            }
        }
        return kShellCommandRan;
    }
    if (verb == "properties") {
        CPropertiesDlg(group.items.empty() ? std::vector<std::string>{group.folder} : group.items, owner).DoModal();
        return kShellCommandRan;
    }
    return kShellNothingRun;
}

// Decides by what the entry is: a desktop entry is launched with the files, a folder receives
// copies of them, and an executable file is started with them. Anything else is passed over
// without a message.
void CShellContextMenu::RunSendTo(win::HWND owner, const std::string& entryPath) {
    const std::vector<std::string> all = AllItems();
    if (EndsWithNoCase(entryPath, ".desktop")) {
        DesktopEntry entry;
        if (ReadDesktopEntry(entryPath, NamePart(entryPath), entry))
            LaunchDesktopEntry(entry, all);
        return;
    }
    std::string target;
    // An entry that is no shortcut, or one that does not resolve, stands for itself, so a program
    // placed directly in the SendTo folder can be run.
    if (ResolveShortcutSilent(entryPath, target) != 0 || target.empty())
        target = entryPath;
    // Must come before the X_OK test below: on a folder that permission means it may be entered,
    // so most folders would pass as programs.
    if (IsFolder(target)) {
        // The selection is pasted into the folder as a copy.
        CopyFilesToClipboard(all, win::FALSE);
        // A second menu object pastes as if the user had picked Paste on the target folder. The
        // files must already be on the clipboard, because GroupMenu enables Paste only then, and
        // SetFileOps is needed because RunVerb pastes through it. This replaces whatever the
        // clipboard held before.
        CShellContextMenu paste;
        paste.SetObjects({target});
        paste.SetFileOps(m_pOps);
        paste.TrackAndInvoke(owner, 0, 0, kShellCmdPaste, win::FALSE, win::TRUE, win::TRUE);
        return;
    }
    if (::access(target.c_str(), X_OK) == 0) {
        // The program comes first and each selected path follows as an argument of its own, so
        // spaces in a name need no quoting.
        std::vector<std::string> args{target};
        args.insert(args.end(), all.begin(), all.end());
        const pid_t pid = StartProgram(args, std::string());
        // The child is handed over for reaping, since nobody here waits for it and it would
        // otherwise stay behind as a zombie when it ends.
        if (pid > 0)
            win::ReapInBackground(pid);
    }
}
