// Shows a file list (the list-view bases in FTP mode) with a few hundred
// rows of folders and files, the system image lists' icons, marked rows and
// the sort arrow, for trying the list by hand and for screenshots.
//
//   listview-show [report|icon|small|list] [rows]
//
// Click a column header to sort by it (again: reverse); F2 renames the
// focused row; the Menu key cycles the view mode; Ctrl+P prints the list.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>

#include "filemanager/baselistview.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/ui.h"

namespace {

using namespace win;

// One row's data. The list keeps only a pointer to it, in the item's lParam, and both the sort and
// the icon callback read it back through that pointer.
struct ShownEntry {
    std::string name;
    bool folder;
    long long size;
    int image;
    std::string modified;
    std::string owner;
    std::string group;
};

// The third argument is the column sorted by, and it also indexes g_sortDirections, where 0 counts
// as ascending. Columns without a case, such as 1 and 4, sort by name.
int CompareEntries(LPARAM a, LPARAM b, LPARAM column) {
    const auto* x = reinterpret_cast<const ShownEntry*>(a);
    const auto* y = reinterpret_cast<const ShownEntry*>(b);
    int d = g_sortDirections[column] == 0 ? 1 : g_sortDirections[column];
    // The direction applies to the folder grouping too: with d = 1 a folder gives -1 against a
    // file and comes first, with d = -1 it gives 1 and comes last.
    if (x->folder != y->folder)
        return x->folder ? -d : d;
    int order = 0;
    switch (column) {
    // Compared rather than subtracted, since a difference of 64-bit sizes may not fit the int
    // result.
    case 2: order = x->size < y->size ? -1 : x->size > y->size ? 1 : 0; break;
    // The dates are zero-padded from year to minute, so text order is time order.
    case 3: order = x->modified.compare(y->modified); break;
    case 5: order = x->owner.compare(y->owner); break;
    case 6: order = x->group.compare(y->group); break;
    default: order = strcasecmp(x->name.c_str(), y->name.c_str()); break;
    }
    // compare and strcasecmp may return any magnitude; only the sign is kept before the direction
    // is applied.
    return (order < 0 ? -1 : order > 0 ? 1 : 0) * d;
}

class ShowView : public CBaseListView {
public:
    ShowView() { SetMode(kListModeFtp); }
    // Destroys the window while the entries its rows point to still exist, as members go only
    // after this body.
    ~ShowView() override { DestroyWindow(); }
    // Must not grow or be reordered once rows are inserted, because that would leave their lParam
    // pointers wrong; main fills it completely first.
    std::vector<ShownEntry> entries;

protected:
    PFNLVCOMPARE GetCompareRoutine() const override { return CompareEntries; }
    // Called for rows inserted with I_IMAGECALLBACK. The overlay travels in the state bits, so the
    // state mask is widened along with the icon index.
    void OnGetDispInfo(NMLVDISPINFO& info) override {
        const auto* entry = reinterpret_cast<const ShownEntry*>(info.item.lParam);
        if (!entry || !(info.item.mask & LVIF_IMAGE))
            return;
        info.item.iImage = entry->image;
        info.item.mask |= LVIF_STATE;
        info.item.stateMask |= LVIS_OVERLAYMASK;
        info.item.state = entry->name.find("mark") != std::string::npos ? INDEXTOOVERLAYMASK(kSysOverlayMark) : 0;
    }
    void OnKeyDown(const NMLVKEYDOWN& key) override {
        if (key.wVKey == 0x71) { // F2
            int focused = GetNextItem(-1, LVNI_FOCUSED);
            if (focused >= 0)
                EditLabel(focused);
        } else if (key.wVKey == 'P' && (key.uKeyFlags & LVKF_CONTROL)) {
            SetPrintTitle("/pub/listview-show");
            OnFilePrint();
        } else if (key.wVKey == 0x5D) { // Menu
            static const DWORD order[] = {LVS_REPORT, LVS_ICON, LVS_SMALLICON, LVS_LIST};
            DWORD mode = GetStyle() & LVS_TYPEMASK;
            // A mode that matches nothing leaves 0, so the cycle restarts at report; from list, i
            // = 3 gives (3 + 1) % 4 = 0 as well.
            int next = 0;
            for (int i = 0; i < 4; ++i)
                if (order[i] == mode)
                    next = (i + 1) % 4;
            // The type bits are cleared before the new ones are set, because the modes are values
            // of one field, LVS_ICON being 0.
            ModifyStyle(LVS_TYPEMASK, order[next]);
        }
    }
    // A null text means the edit was cancelled; refusing it or an empty one keeps the old label.
    BOOL OnEndLabelEdit(int, const std::string* text) override { return text && !text->empty(); }
};

} // namespace

int main(int argc, char** argv) {
    InitGuiThread(argc, argv);
    // hicolor is only the fallback theme, so another is set before the first icon lookup below.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
        QIcon::setThemeName("Tango");
    DWORD mode = LVS_REPORT;
    if (argc > 1 && std::strcmp(argv[1], "icon") == 0)
        mode = LVS_ICON;
    else if (argc > 1 && std::strcmp(argv[1], "small") == 0)
        mode = LVS_SMALLICON;
    else if (argc > 1 && std::strcmp(argv[1], "list") == 0)
        mode = LVS_LIST;
    // Text that is not a number gives 0 and so an empty list.
    int rows = argc > 2 ? std::atoi(argv[2]) : 300;

    g_sortArrowImages = CreateSortArrowImages();

    ShowView view;
    const char* kinds[] = {".txt", ".png", ".tar.gz", ".ogg"};
    for (int i = 0; i < rows; ++i) {
        ShownEntry entry;
        entry.folder = i % 7 == 0;
        char name[64];
        if (entry.folder)
            std::snprintf(name, sizeof name, "folder %03d", i);
        else
            std::snprintf(name, sizeof name, "%s-%03d%s", i % 11 == 3 ? "marked report" : "file", i, kinds[i % 4]);
        entry.name = name;
        // Row 5 gets 39595 + 5368709120 = 5368748715 bytes, a size beyond 32 bits.
        entry.size = entry.folder ? 0 : (i * 7919LL) % 5000000 + (i == 5 ? 5368709120LL : 0);
        entry.image = GetSystemIconIndexForName(entry.name, entry.folder ? TRUE : FALSE, FALSE);
        char date[32];
        std::snprintf(date, sizeof date, "2026-%02d-%02d %02d:%02d", i % 12 + 1, i % 28 + 1, i % 24, i % 60);
        entry.modified = date;
        entry.owner = i % 3 ? "ftp" : "harbor";
        entry.group = i % 2 ? "users" : "staff";
        view.entries.push_back(entry);
    }
    if (!view.CreateView(mode | LVS_SHOWSELALWAYS | LVS_EDITLABELS | LVS_AUTOARRANGE, nullptr, 1))
        return 1;
    view.GetWidget()->setWindowTitle("Harborline list");
    view.GetWidget()->resize(820, 520);
    view.OnInitialUpdate();
    view.SetExtendedStyle(view.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    view.SetItemCount(rows);
    view.SetRedraw(FALSE);
    for (const ShownEntry& entry : view.entries) {
        LVITEM item;
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        // Each row goes in at the top, so the texts below use the index InsertItem returns.
        item.iItem = 0;
        item.pszText = entry.name.c_str();
        item.iImage = I_IMAGECALLBACK;
        item.lParam = reinterpret_cast<LPARAM>(&entry);
        int row = view.InsertItem(&item);
        std::string size = entry.folder ? "" : std::to_string(entry.size);
        view.SetItemText(row, 1, entry.folder ? "File Folder" : "File");
        view.SetItemText(row, 2, size.c_str());
        view.SetItemText(row, 3, entry.modified.c_str());
        view.SetItemText(row, 4, entry.folder ? "drwxr-xr-x" : "-rw-r--r--");
        view.SetItemText(row, 5, entry.owner.c_str());
        view.SetItemText(row, 6, entry.group.c_str());
    }
    view.SetRedraw(TRUE);
    view.SortItems(0);
    // These indices are positions in the sorted list, so the states are set after the sort.
    view.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    view.SetItemState(4, LVIS_SELECTED, LVIS_SELECTED);
    view.SetItemState(6, LVIS_CUT, LVIS_CUT);
    view.ShowWindow(SW_SHOW);
    return QApplication::exec();
}
