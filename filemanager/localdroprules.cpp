// The local views' drop rules.
#include "filemanager/localdroprules.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include "filemanager/shellfunctions.h"
#include "platform/base/fileoperation.h"
#include "platform/base/keystate.h"
#include "platform/base/shellitemid.h"

namespace {

// The device of the path or of its nearest existing folder: a target being
// made (a shortcut target, a folder about to be created) still has one.
bool DeviceOf(std::string path, dev_t& device) {
    // Cuts the path from its end until something exists: for "/data/new/sub" with only "/data"
    // present, it tries the full path, then "/data/new", then "/data".
    while (!path.empty()) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        const std::size_t slash = path.find_last_of('/');
        // A relative path with no slash left has no parent to try, so no device is found.
        if (slash == std::string::npos)
            return false;
        path.resize(slash == 0 ? 1 : slash);
        if (path == "/" && ::stat("/", &info) == 0) {
            device = info.st_dev;
            return true;
        }
    }
    return false;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    // Trailing slashes go first, so "/a/b/" gives "b". The root keeps its slash here and comes out
    // as an empty name below.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

win::DROPEFFECT DropEffectOfCode(int code, win::DWORD keyState) {
    // Decided before the keys are looked at, so Ctrl or Shift cannot turn a link into a copy or
    // move.
    if (code == kDropCodeLink)
        return win::DROPEFFECT_LINK;
    if (code != kDropCodeMove && code != kDropCodeCopy)
        return win::DROPEFFECT_NONE;
    const bool ctrl = keyState & win::MK_CONTROL, shift = keyState & win::MK_SHIFT;
    // Both keys together must be tested before each alone, or Ctrl+Shift would end as a copy.
    // Without keys the code decides: a move code gives a move, and with Ctrl a copy.
    if (ctrl && shift)
        return win::DROPEFFECT_LINK;
    if (ctrl)
        return win::DROPEFFECT_COPY;
    if (shift)
        return win::DROPEFFECT_MOVE;
    return code == kDropCodeMove ? win::DROPEFFECT_MOVE : win::DROPEFFECT_COPY;
}

bool IsSameVolume(const std::string& a, const std::string& b) {
    dev_t da = 0, db = 0;
    // An empty path or one without a device counts as another volume, which makes DropCodeByVolume
    // choose the copy.
    return !a.empty() && !b.empty() && DeviceOf(a, da) && DeviceOf(b, db) && da == db;
}

int DropCodeByVolume(const std::string& target, const std::string& source) {
    return IsSameVolume(target, source) ? kDropCodeMove : kDropCodeCopy;
}

win::UINT DropOperationOf(win::DROPEFFECT effect, bool sameVolume, int dragKind) {
    // The scroll flag can be combined with the effect while the target scrolls, and would make
    // both comparisons below fail.
    effect &= ~win::DROPEFFECT_SCROLL;
    if (effect == win::DROPEFFECT_COPY)
        return win::FO_COPY;
    if (effect == win::DROPEFFECT_MOVE)
        return win::FO_MOVE;
    // Reached for an effect that is neither plain copy nor plain move, such as none or a
    // combination; a move then needs both drag kind 1 and the same volume.
    return dragKind == 1 && sameVolume ? win::FO_MOVE : win::FO_COPY;
}

std::vector<std::vector<win::LPCITEMIDLIST>> GroupItemListsByParent(const std::vector<win::LPITEMIDLIST>& lists) {
    // Only neighbours are compared, so the input order is kept and a parent may come up again:
    // parents A, A, B, A give three runs. The runs hold the caller's pointers, not copies, so the
    // lists must outlive them.
    std::vector<std::vector<win::LPCITEMIDLIST>> runs;
    std::vector<std::pair<win::USHORT, std::string>> previous;
    bool first = true;
    for (win::LPCITEMIDLIST list : lists) {
        if (!list)
            continue;
        // The parent is every item but the last, told by kind and name: an
        // item's size and time change whenever its folder's contents do.
        std::vector<std::pair<win::USHORT, std::string>> parent;
        for (win::LPCITEMIDLIST at = list; at->mkid.cb;) {
            win::LPCITEMIDLIST next = NextItemID(at);
            // A terminator after this item means it is the last one, which stays out of the
            // parent.
            if (!next || !next->mkid.cb)
                break;
            win::ShellItemFields fields;
            win::ReadShellItem(at, fields);
            parent.emplace_back(win::ShellItemKind(at), fields.texts.empty() ? std::string() : fields.texts.front());
            at = next;
        }
        // A list of one item has an empty parent, equal to the initial previous one; without the
        // first flag no run would exist for it to join.
        if (first || parent != previous)
            runs.emplace_back();
        runs.back().push_back(list);
        previous = std::move(parent);
        first = false;
    }
    return runs;
}

bool CreateShortcutsHere(const std::vector<std::string>& paths, const std::string& folder) {
    bool any = false;
    for (const std::string& path : paths) {
        const std::string name = BaseName(path);
        // The root has no name to give a link, so it is skipped.
        if (name.empty() || name == "/")
            continue;
        std::string link = folder;
        if (link.empty() || link.back() != '/')
            link += '/';
        std::string candidate = link + name;
        struct stat info {};
        // lstat also sees links whose target is gone, so their names count as taken. If "a.txt"
        // exists, "a.txt (2)" is tried next, up to "(999)"; should that be taken too, symlink
        // fails and replaces nothing.
        for (int n = 2; ::lstat(candidate.c_str(), &info) == 0 && n < 1000; ++n)
            candidate = link + name + " (" + std::to_string(n) + ")";
        // One link made is enough for a true result; a failed one does not stop the rest.
        if (::symlink(path.c_str(), candidate.c_str()) == 0)
            any = true;
    }
    return any;
}

bool IsProgramPath(const std::string& path) {
    struct stat info {};
    // Folders usually carry the execute bit too, hence the test for a regular file. Links are
    // followed, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> ProgramDropArguments(const std::string& program, const std::vector<std::string>& dropped) {
    if (dropped.empty())
        return {program};
    // Only the first dropped item is passed on, however many there are.
    return {program, dropped.front()};
}

bool StartProgramDetached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    QStringList args;
    // Arguments stay separate strings with no shell between, so a path with spaces arrives as one
    // argument.
    for (std::size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}
