// The archive view in the main window (offscreen, the other subsystems
// faked): an archive opened by type shows its members in sixteen columns,
// sorts, opens members (double-click, open-as) through the application's
// open-by-type, reloads, prints; extraction into the private root with the
// password prompt; hostile archives write nothing outside their target;
// and the extract dialog with its overwrite modes, subfolder and
// decryption-code retry.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <QAbstractButton>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrinter>
#include <QTreeWidget>

#include "archives/archivelist.h"
#include "archives/extractwriter.h"
#include "archives/installarchives.h"
#include "archives/unzipdlg.h"
#include "archives/ziplistview.h"
#include "core/docframes.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/viewoptions.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using hrbl::testing::Fixture;
using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using win::ModalAnswer;
using win::ModalKind;
using win::modal_testing::Script;

// The test archives all live under the fixtures' archives folder, so a test names just the file.
// Tests that extract work on a CopyOf instead of on this path.
std::string Archive(const char* name) {
    return Fixture(std::string("archives/") + name);
}

// The archive copied into the test's folder, so its extraction folder is fresh.
std::string CopyOf(const char* name, const char* as = nullptr) {
    // The copy's file name matters beyond this path: it becomes a folder name in the extraction
    // path. Copied as docs.zip, dosnames.zip puts its members below Root()/Harborline/docs.zip.
    const std::string path = TestPath(as ? as : name);
    hrbl::testing::WriteFile(path, ReadFile(Archive(name)));
    return path;
}

// Collects what the command writes to standard output, up to 4096 bytes at a time until fread
// returns 0. A pipe that cannot be opened gives an empty string and no error of its own, so the
// caller's checks on the text are what fail.
std::string RunText(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

class ArchiveViewTest : public DocumentWindowTest {
protected:
    // MainFrameTest::SetUp is called directly, skipping DocumentWindowTest's own level, and
    // SetUpDocuments then gets the pattern table for these tests. *.ZIP has to be in it for Open
    // to reach the archive view. The member a.b.c matches none of the patterns, which the Open As
    // Text check relies on.
    void SetUp() override {
        MainFrameTest::SetUp();
        InstallArchives();
        SetUpDocuments({{"*.TXT", 550}, {"*.MD", 550}, {"*.LOG", 550}, {"*.ZIP", 6}, {"*.BIN", 502}});
    }
    // The base teardown runs before the services are cleared, so whatever it closes still finds
    // them in place. Clearing the global pointer afterwards keeps it from reaching into the next
    // test.
    void TearDown() override {
        DocumentWindowTest::TearDown();
        SetArchiveServices(nullptr);
    }

    // Goes through the application's open-by-type, then from the document's first frame to that
    // frame's active view. Null covers no document, a document without frames, a frame of another
    // class, and an active view that is not the archive list. The bad-archive test depends on that
    // last kind of result.
    CBriskZIPListView* Open(const std::string& path) {
        win::CDocument* document = TheApp().OpenDocumentByType(path, path, 0, filetype::kArchive, 0, "");
        if (!document || document->Frames().empty())
            return nullptr;
        auto* frame = dynamic_cast<win::CMDIChildWnd*>(document->Frames().front());
        return frame ? CBriskZIPListView::FromHandle(frame->GetActiveView()) : nullptr;
    }
    // Matches the stored name of the entry behind the row, not the displayed text: the Name column
    // leaves out the folder and may show another case, as with Docs\Readme.TXT listed as
    // readme.txt. The first match wins. A row number holds only until the next sort or reload, and
    // -1 means no such member.
    static int RowOf(CBriskZIPListView& view, const std::string& storedName) {
        for (int row = 0; row < view.GetItemCount(); ++row)
            if (EntryName(*view.EntryOfItem(row)) == storedName)
                return row;
        return -1;
    }
    static void Select(CBriskZIPListView& view, int row) {
        // Item -1 addresses all rows at once, so the old selection is cleared before the new row
        // is set. A negative row stops there and leaves nothing selected, which the commands under
        // test take as the archive as a whole.
        view.SetItemState(-1, 0, win::LVIS_SELECTED);
        if (row >= 0)
            view.SetItemState(row, win::LVIS_SELECTED, win::LVIS_SELECTED);
    }
    static std::vector<std::string> Column(CBriskZIPListView& view, int column) {
        std::vector<std::string> texts;
        for (int row = 0; row < view.GetItemCount(); ++row)
            texts.push_back(view.GetItemText(row, column));
        return texts;
    }
    static bool IsOpen(const std::string& path) {
        win::CDocument* document = nullptr;
        return TheApp().FindOpenDocument(path, &document) != nullptr && document != nullptr;
    }
    static std::string Root() { return ExtractionRoot(); }
};

TEST_F(ArchiveViewTest, AnArchiveShowsItsMembersInSixteenColumns) {
    const std::string zip = CopyOf("plain.zip");
    CBriskZIPListView* view = Open(zip);
    ASSERT_NE(view, nullptr);
    const char* titles[] = {"Name", "Ext", "Size", "Comp Size", "Modified", "%", "Method", "R",
                            "H",    "S",   "A",    "En",        "LFN",      "P", "CRC",    "Folder"};
    ASSERT_EQ(view->GetHeaderCtrl()->GetItemCount(), 16);
    for (int column = 0; column < 16; ++column) {
        win::LVCOLUMN info;
        // The mask tells GetColumn which fields to fill in; the title and width compared below
        // have to be requested here.
        info.mask = win::LVCF_TEXT | win::LVCF_WIDTH | win::LVCF_FMT;
        view->GetColumn(column, &info);
        EXPECT_EQ(info.strText, titles[column]);
        if (column == kColMethod) {
            EXPECT_GE(info.cx, g_optColumnWidth[kColMethod]) << "widened to fit its longest text";
        } else {
            EXPECT_EQ(info.cx, g_optColumnWidth[static_cast<std::size_t>(column)]);
        }
    }
    EXPECT_EQ(view->GetItemCount(), 6);
    const int big = RowOf(*view, "big.log");
    ASSERT_GE(big, 0);
    // Just the columns listed in the loop below are compared. The blanks at 3, 4, 5, 7 to 11 and
    // 14 are fillers that keep the indexes aligned with the column numbers, not claims that those
    // cells are empty.
    const std::vector<std::string> expected = {"big.log", "log", "108,000", "", "", "", "Deflated", "", "", "",
                                               "",        "",    "lfn",     "", "", ""};
    for (int column : {0, 1, 2, 6, 12, 13, 15})
        EXPECT_EQ(view->GetItemText(big, column), expected[static_cast<std::size_t>(column)]) << column;
    const ArchiveEntry* entry = view->EntryOfItem(big);
    // The expected ratio is computed from the entry's own two sizes, so the check does not depend
    // on how well the fixture happened to compress.
    EXPECT_EQ(view->GetItemText(big, 5), RatioText(entry->uncompressedSize, entry->compressedSize));
    const int notes = RowOf(*view, "Docs\\Sub\\notes.md");
    // The P column marks a member stored with a folder path: notes.md under Docs\Sub has it, while
    // big.log at the top level was blank above.
    EXPECT_EQ(view->GetItemText(notes, 13), "p");
    EXPECT_EQ(view->GetItemText(notes, 15), "Docs\\Sub");
    EXPECT_EQ(view->Source().path, zip);
    // Listing leaves its result in the global state, and the view must take it over. Otherwise a
    // second archive opened later would share the block with this view.
    EXPECT_EQ(g_archiveState.entryBlock, nullptr) << "the view took the block";
}

TEST_F(ArchiveViewTest, SortsByEachColumnWithTheTieBreaks) {
    CBriskZIPListView* view = Open(CopyOf("dosnames.zip"));
    ASSERT_NE(view, nullptr);
    view->OnColumnClick(kColName); // first click: descending
    std::vector<std::string> names = Column(*view, kColName);
    // Ascending when read backwards means descending. Equal neighbours pass this check, which is
    // needed because readme.txt occurs three times in the archive.
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << names.front();
    view->OnColumnClick(kColName); // then ascending
    names = Column(*view, kColName);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Equal names in different folders go by folder (the Folder column's direction).
    std::vector<std::string> folders;
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (view->GetItemText(row, kColName) == "readme.txt")
            folders.push_back(view->GetItemText(row, kColFolder));
    // The order other, docs, top level is descending although the names were just sorted
    // ascending, so the tie break does not follow the direction of the clicked column.
    EXPECT_EQ(folders, (std::vector<std::string>{"other", "docs", ""}));
    view->OnColumnClick(kColExt); // first click on Ext: ascending
    const std::vector<std::string> exts = Column(*view, kColExt);
    EXPECT_TRUE(std::is_sorted(exts.begin(), exts.end()));
    EXPECT_EQ(exts.front(), "") << "no extension counts as a blank";
    view->OnColumnClick(kColLongName); // flagged members first, whichever the direction
    EXPECT_EQ(view->GetItemText(0, kColLongName), "lfn");
    EXPECT_EQ(view->GetItemText(view->GetItemCount() - 1, kColLongName), "");
    view->OnColumnClick(kColLongName);
    EXPECT_EQ(view->GetItemText(0, kColLongName), "lfn");
    view->OnColumnClick(kColSize);
    // The sizes come from the entries because the cells hold text with thousands separators, such
    // as 108,000, which would not compare as numbers. Like Name, Size starts descending on its
    // first click.
    std::vector<long> sizes;
    for (int row = 0; row < view->GetItemCount(); ++row)
        sizes.push_back(view->EntryOfItem(row)->uncompressedSize);
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
}

TEST_F(ArchiveViewTest, MembersOpenFromThePrivateFolderUnderTheirStoredNames) {
    const std::string zip = CopyOf("dosnames.zip", "docs.zip");
    CBriskZIPListView* view = Open(zip);
    ASSERT_NE(view, nullptr);
    const int row = RowOf(*view, "Docs\\Readme.TXT");
    Select(*view, row);
    win::NMITEMACTIVATE click;
    click.iItem = row;
    // A single click with the option off only selects.
    g_optNoZipPreview = 1;
    // The timer handler is called directly instead of waiting for a real click to time out. The
    // flag is a negative one: 1 keeps the handler from opening the member, 0 lets it. An empty
    // targetPath shows that nothing was extracted.
    view->OnClickTimer();
    EXPECT_TRUE(g_archiveState.targetPath.empty());
    view->OnCommand(CBriskZIPListView::kPreviewAndEdit);
    // The path is built from the private root, Harborline, the archive's file name and the stored
    // member name with its backslashes turned into slashes. The stored case is kept, although the
    // list shows the name in lower case.
    const std::string written = Root() + "/Harborline/docs.zip/Docs/Readme.TXT";
    EXPECT_EQ(g_archiveState.targetPath, written);
    EXPECT_EQ(ReadFile(written), "docs readme\n");
    EXPECT_TRUE(IsOpen(written));
    // The viewer context names the archive the member came from, not the extracted copy that is
    // actually open.
    EXPECT_STREQ(g_pViewerContext->FilePath, zip.c_str());

    // Open As Text on a name the table does not know still opens it as text.
    Select(*view, RowOf(*view, "a.b.c"));
    EXPECT_TRUE(view->OnCommand(CBriskZIPListView::kOpenAsText));
    EXPECT_TRUE(IsOpen(Root() + "/Harborline/docs.zip/a.b.c"));
    // With nothing selected New Hex Window shows the archive itself.
    Select(*view, -1);
    // The counter has already gone up during this test, so the checks compare it with its earlier
    // value and not with a fixed number.
    const int hexBefore = m_viewers->Count("CreateViewerView");
    EXPECT_TRUE(view->OnCommand(CBriskZIPListView::kNewHexWindow));
    EXPECT_GT(m_viewers->Count("CreateViewerView"), hexBefore);
    // The option on: the click's timer opens the member too.
    g_optNoZipPreview = 0;
    Select(*view, RowOf(*view, "README.TXT"));
    // The earlier opens left a path here. Clearing it makes the next check prove that the timer
    // handler itself extracted the member.
    g_archiveState.targetPath.clear();
    view->OnClickTimer();
    EXPECT_EQ(g_archiveState.targetPath, Root() + "/Harborline/docs.zip/README.TXT");
    // The command flips the option, here from 0 to 1, and stores it. The default of 7 is neither
    // value of the flag, so reading 1 back shows that the setting was really written.
    view->OnCommand(CBriskZIPListView::kClickAndOpen);
    EXPECT_EQ(g_optNoZipPreview, 1);
    EXPECT_EQ(TheApp().GetProfileInt(DefaultSectionName().c_str(), "no zip preview", 7), 1u);
}

TEST_F(ArchiveViewTest, TwoViewsKeepTheirOwnArchiveAndReloadKeepsSixteenColumns) {
    const std::string first = CopyOf("plain.zip");
    CBriskZIPListView* plain = Open(first);
    ASSERT_NE(plain, nullptr);
    CBriskZIPListView* dos = Open(CopyOf("dosnames.zip"));
    ASSERT_NE(dos, nullptr);
    // The older view extracts from its own archive, not the last one listed.
    Select(*plain, RowOf(*plain, "Docs\\Readme.txt"));
    ASSERT_TRUE(ExtractSelectedArchiveEntry(*plain, plain->Source(), 0));
    // The last argument chooses the folder. With 0 the member's path starts right at the private
    // root; with 1, as in the hostile-archive test, it goes below Harborline and the archive's
    // name.
    EXPECT_EQ(g_archiveState.targetPath, Root() + "/Docs/Readme.txt") << "mode 0: the private root itself";
    EXPECT_EQ(ReadFile(g_archiveState.targetPath), "Harborline archive fixture\n");

    // Reload works in two steps. The command empties the list and drops the entries pointer at
    // once, and the rows return only when the event loop runs. The two checks before PumpGui look
    // at that gap, when no row may refer to an entry. The column count afterwards shows that the
    // headers were not added a second time.
    plain->OnCommand(CBriskZIPListView::kReload);
    EXPECT_EQ(plain->GetItemCount(), 0) << "no row reads the freed block";
    EXPECT_EQ(plain->Source().entries, nullptr);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return plain->GetItemCount() == 6; }));
    EXPECT_EQ(plain->GetHeaderCtrl()->GetItemCount(), 16);
    EXPECT_EQ(plain->Source().path, first);
}

TEST_F(ArchiveViewTest, EncryptedMembersAskForTheirCode) {
    struct Case {
        const char* archive;
        ModalAnswer answer;
        bool opened;
    } cases[] = {
        {"zipcrypto.zip", {win::IDOK, {"secret"}}, true},
        {"aes256.zip", {win::IDOK, {"secret"}}, true},
        {"aes128.zip", {win::IDOK, {"secret"}}, true},
        {"zipcrypto.zip", {win::IDOK, {""}}, false}, // one blank goes to the library
        {"aes256.zip", {win::IDCANCEL, {}}, false},
        {"zipcrypto.zip", {win::IDOK, {"wrong"}}, false},
    };
    for (const Case& c : cases) {
        const std::string zip = CopyOf(c.archive);
        // zipcrypto.zip appears three times and extracts to the same path each time. Without this
        // removal, the file written by the first case would still be there when the blank and
        // wrong passwords are expected to leave nothing.
        std::filesystem::remove_all(Root() + "/Harborline");
        CBriskZIPListView* view = Open(zip);
        ASSERT_NE(view, nullptr) << c.archive;
        Select(*view, RowOf(*view, "Docs\\Readme.txt"));
        // The answer has to be queued before the call, because the prompt is modal and is answered
        // inside it. The pending count of 0 afterwards proves that the prompt really appeared,
        // also in the cases that fail.
        Script(ModalKind::Dialog, "Enter Password", c.answer);
        // A failed open must clear the path, not just leave it alone, and a value planted
        // beforehand makes the difference visible.
        g_archiveState.targetPath = "stale";
        EXPECT_EQ(view->OpenArchiveMember(0), c.opened ? 1 : 0) << c.archive << " " << c.answer.result;
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
        const std::string written = Root() + "/Harborline/" + c.archive + "/Docs/Readme.txt";
        std::string text = "Harborline archive fixture\n";
        if (std::string(c.archive).rfind("aes", 0) == 0)
            for (int i = 1; i < 20; ++i)
                text += "Harborline archive fixture\n";
        EXPECT_EQ(ReadFile(written), c.opened ? text : "") << c.archive;
        EXPECT_EQ(g_archiveState.targetPath, c.opened ? written : "") << "nothing names a file not written";
    }
    // The prompt is the password window, over the view.
    const auto seen = win::modal_testing::Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().caption, "Enter Password");
}

TEST_F(ArchiveViewTest, HostileArchivesWriteNothingOutsideTheirTarget) {
    const std::string zip = CopyOf("hostile.zip");
    CBriskZIPListView* view = Open(zip);
    ASSERT_NE(view, nullptr);
    Select(*view, 0);
    EXPECT_EQ(ExtractWholeArchive(*view, view->Source(), 1), 1);
    const std::string target = Root() + "/Harborline/hostile.zip";
    EXPECT_EQ(g_archiveState.targetPath, target + "/x") << "the first member's path";
    // The whole temporary tree: everything the extraction made is below the target.
    const std::string temp = win::TempFolder();
    // Tree maps each relative path to its contents, with "/" standing for a folder, and rfind with
    // position 0 is a starts-with test. A path outside the target passes only as a folder leading
    // to it, such as extract/Harborline; a file there fails the test.
    for (const auto& [path, bytes] : hrbl::testing::Tree(temp)) {
        EXPECT_EQ(path.rfind("extract", 0), 0u) << path;
        if (path.rfind("extract/Harborline/hostile.zip/", 0) != 0) {
            EXPECT_EQ(bytes, "/") << path << " is not a folder on the way";
        }
    }
    const auto tree = hrbl::testing::Tree(target);
    // The member with an absolute name loses its leading slash and lands in the target as etc/x,
    // and backslashes in a name act as folder separators.
    EXPECT_EQ(tree.at("etc/x"), "absolute\n");
    EXPECT_EQ(tree.at("a/x"), "backslashes\n");
    EXPECT_EQ(tree.at("link"), "/tmp") << "a link member is a plain file";
    // Since link came out as an ordinary file holding the text /tmp, it cannot serve as a folder,
    // and the member stored beneath it is not written anywhere.
    EXPECT_EQ(tree.count("link/escape"), 0u);
    // Two members share this name, and the later one replaces the earlier.
    EXPECT_EQ(tree.at("dup.txt"), "second\n");
    // Each member alone: a member that writes no file is a failure.
    const int folder = RowOf(*view, "..\\");
    // The whole-archive call above returned 1 even though this member and link\escape produce no
    // file. Extracted singly, each of them has to return 0.
    Select(*view, folder);
    EXPECT_EQ(ExtractSelectedArchiveEntry(*view, view->Source(), 1), 0);
    Select(*view, RowOf(*view, "link\\escape"));
    EXPECT_EQ(ExtractSelectedArchiveEntry(*view, view->Source(), 1), 0);
}

TEST_F(ArchiveViewTest, AMemberWhoseNameTheRecordCutsComesOutWhole) {
    CBriskZIPListView* view = Open(CopyOf("longname.zip"));
    ASSERT_NE(view, nullptr);
    Select(*view, 0);
    ASSERT_EQ(view->OpenArchiveMember(0), 1);
    std::string accents;
    // Each é takes two bytes in UTF-8, so the file name is 140 + 4 = 144 bytes, and with the
    // 121-byte folder and the slash the path comes to 266. The extracted path must carry all of
    // it, while the displayed name may stop early but not between the two bytes of an é.
    for (int i = 0; i < 70; ++i)
        accents += "\u00e9";
    const std::string written = Root() + "/Harborline/longname.zip/" + std::string(121, 'b') + "/" + accents + ".txt";
    EXPECT_EQ(g_archiveState.targetPath, written);
    EXPECT_EQ(ReadFile(written), "long name\n");
    // The shown name is cut where a character begins.
    EXPECT_TRUE(QString::fromUtf8(view->GetItemText(0, kColName).c_str()).endsWith(QChar(0xe9)));
}

TEST_F(ArchiveViewTest, BadArchivesGoToTheHexViewerAndBadMembersOpenNothing) {
    for (const char* name : {"notzip.zip", "truncated.zip"}) {
        const int hexBefore = m_viewers->Count("CreateViewerView");
        // These files do open, but in another kind of view, so Open returns null. The risen viewer
        // count is what tells this apart from nothing having happened.
        EXPECT_EQ(Open(CopyOf(name)), nullptr) << name;
        EXPECT_GT(m_viewers->Count("CreateViewerView"), hexBefore) << name << " shows in the hex viewer";
    }
    // The archive lists normally even though odd.bin cannot be unpacked; the failure comes only
    // when that member is opened. Opening last.txt afterwards shows that the failure does not
    // spoil the view for other members.
    CBriskZIPListView* view = Open(CopyOf("method.zip"));
    ASSERT_NE(view, nullptr);
    Select(*view, RowOf(*view, "odd.bin"));
    g_archiveState.targetPath = "stale";
    EXPECT_EQ(view->OpenArchiveMember(0), 0);
    EXPECT_EQ(g_archiveState.targetPath, "");
    Select(*view, RowOf(*view, "last.txt"));
    EXPECT_EQ(view->OpenArchiveMember(0), 1);
}

TEST_F(ArchiveViewTest, TheListPrintsEveryColumnThatFits) {
    CBriskZIPListView* view = Open(CopyOf("dosnames.zip"));
    ASSERT_NE(view, nullptr);
    const std::string pdf = TestPath("list.pdf");
    // The print dialog's scripted answer carries the PDF path, which sends the output to a file
    // that can be read back as text.
    Script(ModalKind::PrintDialog, "", {win::IDOK, {pdf}});
    QPrinter printer(QPrinter::HighResolution);
    ASSERT_TRUE(view->PrintOn(printer));
    // The final dash makes pdftotext write to standard output, where RunText picks it up. If the
    // tool is missing or fails, the text is empty and each of the word checks below reports it.
    const std::string text = RunText("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    for (const char* word : {"Name", "Comp Size", "Method", "readme.txt", "verylongname", "Deflated", "Page 1"})
        EXPECT_NE(text.find(word), std::string::npos) << word << " in\n" << text;
}

// The extract dialog is modeless: OnExtract returns while it is open, and the view hands out the
// pointer. After a successful run it closes through the event loop, so tests pump until
// ExtractDialog is null before opening another, and an old pointer must not be used past that.
// After a failed run it stays open and the test closes it with OnCancel.
class UnzipDialogTest : public ArchiveViewTest {
protected:
    CUnzipDlg* OpenDialog(CBriskZIPListView& view) {
        view.OnExtract();
        return view.ExtractDialog();
    }
    static void SetChoices(CUnzipDlg& dialog, const std::string& folder, int overwrite, bool subfolder,
                           bool restore = true) {
        qobject_cast<QLineEdit*>(dialog.GetDlgItem(CUnzipDlg::kIdFolder))->setText(QString::fromStdString(folder));
        // The overwrite mode is used as an index, so the CUnzipDlg mode constants must run from 0
        // to 3 in the order of this array. A new mode needs its radio button added at the matching
        // position.
        const int radios[] = {CUnzipDlg::kIdOverwriteAll, CUnzipDlg::kIdOverwriteNone, CUnzipDlg::kIdOverwriteOlder,
                              CUnzipDlg::kIdPrompt};
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(radios[overwrite]))->setChecked(true);
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(CUnzipDlg::kIdSubfolder))->setChecked(subfolder);
        qobject_cast<QAbstractButton*>(dialog.GetDlgItem(CUnzipDlg::kIdRestorePath))->setChecked(restore);
    }
};

TEST_F(UnzipDialogTest, WholeArchiveAgainstTheSelection) {
    CBriskZIPListView* view = Open(CopyOf("plain.zip", "my.pack.zip"));
    ASSERT_NE(view, nullptr);
    // Nothing selected: the whole archive, into the named subfolder.
    Select(*view, -1);
    CUnzipDlg* dialog = OpenDialog(*view);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->GetDlgItem(CUnzipDlg::kIdOpen)->isEnabled());
    const std::string out = TestPath("out", true);
    SetChoices(*dialog, out, CUnzipDlg::kAll, true);
    // SetChoices changes only the controls. TargetFolder works from the values the dialog has
    // read, so they must be read before it is asked.
    dialog->ReadControls();
    // Every dot in the archive's name becomes an underscore, the one before the extension
    // included: my.pack.zip gives my_pack_zip.
    EXPECT_EQ(dialog->TargetFolder(view->Source().path), out + "/my_pack_zip");
    ASSERT_TRUE(dialog->OnExtractButton());
    const auto whole = hrbl::testing::Tree(out + "/my_pack_zip");
    EXPECT_EQ(whole.count("Docs/Sub/notes.md"), 1u);
    EXPECT_EQ(whole.count("big.log"), 1u);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));
    EXPECT_EQ(TheApp().GetProfileString(kUnzipSection, "folder", ""), out);
    EXPECT_EQ(TheApp().GetProfileInt(kUnzipSection, "subfolder", 0), 1u);

    // One member selected: only it, flat when the path is not restored.
    Select(*view, RowOf(*view, "Docs\\Sub\\notes.md"));
    dialog = OpenDialog(*view);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->GetDlgItem(CUnzipDlg::kIdOpen)->isEnabled());
    const std::string one = TestPath("one", true);
    SetChoices(*dialog, one, CUnzipDlg::kAll, false, false);
    ASSERT_TRUE(dialog->OnExtractButton());
    // Comparing the complete tree also proves that no Docs folder was created and that no other
    // member came along.
    EXPECT_EQ(hrbl::testing::Tree(one), (std::map<std::string, std::string>{{"notes.md", "sub file\n"}}));
}

TEST_F(UnzipDialogTest, OverwriteModes) {
    CBriskZIPListView* view = Open(CopyOf("dosnames.zip"));
    ASSERT_NE(view, nullptr);
    const std::string out = TestPath("over", true);
    struct Case {
        int mode;
        std::vector<ModalAnswer> answers; // the overwrite questions, in order
        const char* readme;               // README.TXT afterwards
    } cases[] = {
        {CUnzipDlg::kAll, {}, "readme\n"},
        {CUnzipDlg::kNone, {}, "old\n"},
        {CUnzipDlg::kOlder, {}, "old\n"},                      // the file is newer than the member
        {CUnzipDlg::kPrompt, {{7, {}}}, "old\n"},              // No, then the question again for each
        {CUnzipDlg::kPrompt, {{5, {}}}, "readme\n"},           // Yes To All answers the rest
    };
    for (const Case& c : cases) {
        // Starting from an empty folder in each case keeps Docs/Readme.TXT a new file every time,
        // and the five files written below are then the only ones that can conflict.
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        for (const char* name : {"README.TXT", "elevenchars", "readme.text", "a.b.c", "verylongname"})
            hrbl::testing::WriteFile(out + "/" + name, "old\n");
        Select(*view, -1);
        CUnzipDlg* dialog = OpenDialog(*view);
        ASSERT_NE(dialog, nullptr);
        SetChoices(*dialog, out, c.mode, false);
        for (const ModalAnswer& answer : c.answers)
            Script(ModalKind::Dialog, "", answer);
        // No settles a single file, so five existing files need five answers: one from the table
        // and four queued here. Yes To All needs just its one. With no script left over, the
        // number of questions is confirmed. The mode is tested first because answers is empty in
        // the other modes and front() must not be called then.
        if (c.mode == CUnzipDlg::kPrompt && c.answers.front().result == 7)
            for (int i = 0; i < 4; ++i)
                Script(ModalKind::Dialog, "", {7, {}});
        EXPECT_TRUE(dialog->OnExtractButton()) << c.mode;
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u) << c.mode;
        EXPECT_EQ(ReadFile(out + "/README.TXT"), c.readme) << c.mode;
        EXPECT_EQ(ReadFile(out + "/Docs/Readme.TXT"), "docs readme\n") << "a new file comes out in every mode";
        ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));
    }
}

TEST_F(UnzipDialogTest, TheDecryptionCodeIsAskedAgainWithSkipAndUseForAll) {
    CBriskZIPListView* view = Open(CopyOf("zipcrypto.zip"));
    ASSERT_NE(view, nullptr);
    const std::string out = TestPath("crypt", true);
    // The whole archive: 44 asks; a wrong code asks again; the right one goes on.
    Select(*view, -1);
    CUnzipDlg* dialog = OpenDialog(*view);
    SetChoices(*dialog, out, CUnzipDlg::kAll, false);
    // If the wrong code ended the run, the second script would stay pending. Both being used up
    // shows that the question was repeated, and the file's contents show that the second code was
    // applied.
    Script(ModalKind::Dialog, "Decryption Code", {win::IDOK, {"wrong"}});
    Script(ModalKind::Dialog, "Decryption Code", {CExtractDecrypt::kUseForAll, {"secret"}});
    EXPECT_TRUE(dialog->OnExtractButton());
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(ReadFile(out + "/Docs/Readme.txt"), "Harborline archive fixture\n");
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));

    // Selected members: Skip This File skips one, Use for All serves the rest.
    std::filesystem::remove_all(out);
    // Item -1 selects every row, so this run goes through the path for selected members, unlike
    // the one above with nothing selected.
    view->SetItemState(-1, win::LVIS_SELECTED, win::LVIS_SELECTED);
    dialog = OpenDialog(*view);
    SetChoices(*dialog, out, CUnzipDlg::kAll, true);
    Script(ModalKind::Dialog, "Decryption Code", {CExtractDecrypt::kSkipFile, {}});
    Script(ModalKind::Dialog, "Decryption Code", {CExtractDecrypt::kUseForAll, {"secret"}});
    EXPECT_TRUE(dialog->OnExtractButton());
    // One entry in the tree means that the skipped member left neither a file nor a folder, while
    // the code given next still unpacked the other.
    EXPECT_EQ(hrbl::testing::Tree(out + "/zipcrypto_zip").size(), 1u);
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));

    // Skip All: nothing encrypted comes out, and no error is shown.
    std::filesystem::remove_all(out);
    dialog = OpenDialog(*view);
    SetChoices(*dialog, out, CUnzipDlg::kAll, false);
    Script(ModalKind::Dialog, "Decryption Code", {CExtractDecrypt::kSkipAll, {}});
    // Skipping counts as success, so the call returns true and the dialog closes by itself. The
    // rows are still selected from the previous run.
    EXPECT_TRUE(dialog->OnExtractButton());
    EXPECT_TRUE(hrbl::testing::Tree(out).empty());
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));
}

TEST_F(UnzipDialogTest, AnUnknownMethodIsReportedAndTheOtherMembersStillComeOut) {
    CBriskZIPListView* view = Open(CopyOf("method.zip"));
    ASSERT_NE(view, nullptr);
    Select(*view, -1);
    CUnzipDlg* dialog = OpenDialog(*view);
    const std::string out = TestPath("method", true);
    SetChoices(*dialog, out, CUnzipDlg::kAll, false);
    // The failed member is named under the library's text.
    Script(ModalKind::MessageBox, "UnZip error: File skipped, unknown compression method\nodd.bin", {win::IDOK, {}});
    // The run reports failure although the members before and after odd.bin were written. The
    // exact tree below also rules out an empty odd.bin left behind.
    EXPECT_FALSE(dialog->OnExtractButton());
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(hrbl::testing::Tree(out), (std::map<std::string, std::string>{{"first.txt", "first.txt contents\n"},
                                                                            {"last.txt", "last.txt contents\n"}}));
    dialog->OnCancel();
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));
}

TEST_F(UnzipDialogTest, ErrorsAndCancelsOfTheLibrary) {
    // An unsupported or damaged member is named with its result text; the dialog stays.
    CBriskZIPListView* view = Open(CopyOf("zipcrypto.zip"));
    ASSERT_NE(view, nullptr);
    Select(*view, RowOf(*view, "big.log"));
    CUnzipDlg* dialog = OpenDialog(*view);
    SetChoices(*dialog, TestPath("err", true), CUnzipDlg::kAll, false);
    // With this single selected member one wrong code leads straight to the error box, whereas the
    // whole-archive run in the test above asks again.
    Script(ModalKind::Dialog, "Decryption Code", {win::IDOK, {"wrong"}});
    Script(ModalKind::MessageBox, "UnZip error: Bad or missing decrypt code", {win::IDOK, {}});
    EXPECT_FALSE(dialog->OnExtractButton());
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(view->ExtractDialog(), dialog);
    // Cancel during the call: the next progress report stops it (40), silently.
    dialog->RequestCancel();
    Script(ModalKind::Dialog, "Decryption Code", {win::IDOK, {"secret"}});
    EXPECT_FALSE(dialog->OnExtractButton());
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // The cancelled member must not leave a partly written file, and the wrong code earlier must
    // not have left one either.
    EXPECT_TRUE(hrbl::testing::Tree(TestPath("err")).empty());
    dialog->OnCancel();
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return view->ExtractDialog() == nullptr; }));
}

} // namespace
