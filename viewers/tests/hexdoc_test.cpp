// The hex document on the real file system: any file opens in the hex
// window (by type and as the fallback), a file too large for a 32-bit size
// is refused, saving replaces the file and a failed save leaves it whole,
// an outside change asks and reloads, Quick Publish saves and reaches the
// FTP client.
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMdiSubWindow>

#include "core/docframes.h"
#include "platform/ui/messagebeep.h"
#include "viewers/tests/hextestsupport.h"

namespace {

using win::modal_testing::Script;

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.'))
                names.push_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

TEST_F(HexTest, AnyFileOpensInTheHexWindow) {
    // By its type code, forced, and as the fallback of a binary file.
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t type;
        int forceHex;
    } cases[] = {
        {"code.bin", "by the type code", 502, 0},
        {"forced.txt", "text but forced", 550, 1},
        {"blob", std::string("\0after a zero", 13), 0, 0},
        {"empty", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name, c.bytes);
        win::CDocument* doc = TheApp().OpenDocumentByType(path, path, 0, c.type, c.forceHex, "");
        ASSERT_NE(doc, nullptr);
        auto* hex = dynamic_cast<CBriskBHexDoc*>(doc);
        ASSERT_NE(hex, nullptr);
        ASSERT_NE(CHexView::FromHandle(doc->GetFirstView()), nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex->m_pData), hex->m_nSize), c.bytes);
        // One view, the hex one: the core routes its commands to it.
        EXPECT_EQ(Viewers().GetViewerViewKind(doc->GetFirstView()), ViewerViewKind::Hex);
        EXPECT_EQ(doc->Frames().front()->Views().size(), 1u);
        doc->OnCloseDocument();
        Settle();
    }
}

// The main window hands the active hex window's commands to its view.
TEST_F(HexTest, TheMainWindowRoutesTheHexCommandsToTheView) {
    CHexView* view = Open(File("routed.bin", Bytes(100)));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(m_frame->OnCommand(kHexFontIncrease));
    EXPECT_EQ(view->m_nFontSize, 12);
    EXPECT_TRUE(m_frame->OnCommand(kHexReadOnlyToggle));
    EXPECT_EQ(view->m_bReadOnly, 1);
    EXPECT_TRUE(m_frame->OnCommand(kHexLastPage));
    EXPECT_EQ(view->m_nCaretOffset, 99u);
}

TEST_F(HexTest, AFileBeyondThirtyTwoBitsIsRefusedWithAMessage) {
    const std::string path = File("huge.bin", "");
    ASSERT_EQ(::truncate(path.c_str(), 0x100000001LL), 0); // sparse: no space used
    Script(win::ModalKind::MessageBox, "too large", {win::IDOK, {}});
    EXPECT_EQ(TheApp().OpenDocumentByType(path, path, 0, 502, 1, ""), nullptr);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // A file of exactly 4 GiB - 1 would fit; the limit is the size field.
    CBriskBHexDoc doc;
    const std::string fits = File("fits.bin", "xyz");
    EXPECT_TRUE(doc.OnOpenDocument(fits.c_str()));
    EXPECT_EQ(doc.m_nSize, 3u);
}

TEST_F(HexTest, SavingReplacesTheFileAndAFailedSaveLeavesItWhole) {
    hrbl::testing::TestPath("saves", true);
    const std::string path = File("saves/save.bin", "0123456789");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const std::string keep = hrbl::testing::TestPath("saves/old-link.bin");
    ASSERT_EQ(::link(path.c_str(), keep.c_str()), 0);
    CHexView* view = Open(path);
    ASSERT_NE(view, nullptr);
    view->m_nCaretPart = 1;
    view->OnChar('A');
    ASSERT_TRUE(view->GetDocument()->IsModified());
    EXPECT_TRUE(view->OnCommand(kFileSaveCommand));
    EXPECT_EQ(Read(path), "A123456789");
    EXPECT_FALSE(view->GetDocument()->IsModified());
    // A new file took the name: the old one (still linked) was never rewritten.
    EXPECT_EQ(Read(keep), "0123456789");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A write that fails half-way (the file size limit) leaves the file as it was.
    std::string big(1 << 16, 'z');
    std::uint8_t* block = static_cast<std::uint8_t*>(std::malloc(big.size()));
    std::memcpy(block, big.data(), big.size());
    view->GetDocument()->ReplaceBlock(block, static_cast<std::uint32_t>(big.size()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Script(win::ModalKind::MessageBox, "cannot be saved", {win::IDOK, {}});
    const win::BOOL saved = view->GetDocument()->OnSaveDocument(path.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(saved);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(Read(path), "A123456789");
    // No temporary file is left beside it.
    const std::string folder = path.substr(0, path.rfind('/'));
    for (const std::string& name : FolderNames(folder))
        EXPECT_TRUE(name == "save.bin" || name == "old-link.bin") << name;
    view->GetDocument()->SetModifiedFlag(false);
}

// A large file is mapped rather than copied; a program that then rewrites
// or truncates it waits until the document has copied the bytes out.
TEST_F(HexTest, ALargeFileIsMappedAndCopiedOutBeforeAnotherProgramChangesIt) {
    std::string bytes(CBriskBHexDoc::kMapFromSize + 4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::string path = File("large.bin", bytes);
    CHexView* view = Open(path);
    ASSERT_NE(view, nullptr);
    CBriskBHexDoc* doc = view->GetDocument();
    ASSERT_TRUE(doc->IsMapped());
    view->m_nCaretPart = 1;
    view->OnChar('Q'); // an edit of the mapped copy stays ours
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Another program's truncating rewrite: the kernel holds it back.
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, "new", 3);
            ::close(fd);
        }
        done = true;
    });
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return !doc->IsMapped(); }));
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Read(path), "new");
    ASSERT_EQ(doc->m_nSize, bytes.size());
    bytes[0] = 'Q';
    EXPECT_TRUE(Data(view) == bytes);
    view->OnKeyDown(win::VK_END, win::FCONTROL);
    view->GetWidget()->repaint(); // reads the last page: no fault
    // Saved, the edited copy replaces the file.
    EXPECT_TRUE(doc->OnSaveDocument(path.c_str()));
    EXPECT_TRUE(Read(path) == bytes);
    doc->SetModifiedFlag(false);
}

// Another program's save: a new file renamed over the old one.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".new";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
}

TEST_F(HexTest, AnOutsideChangeAsksAndReloadsWhileWatching) {
    g_optWatchFileChanges = 1;
    const std::string path = File("watched.bin", "before");
    CHexView* view = Open(path);
    ASSERT_NE(view, nullptr);
    CBriskBHexDoc* doc = view->GetDocument();
    EXPECT_EQ(doc->WatchedFiles(), std::vector<std::string>{path});
    const int beeps = win::MessageBeepCount();
    Script(win::ModalKind::MessageBox, "modified outside of Harborline editor", {win::IDYES, {}});
    ReplaceFile(path, "after, longer");
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return doc->m_nSize == 13; }));
    EXPECT_EQ(Data(view), "after, longer");
    EXPECT_EQ(view->StatusText(0), "13 bytes");
    EXPECT_GT(win::MessageBeepCount(), beeps);
    EXPECT_EQ(win::LastMessageBeep(), win::MB_ICONEXCLAMATION);
    // No keeps the block as it is.
    Script(win::ModalKind::MessageBox, "modified outside", {win::IDNO, {}});
    ReplaceFile(path, "third");
    EXPECT_TRUE(hrbl::testing::PumpGui([] { return win::modal_testing::PendingScripts() == 0; }));
    Settle();
    EXPECT_EQ(Data(view), "after, longer");
    // A deleted file is told about.
    Script(win::ModalKind::MessageBox, "deleted or renamed", {win::IDOK, {}});
    ::unlink(path.c_str());
    EXPECT_TRUE(hrbl::testing::PumpGui([] { return win::modal_testing::PendingScripts() == 0; }));
    // Saving does not count as an outside change.
    File("watched.bin", "after, longer");
    doc->StartWatching();
    doc->AddFile(path.c_str());
    Settle();
    EXPECT_TRUE(doc->OnSaveDocument(path.c_str()));
    Settle();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(HexTest, QuickPublishSavesAndReachesTheFtpClient) {
    const std::string path = File("page.html", "<p>old</p>");
    // Opened from an FTP site: the remote file's path and the account come
    // along; the file goes back to the folder it came from.
    CHexView* view = Open(path, 4, "Sites/Home", "/www/pages/page.html");
    ASSERT_NE(view, nullptr);
    win::BOOL enabled = win::FALSE;
    EXPECT_TRUE(view->OnUpdateCommand(kHexQuickPublishCommand, enabled));
    EXPECT_TRUE(enabled);
    view->m_nCaretPart = 1;
    view->m_nCaretOffset = 3;
    view->OnChar('N');
    EXPECT_TRUE(Viewers().OnViewerCommand(view->m_hWnd, kHexQuickPublishCommand));
    EXPECT_EQ(Read(path), "<p>Nld</p>");
    const fakes::Call* call = m_ftp->Last("QuickPublish");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args, (std::vector<std::string>{"Sites/Home", "/www/pages", path}));
    // A file of the server's root goes back to the root.
    const std::string top = File("top.txt", "t");
    CHexView* root = Open(top, 4, "Sites/Home", "/top.txt");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(Viewers().OnViewerCommand(root->m_hWnd, kHexQuickPublishCommand));
    call = m_ftp->Last("QuickPublish");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->args, (std::vector<std::string>{"Sites/Home", "/", top}));
    // A local file has no account to publish to.
    const std::string local = File("local.bin", "abc");
    CHexView* other = Open(local);
    ASSERT_NE(other, nullptr);
    other->OnUpdateCommand(kHexQuickPublishCommand, enabled);
    EXPECT_FALSE(enabled);
}

} // namespace
