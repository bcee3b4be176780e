// Shell change notices: a process-wide list of windows that receive them.
#include "platform/base/changenotify.h"

#include <mutex>

#include "platform/base/messages.h"

namespace win {
namespace {

struct Listener {
    ULONG id;
    HWND hwnd;
    UINT message;
};

// Ids start at 1 because registration returns 0 for failure.
struct Listeners {
    std::mutex lock;
    std::vector<Listener> list;
    ULONG next = 1;
};

Listeners& All() {
    static Listeners* listeners = new Listeners; // used until the process ends
    return *listeners;
}

std::string ItemText(UINT flags, const void* item) {
    if (!item)
        return {};
    // The low byte holds the item kind; masking drops the flush bits, so 0x1005 still counts as
    // SHCNF_PATH.
    if ((flags & 0xFF) == SHCNF_PATH)
        return static_cast<const char*>(item);
    std::string path;
    if ((flags & 0xFF) == SHCNF_IDLIST && SHGetPathFromIDList(static_cast<LPCITEMIDLIST>(item), path))
        return path;
    return {};
}

} // namespace

void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
    ShellChangeNotice notice{event, ItemText(flags, item1), ItemText(flags, item2)};
    if (notice.path1.empty())
        return;
    // The list is copied under the lock and posted to after it is released, so registering threads
    // don't wait for the posts. A window deregistered in between can still be sent this notice.
    std::vector<Listener> targets;
    {
        Listeners& all = All();
        std::lock_guard guard(all.lock);
        targets = all.list;
    }
    // Every target gets its own heap copy, because each receiver deletes the one it is given.
    for (const Listener& target : targets)
        PostMessage(target.hwnd, target.message, 0, reinterpret_cast<LPARAM>(new ShellChangeNotice(notice)));
}

// Duplicates are not merged: a window registered twice has two ids and gets each notice twice,
// until each id is deregistered.
ULONG SHChangeNotifyRegister(HWND hwnd, UINT message) {
    if (!hwnd || !message)
        return 0;
    Listeners& all = All();
    std::lock_guard guard(all.lock);
    ULONG id = all.next++;
    all.list.push_back({id, hwnd, message});
    return id;
}

BOOL SHChangeNotifyDeregister(ULONG id) {
    Listeners& all = All();
    std::lock_guard guard(all.lock);
    for (auto it = all.list.begin(); it != all.list.end(); ++it) {
        if (it->id == id) {
            all.list.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

void FreeShellChangeNotice(WPARAM, LPARAM lParam) {
    delete reinterpret_cast<ShellChangeNotice*>(lParam);
}

} // namespace win
