// The transfer queue against real servers: a download handed to the queue
// to start now runs on the account's browsing connection; "Queue Transfer
// All" runs a queue of many small files and a few large ones on the
// account's connections, several at once; a download stopped mid-file and
// resumed takes only the rest. The engine's reports reach the rows through
// the main window's relay, as in the program.
#include <openssl/evp.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/clientservices.h"
#include "ftpclient/queuebar.h"
#include "ftpclient/services.h"
#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/integration/ftpclienttest.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"
#include "tests/support/testpki.h"

namespace hrbl::testing {
namespace {

// Holds the queue bar that the tests drive. m_bar is looked up once the client is installed and is
// never deleted here. The account side, m_tree, comes from the base fixture, so a test normally
// adds an account there and passes its site record to the bar.
class QueueBarServerTest : public FtpClientTest<QueueMainWindow> {
protected:
    // The order matters: the window comes first, then the client, and only then is the global
    // queue bar asked for. A null bar is a fatal failure, and googletest then skips the test body,
    // so the tests can use m_bar without checking it.
    void SetUp() override {
        MakeWindow();
        InstallClient(true);
        m_bar = TheQueueBar();
        ASSERT_NE(m_bar, nullptr);
    }

    CBriskSearchListView* m_bar = nullptr;
};

TEST_F(QueueBarServerTest, ADownloadStartedNowRunsOnTheBrowsingConnectionAndItsRowEndsDone) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    const std::string bytes(300000, 'q');
    std::ofstream(FtpHome() + "/report.bin", std::ios::binary) << bytes;
    const std::string local = TestRoot() + "/downloads";
    std::filesystem::create_directories(local);

    // With a limit of one connection there is no second one to take the download, so it has to
    // share the browsing connection. The row is read after the transfer, which is why finished
    // rows must stay in the list.
    g_optFtpMaxConn = 1;
    g_optFtpRemoveQueue = 0;
    SiteInfo account = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    account.ItemName = "Queue Site";
    win::HTREEITEM item = m_tree->AddAccount(account, nullptr);
    ASSERT_NE(item, nullptr);
    m_tree->ConnectAccount(item);
    // Slot 0 is the browsing connection. The download is queued only once that engine is connected
    // and idle, so the test does not depend on how a start during login would behave.
    ASSERT_TRUE(PumpUntil([&] {
        RERUThread* engine = m_tree->GetFTPThread(item, 0);
        return engine && engine->IsConnected() && !engine->IsBusy();
    }));

    // The list is built by hand as one folder node with one file. ClearFileEntry runs before the
    // name and size are filled in, so that it cannot wipe them.
    auto* node = new NameListNode;
    node->Path = "/";
    node->Files = new FileEntry;
    ClearFileEntry(node->Files);
    node->Files->Name = "report.bin";
    node->Files->Size = static_cast<std::int64_t>(bytes.size());
    // The last argument asks for an immediate start. The queue run tests below pass FALSE and
    // start their tasks in a separate step.
    ASSERT_TRUE(m_bar->QueueNameListDownload(node, local, m_tree->GetSiteRecord(item), win::TRUE));

    win::HTREEITEM row = m_bar->QueueList().GetRootItem();
    ASSERT_NE(row, nullptr);
    QueueItem* task = m_bar->GetQueueItem(row);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->RowKind, kQueueRowSingleFile);
    EXPECT_TRUE(task->Held); // until the engine lets the task go
    // State and Held are separate facts: a row may show as done while the engine still has the
    // task. Waiting for both means the checks below see the row after the engine has let go of it.
    ASSERT_TRUE(PumpUntil([&] { return task->State == kQueueDone && !task->Held; }));

    EXPECT_EQ(ReadFile(local + "/report.bin"), bytes);
    // The row's image index is the state number itself, so kQueueDone serves for both. The -1
    // start value cannot pass for a state that was really read.
    int image = -1, selected = -1;
    m_bar->QueueList().GetItemImage(row, image, selected);
    EXPECT_EQ(image, kQueueDone);
    EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColStart), "");
    EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColFinish), "");
    EXPECT_EQ(m_bar->QueueList().GetItemText(row, kQueueColStatus), "");
    EXPECT_EQ(m_bar->QueueList().GetItemText(row, kQueueColSize), "300,000");
}

// ---- queue runs

// Random bytes, written in blocks: large files without a large buffer.
void MakeFile(const std::string& path, std::int64_t size, unsigned seed) {
    // The seed alone decides the contents, so a file can be made again byte for byte, and files
    // with different seeds show up if their contents get swapped.
    std::mt19937_64 random(seed);
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(8192);
    for (std::int64_t left = size; left > 0;) {
        for (std::uint64_t& word : block)
            word = random();
        // A block is 8192 words of 8 bytes, 65,536 bytes in all, and the last write is cut to what
        // is left. A size of 100,000 gives one write of 65,536 and one of 34,464; a size of 5000
        // gives a single short write.
        const std::int64_t bytes = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), bytes);
        left -= bytes;
    }
}

// SHA-256 of the bytes from offset on, hex.
std::string Sha256(const std::string& path, std::int64_t offset = 0) {
    // The file is hashed in 1 MiB pieces. The last read usually falls short and sets the stream's
    // fail state, which ends the loop, but gcount() still tells how many bytes arrived, so the
    // tail is counted. A file that cannot be opened hashes as empty input.
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two digits, high half first: 0xa7 gives "a" and then "7".
    for (unsigned n = 0; n < length; ++n) {
        text += kHex[digest[n] >> 4];
        text += kHex[digest[n] & 15];
    }
    return text;
}

// A missing file gives -1 instead of an exception, so a test can poll for a file that the engine
// has yet to create: -1 is below every size it waits for.
std::int64_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Builds the singly linked file list in the order given. tail points at the link to fill next,
// first the node's own Files and then each entry's Next, so the first file needs no special case.
// An empty vector leaves Files as the new node had it.
NameListNode* Listing(const std::string& folder, const std::vector<std::pair<std::string, std::int64_t>>& files) {
    auto* node = new NameListNode;
    node->Path = folder;
    FileEntry** tail = &node->Files;
    for (const auto& [name, size] : files) {
        auto* file = new FileEntry;
        ClearFileEntry(file);
        file->Name = name;
        file->Size = size;
        *tail = file;
        tail = &file->Next;
    }
    return node;
}

// One server setup for the parameterized run. The name becomes the end of the test's name, so it
// may hold only letters, digits and underscores.
struct QueueRunCase {
    const char* name;
    PeerKind kind;
    PeerTls tls;
    std::int64_t largeSize; // each of the three large files
};

// Server and account helpers shared by the parameterized run and the stop test. They read m_case
// and not GetParam(), so a plain TEST_F can use them too; the stop test leaves m_case at its
// defaults and builds its server itself.
class QueueRunBase : public QueueBarServerTest {
protected:
    // The CA override is not a member of the fixture, so destruction would not undo it. It is put
    // back here, so that one TLS case does not pass its CA on to the next test.
    void TearDown() override {
        QueueBarServerTest::TearDown();
        asyncssl_testing::SetCaFileOverride("");
    }
    // Starts the case's server (TLS with a certificate the engine trusts).
    PeerStart StartServer() {
        PeerOptions options;
        options.tls = m_case.tls;
        if (options.tls != PeerTls::None) {
            m_pki = std::make_unique<TestPki>();
            options.certFile = m_pki->Issue("leaf", "IP:127.0.0.1");
            options.keyFile = m_pki->Key();
            asyncssl_testing::SetCaFileOverride(m_pki->Ca());
        }
        m_server = std::make_unique<TestPeer>(m_case.kind, options);
        return m_server->Start();
    }
    // Needs a started server, because the port goes into the account. It also sets the global
    // connection limit, which has to match the count later passed to LiveConnections().
    win::HTREEITEM AddServerAccount(int connections) {
        g_optFtpMaxConn = connections;
        g_optFtpRemoveQueue = 0;
        SiteInfo account = LoopbackSite(m_server->Port(), kFtpUser, kFtpPassword);
        account.ItemName = "Queue Site";
        if (m_case.tls != PeerTls::None)
            account.Protocol = kProtocolAuthTls;
        return m_tree->AddAccount(account, nullptr);
    }
    // Engine threads on the account's connections now.
    int LiveConnections(win::HTREEITEM account, int connections) {
        // Slots run from 0, the browsing connection, up to the limit; a slot without an engine
        // thread counts as nothing.
        int live = 0;
        for (int n = 0; n < connections; ++n)
            live += m_tree->GetFTPThread(account, n) ? 1 : 0;
        return live;
    }
    bool AllTasksEnded() {
        // Looks at top-level rows only, and at Held only: a task that failed has ended as well, so
        // callers check the states themselves. A row without an item counts as not ended, and an
        // empty list as ended.
        for (win::HTREEITEM row = m_bar->QueueList().GetRootItem(); row;
             row = m_bar->QueueList().GetNextSiblingItem(row)) {
            QueueItem* item = m_bar->GetQueueItem(row);
            if (!item || item->Held)
                return false;
        }
        return true;
    }

    // Members are destroyed in reverse order, so the server goes before the TestPki whose
    // certificate and key it was given.
    QueueRunCase m_case{};
    std::unique_ptr<TestPki> m_pki;
    std::unique_ptr<TestPeer> m_server;
};

// Copies the parameter into m_case before the base sets up, so the shared helpers work on this
// case.
class QueueRun : public QueueRunBase, public ::testing::WithParamInterface<QueueRunCase> {
protected:
    void SetUp() override {
        m_case = GetParam();
        QueueRunBase::SetUp();
    }
};

TEST_P(QueueRun, ManySmallFilesAndThreeLargeOnesArriveWholeOverSeveralConnections) {
    HRBL_REQUIRE_PEER(StartServer());
    const std::string small = FtpHome() + "/small";
    std::filesystem::create_directories(small);
    std::vector<std::pair<std::string, std::int64_t>> smallFiles;
    // Sizes run from 1000 to 8363 bytes (1000 + 199 * 37), no two alike, and each file has its own
    // seed. The large files below use seeds from 1000 on, clear of these.
    for (int n = 0; n < 200; ++n) {
        const std::string name = "f" + std::to_string(n) + ".bin";
        const std::int64_t size = 1000 + n * 37;
        MakeFile(small + "/" + name, size, static_cast<unsigned>(n));
        smallFiles.emplace_back(name, size);
    }
    for (int n = 0; n < 3; ++n)
        MakeFile(FtpHome() + "/large" + std::to_string(n) + ".bin", GetParam().largeSize, 1000u + n);
    GiveToServer(FtpHome());
    const std::string local = TestRoot() + "/downloads";
    std::filesystem::create_directories(local);

    constexpr int kConnections = 4;
    win::HTREEITEM account = AddServerAccount(kConnections);
    ASSERT_NE(account, nullptr);
    SiteInfo* site = m_tree->GetSiteRecord(account);
    ASSERT_TRUE(m_bar->QueueNameListDownload(Listing("/small", smallFiles), local, site, win::FALSE));
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(m_bar->QueueNameListDownload(
            Listing("/", {{"large" + std::to_string(n) + ".bin", GetParam().largeSize}}), local, site, win::FALSE));
    // One row for the folder task, 200 for its files and one for each of the three single-file
    // tasks: 1 + 200 + 3 = 204. The count therefore includes child rows.
    ASSERT_EQ(m_bar->QueueList().GetCount(), 204u);

    win::BOOL enabled = win::FALSE;
    ASSERT_TRUE(m_bar->OnUpdateQueueCommand(43863, enabled));
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(m_bar->OnQueueCommand(43863)); // Queue Transfer All
    // The peak is sampled at each poll, so it can miss a short overlap but never overstate one.
    // The wait also asks for no live connection at the end, which shows that the engines leave
    // once the queue is empty.
    int most = 0;
    ASSERT_TRUE(PumpUntil(
        [&] {
            most = std::max(most, LiveConnections(account, kConnections));
            return AllTasksEnded() && LiveConnections(account, kConnections) == 0;
        },
        600000));
    // The browsing connection stays out of it; the others share the tasks.
    EXPECT_GE(most, 2);
    EXPECT_LE(most, kConnections - 1);

    // Walks the four task rows only; the files of the folder task are covered by the comparison of
    // contents below.
    for (win::HTREEITEM row = m_bar->QueueList().GetRootItem(); row;
         row = m_bar->QueueList().GetNextSiblingItem(row)) {
        QueueItem* task = m_bar->GetQueueItem(row);
        EXPECT_EQ(task->State, kQueueDone) << m_bar->QueueList().GetItemText(row);
        EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColStart), "");
        EXPECT_NE(m_bar->QueueList().GetItemText(row, kQueueColFinish), "");
    }
    for (const auto& [name, size] : smallFiles)
        EXPECT_EQ(Sha256(local + "/" + name), Sha256(small + "/" + name)) << name;
    for (int n = 0; n < 3; ++n) {
        const std::string name = "/large" + std::to_string(n) + ".bin";
        EXPECT_EQ(SizeOf(local + name), GetParam().largeSize);
        EXPECT_EQ(Sha256(local + name), Sha256(FtpHome() + name)) << name;
    }
}

// 200 << 20 is 209,715,200 bytes for each large file, so a case moves over 600 MB. The last
// argument names the cases after their servers instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Servers, QueueRun,
                         ::testing::Values(QueueRunCase{"vsftpd_tls", PeerKind::Vsftpd, PeerTls::Explicit, 200 << 20},
                                           QueueRunCase{"proftpd", PeerKind::Proftpd, PeerTls::None, 200 << 20},
                                           QueueRunCase{"pyftpdlib", PeerKind::Pyftpdlib, PeerTls::None, 200 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

using QueueRunStop = QueueRunBase;

// Stopped while the server sends at a known rate, so the stop lands mid-file:
// a file row of a folder task and a single-file task, each resumed from its
// task row.
TEST_F(QueueRunStop, AStoppedDownloadResumesWithoutItsFirstPartSentAgain) {
    // The file is three times the rate figure, 48 MiB against 16 MiB, which leaves time between
    // the first bytes and the last for the stop to land.
    PeerOptions options;
    options.maxRate = 16 << 20;
    m_server = std::make_unique<TestPeer>(PeerKind::Vsftpd, options);
    HRBL_REQUIRE_PEER(m_server->Start());
    const std::int64_t size = 48 << 20;
    MakeFile(FtpHome() + "/big.bin", size, 77);
    MakeFile(FtpHome() + "/after.bin", 5000, 78);
    GiveToServer(FtpHome());
    constexpr int kConnections = 2;
    win::HTREEITEM account = AddServerAccount(kConnections);
    ASSERT_NE(account, nullptr);

    struct Shape {
        const char* name;
        std::vector<std::pair<std::string, std::int64_t>> files;
    };
    // Two files make a folder task with a child row for each file; one file makes a task whose own
    // row is the file. The big file comes first, so the stop hits it and not after.bin.
    const Shape shapes[] = {{"folder task", {{"big.bin", size}, {"after.bin", 5000}}},
                            {"single-file task", {{"big.bin", size}}}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Clears the rows of the shape before, so that the root item is this shape's task. Each
        // shape also gets its own local folder, since a leftover file would upset the size checks.
        m_bar->QueueList().DeleteAllItems();
        const std::string local = TestRoot() + "/" + shape.name;
        std::filesystem::create_directories(local);
        ASSERT_TRUE(
            m_bar->QueueNameListDownload(Listing("/", shape.files), local, m_tree->GetSiteRecord(account), win::FALSE));
        const win::HTREEITEM taskRow = m_bar->QueueList().GetRootItem();
        QueueItem* task = m_bar->GetQueueItem(taskRow);
        const win::HTREEITEM bigRow = shape.files.size() > 1 ? m_bar->QueueList().GetChildItem(taskRow) : taskRow;
        QueueItem* big = m_bar->GetQueueItem(bigRow);
        m_bar->StartLoadedItems();
        const std::string target = local + "/big.bin";
        // The engine writes under a temporary name until the file is complete.
        const std::string partial = target + ".harborline";
        // Waits for more than a tenth of the file, 5,033,164 bytes, so the 65,536 bytes marked
        // later lie well inside the part already received.
        ASSERT_TRUE(PumpUntil([&] { return SizeOf(partial) > size / 10; }, 120000));
        win::BOOL enabled = win::FALSE;
        m_bar->OnUpdateQueueCommand(43656, enabled);
        EXPECT_TRUE(enabled); // a task is running
        m_bar->OnStop();
        // The partial file is measured and changed next, so the engine must have let go of the
        // task and closed its connections first; otherwise it could still be writing.
        ASSERT_TRUE(PumpUntil([&] { return !task->Held && LiveConnections(account, kConnections) == 0; }, 60000));
        EXPECT_EQ(big->Result, 901); // "User cancels the operation "
        // This is the offset the resume should ask for, looked up in the server's log at the end.
        // The two checks prove that the stop fell inside the file.
        const std::int64_t kept = SizeOf(partial);
        ASSERT_GT(kept, 0);
        ASSERT_LT(kept, size);

        // A mark over the first part: a download that sent it again would
        // overwrite it.
        constexpr std::int64_t kMarked = 65536;
        {
            // Opened for both reading and writing, because output mode alone would empty the file.
            // The size stays the same, so the resume offset does too.
            std::fstream part(partial, std::ios::binary | std::ios::in | std::ios::out);
            const std::string zeros(kMarked, '\0');
            part.write(zeros.data(), kMarked);
        }
        // The resume acts on the selection. The task row is selected even when the stopped file is
        // a child row, so a folder task must find its unfinished file by itself.
        m_bar->QueueList().SelectCell(taskRow, 0);
        m_bar->OnUpdateQueueCommand(43867, enabled);
        EXPECT_TRUE(enabled);
        m_bar->ResumeItem();
        ASSERT_TRUE(PumpUntil([&] { return big->State == kQueueDone && !task->Held; }, 60000));
        EXPECT_EQ(SizeOf(target), size);
        // Filled with 'x' first, so a read that falls short cannot pass for the zeros of the mark.
        std::string head(kMarked, 'x');
        std::ifstream(target, std::ios::binary).read(head.data(), kMarked);
        EXPECT_EQ(head, std::string(kMarked, '\0'));
        // The first 65,536 bytes differ on purpose, so both hashes start behind them. This covers
        // the join at the resume offset as well as the rest.
        EXPECT_EQ(Sha256(target, kMarked), Sha256(FtpHome() + "/big.bin", kMarked));
        if (shape.files.size() > 1) {
            EXPECT_EQ(Sha256(local + "/after.bin"), Sha256(FtpHome() + "/after.bin"));
        }
        // The server was asked for the rest only.
        EXPECT_NE(ReadFile(m_server->Folder() + "/vsftpd.log").find("REST " + std::to_string(kept)),
                  std::string::npos)
            << kept;
    }
}

} // namespace
} // namespace hrbl::testing
