// Item ID lists as another program hands them over (drag and drop, the
// clipboard): the input cut into a chain of items whose counts stay inside
// it, each item read, the list measured, copied and taken apart.
#include <algorithm>

#include "platform/base/shellfolder.h"
#include "platform/base/shellitemid.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(itemid) {
    // The holder of a list vouches for its chain ending in a zero count; the
    // items' own bytes are the other program's.
    std::vector<std::uint8_t> list(data, data + std::min<std::size_t>(size, 0xFFFF));
    std::size_t at = 0;
    while (at + 2 <= list.size()) {
        std::size_t cb = list[at] | list[at + 1] << 8;
        if (cb == 0)
            break;
        if (cb < 2 || cb > list.size() - at) {
            cb = list.size() - at;
            list[at] = static_cast<std::uint8_t>(cb);
            list[at + 1] = static_cast<std::uint8_t>(cb >> 8);
        }
        at += cb;
    }
    list.resize(at);
    list.insert(list.end(), {0, 0});
    auto* first = reinterpret_cast<win::LPCITEMIDLIST>(list.data());
    for (win::LPCITEMIDLIST item = first; item && item->mkid.cb; item = win::ILGetNext(item)) {
        win::ShellItemFields fields;
        win::ReadShellItem(item, fields);
        win::ShellItemKind(item);
    }
    win::ILGetSize(first);
    win::ILFindLastID(first);
    if (win::LPITEMIDLIST copy = win::ILClone(first)) {
        while (win::ILRemoveLastID(copy)) {
        }
        win::ILFree(copy);
    }
    if (win::LPITEMIDLIST head = win::ILCloneFirst(first))
        win::ILFree(head);
}
