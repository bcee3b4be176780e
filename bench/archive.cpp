// Listing and extracting a 10,000-member ZIP made by zip(1) (small and
// large members, some in folders) against unzip(1) and bsdtar on the same
// archive in the same run. Ours lists through ListArchive (the ZIP builder
// the archive view shows from, functions 1 and 2 of the ZIP layer) and
// extracts twice: with the extract dialog's whole-archive request
// (function 8, "*.*", paths restored, overwrite on) into an empty folder,
// as `unzip -q -o` and `bsdtar -xf` do, and member by member as the view's
// "Open Associated Application" does (ExtractWholeArchive over a list of
// the members, into the private root). Rounds alternate;
// medians and their ratios are printed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>

#include "archives/archiveextract.h"
#include "archives/archivelist.h"
#include "archives/extractwriter.h"
#include "archives/ziplib.h"
#include "bench/benchsupport.h"
#include "platform/base/memory.h"
#include "platform/ui/listctrl.h"
#include "platform/ui/ui.h"

namespace {

using bench::CommandSeconds;
using bench::Median;
using bench::NumberOption;
using bench::Seconds;

void FreeListing() {
    if (g_archiveState.entryBlock) {
        win::GlobalUnlock(g_archiveState.entryBlock);
        win::GlobalFree(g_archiveState.entryBlock);
        g_archiveState.entryBlock = nullptr;
    }
}

bool ExtractAll(const std::string& archive, const std::string& target) {
    UnzipRequest request;
    InitUnzipRequest(&request);
    request.function = kUnzipToDisk;
    request.archivePath = archive.c_str();
    request.fileSpec = "*.*";
    request.targetFolder = target.c_str();
    request.noFolders = 0;
    request.overwrite = 1;
    request.quiet = 1;
    request.flags = kUnzipFlagReader;
    return dunzipS(&request) == kUnzipOk;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    win::InitGuiThread(argc, argv);
    const int members = int(NumberOption(argc, argv, "--members", 10000));
    const int rounds = int(NumberOption(argc, argv, "--rounds", 5));
    const std::string folder = bench::MakeTempFolder("hrbl-bench-archive");
    if (folder.empty())
        return 1;
    // Members: mostly a few hundred bytes, every hundredth 256 KiB, spread over 100 folders.
    std::string small(300, 'q');
    std::string large;
    for (int i = 0; large.size() < 256 * 1024; ++i)
        large += "row " + std::to_string(i * 7919 % 100003) + " of the harbour ledger\n";
    for (int i = 0; i < members; ++i) {
        const std::string sub = folder + "/src/dir" + std::to_string(i % 100);
        if (i < 100)
            bench::Run("mkdir -p '" + sub + "'");
        const std::string& bytes = i % 100 == 0 ? large : small;
        bench::WriteAll(sub + "/member" + std::to_string(i) + ".txt", bytes.data(), bytes.size());
    }
    const std::string archive = folder + "/bench.zip";
    bench::Run("cd '" + folder + "/src' && zip -q -r -D '" + archive + "' .");

    // The private root lives under the bench's own temporary folder.
    ::setenv("TMPDIR", folder.c_str(), 1);
    // The view's list: one row per member, the first selected.
    ListArchiveFile(archive, 0);
    std::vector<ArchiveEntry> records(static_cast<std::size_t>(g_archiveState.entryCount));
    std::memcpy(records.data(), win::GlobalLock(g_archiveState.entryBlock), records.size() * sizeof(ArchiveEntry));
    win::GlobalUnlock(g_archiveState.entryBlock);
    FreeListing();
    win::CListCtrl list;
    list.Create(win::LVS_REPORT, nullptr, 1);
    list.InsertColumn(0, "Name");
    for (std::size_t i = 0; i < records.size(); ++i) {
        win::LVITEM item;
        item.mask = win::LVIF_TEXT | win::LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = "member";
        item.lParam = static_cast<win::LPARAM>(i);
        list.InsertItem(&item);
    }
    list.SetItemState(0, win::LVIS_SELECTED, win::LVIS_SELECTED);
    const ArchiveSource source{0, archive, records.data(), static_cast<int>(records.size())};

    std::vector<double> ourList, unzipList, tarList, ourExtract, viewExtract, unzipExtract, tarExtract;
    int listed = 0;
    for (int round = 0; round < rounds; ++round) {
        ourList.push_back(Seconds([&] {
            listed = ListArchiveFile(archive, 0) ? g_archiveState.entryCount : 0;
            FreeListing();
        }));
        unzipList.push_back(CommandSeconds("unzip -l '" + archive + "' > /dev/null"));
        tarList.push_back(CommandSeconds("bsdtar -tf '" + archive + "' > /dev/null"));
        // Each extraction starts from an empty folder.
        bench::Run("rm -rf '" + folder + "/ours' '" + folder + "/unzip' '" + folder + "/bsdtar'");
        bool ok = true;
        ourExtract.push_back(Seconds([&] { ok = ExtractAll(archive, folder + "/ours"); }));
        if (!ok)
            std::fprintf(stderr, "our extraction failed\n");
        bench::Run("rm -rf '" + ExtractionRoot() + "'");
        viewExtract.push_back(Seconds([&] { ok = ExtractWholeArchive(list, source, 0) != 0; }));
        if (!ok)
            std::fprintf(stderr, "the view's extraction failed\n");
        unzipExtract.push_back(CommandSeconds("unzip -q -o '" + archive + "' -d '" + folder + "/unzip'"));
        bench::Run("mkdir -p '" + folder + "/bsdtar'");
        tarExtract.push_back(CommandSeconds("bsdtar -xf '" + archive + "' -C '" + folder + "/bsdtar'"));
    }
    std::printf("archive: %d members listed of %d (%s)\n", listed, members, archive.c_str());
    std::printf("list:    ours %.4f s, unzip -l %.4f s (ratio %.2f), bsdtar -tf %.4f s (ratio %.2f)\n",
                Median(ourList), Median(unzipList), Median(ourList) / Median(unzipList), Median(tarList),
                Median(ourList) / Median(tarList));
    std::printf("extract: ours %.4f s, unzip -q -o %.4f s (ratio %.2f), bsdtar -xf %.4f s (ratio %.2f)\n",
                Median(ourExtract), Median(unzipExtract), Median(ourExtract) / Median(unzipExtract),
                Median(tarExtract), Median(ourExtract) / Median(tarExtract));
    std::printf("view:    ours member by member %.4f s, unzip -q -o %.4f s (ratio %.2f)\n", Median(viewExtract),
                Median(unzipExtract), Median(viewExtract) / Median(unzipExtract));
    list.DestroyWindow();
    bench::Run("rm -rf '" + folder + "'");
    return 0;
}
