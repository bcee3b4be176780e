// The forwarders reach whatever is installed, the scoped fakes put back what
// was there before, and the built-in "not built yet" services stay safe.
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/base/modal.h"
#include "tests/fakes/fakes.h"

using namespace fakes;

namespace {

// The tests here check the fakes in both directions: calls made through the forwarders must land
// in the right fake's log, and scripted members must come back as results. They also check that
// the scoped holders restore the earlier services and that the built-in services give empty
// answers. This struct installs six fakes at once for the forwarder test. Members are built in
// declaration order and destroyed in reverse, so each holder puts back its own services when the
// struct goes. Logs() hands out pointers into the members, which are valid only while the struct
// lives.
struct AllFakes {
    ScopedFakeFtpClient ftp;
    ScopedFakeFileManager files;
    ScopedFakeViewers viewers;
    ScopedFakeEditors editors;
    ScopedFakeArchives archives;
    ScopedFakeScheduler scheduler;

    std::vector<CallLog*> Logs() {
        return {&ftp.fake(), &files.fake(), &viewers.fake(), &editors.fake(), &archives.fake(), &scheduler.fake()};
    }
};

} // namespace

TEST(NeighbourFakes, EachForwarderReachesItsOwnOperationOnly) {
    AllFakes all;
    // Held as CallLog pointers, the same base that Logs() returns, so an owner can be matched by
    // plain pointer comparison.
    const CallLog* ftp = &all.ftp.fake();
    const CallLog* files = &all.files.fake();
    const CallLog* viewers = &all.viewers.fake();
    const CallLog* editors = &all.editors.fake();
    const CallLog* archives = &all.archives.fake();
    // Must outlive the table, because the ReadTaskUserName entry captures it by reference.
    std::string name;
    // Each row names the entry expected in the log, the log that should hold it, and the forwarder
    // to call. The name is the service operation's, which can differ from the forwarder's:
    // CGDIpInitializer::Initialize must record "GdipInitialize". A new forwarder needs its own row
    // to be covered.
    const struct {
        const char* operation;
        const CallLog* owner;
        std::function<void()> call;
    } cases[] = {
        {"ReadTaskFile", ftp, [] { ReadTaskFile("/t.tsk"); }},
        {"ReadTaskUserName", ftp, [&] { ReadTaskUserName("/t.tsk", name); }},
        {"RunQueueTaskFile", ftp, [] { RunQueueTaskFile("/t.tsk"); }},
        {"IsCertificateTrusted", ftp, [] { IsCertificateTrusted({}); }},
        {"GetFtpTagFilePath", ftp, [] { GetFtpTagFilePath(); }},
        {"ResetViewStateFlags", ftp, [] { ResetViewStateFlags(); }},
        {"InitRecycleBinName", files, [] { InitRecycleBinName(); }},
        {"InitMyComputerName", files, [] { InitMyComputerName(); }},
        {"InitNetworkNeighborhoodName", files, [] { InitNetworkNeighborhoodName(); }},
        {"InitWindowsFolderIcons", files, [] { InitWindowsFolderIcons(); }},
        {"InitSystemImageLists", files, [] { InitSystemImageLists(); }},
        {"LoadFileTypeTable", files, [] { LoadFileTypeTable(); }},
        {"LoadLocalTags", files, [] { LoadLocalTags(); }},
        {"LoadFtpTags", files, [] { LoadFtpTags(); }},
        {"SaveLocalTags", files, [] { SaveLocalTags(); }},
        {"SaveFtpTags", files, [] { SaveFtpTags(); }},
        {"LoadProgramOptions", files, [] { LoadProgramOptions(); }},
        {"GetLocalTagFilePath", files, [] { GetLocalTagFilePath(); }},
        {"ShowLocalFolderProperties", files, [] { ShowLocalFolderProperties(); }},
        {"PlayConnectSound", files, [] { PlayConnectSound(); }},
        {"PlayEndSound", files, [] { PlayEndSound(); }},
        {"SetFileListNameFilter", files, [] { SetFileListNameFilter("*.*"); }},
        {"CloseAviVideoDevice", viewers, [] { CloseAviVideoDevice(); }},
        {"GdipInitialize", viewers, [] { CGDIpInitializer::Initialize(); }},
        {"GdipDeinitialize", viewers, [] { CGDIpInitializer::Deinitialize(); }},
        {"LoadEditorSettings", editors, [] { LoadEditorSettings(); }},
        {"SaveEditorSettings", editors, [] { SaveEditorSettings(); }},
        {"ResetEditorStateFlags", editors, [] { ResetEditorStateFlags(); }},
        {"ListArchive", archives, [] { ListArchive("/a.zip", 0); }},
        {"ResetArchiveViewState", archives, [] { ResetArchiveViewState(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Clearing before each call leaves only that row's effect to inspect.
        for (CallLog* log : all.Logs())
            log->ClearCalls();
        c.call();
        for (const CallLog* log : all.Logs()) {
            // Comparing the whole name list rejects a repeated or additional call as well as a
            // wrong one, and the other five logs must stay empty.
            if (log == c.owner)
                EXPECT_EQ(log->Names(), std::vector<std::string>{c.operation});
            else
                EXPECT_TRUE(log->Calls().empty());
        }
    }
}

TEST(NeighbourFakes, ArgumentsAndScriptedAnswersPassThrough) {
    ScopedFakeFtpClient ftp;
    ScopedFakeArchives archives;
    // A made-up address that is only compared, never dereferenced. Code that read through it would
    // crash.
    auto* site = reinterpret_cast<SiteInfo*>(0x1000);
    ftp->readTaskFileResult = site;
    ftp->runQueueTaskFileResult = 1;
    std::array<std::uint8_t, 20> fingerprint{};
    // Only the last of the 20 bytes is set, so a comparison that stopped short of it would also
    // accept the other array looked up below.
    fingerprint[19] = 7;
    ftp->trustedCertificates.insert(fingerprint);
    archives->listArchiveResult = 1;

    EXPECT_EQ(ReadTaskFile("/jobs/a b.tsk"), site);
    // Last() returns nullptr when nothing of that name was recorded, so this dereference relies on
    // the call just above it.
    EXPECT_EQ(ftp->Last("ReadTaskFile")->args, std::vector<std::string>{"/jobs/a b.tsk"});
    EXPECT_EQ(RunQueueTaskFile("/jobs/a b.tsk"), 1);
    EXPECT_TRUE(IsCertificateTrusted(fingerprint));
    EXPECT_FALSE(IsCertificateTrusted({}));
    EXPECT_EQ(ListArchive("/x.tar", 5), 1);
    // The log keeps arguments as text, so the integer 5 is expected as "5". The extra parentheses
    // stop the macro from splitting the braced list at its comma.
    EXPECT_EQ(archives->Last("ListArchive")->args, (std::vector<std::string>{"/x.tar", "5"}));

    // An absent or empty [User] "Name" leaves the caller's buffer alone.
    std::string name = "before";
    ReadTaskUserName("/t", name);
    EXPECT_EQ(name, "before");
    ftp->taskUserName = "";
    ReadTaskUserName("/t", name);
    EXPECT_EQ(name, "before");
    ftp->taskUserName = "alice";
    ReadTaskUserName("/t", name);
    EXPECT_EQ(name, "alice");
}

TEST(NeighbourFakes, DialogsAreScriptedThroughTheModalGate) {
    ScopedFakeFtpClient ftp;
    ScopedFakeFileManager files;
    using win::ModalKind;
    namespace modal = win::modal_testing;

    // The answer has to be queued before the dialog runs, since the gate answers during the call.
    modal::Script(ModalKind::Dialog, "Confirm File Delete", {kDelConfirmYesToAll, {}});
    EXPECT_EQ(FtpClient().RunDelConfirmDlg("a.txt", nullptr), kDelConfirmYesToAll);
    EXPECT_EQ(modal::Seen().back().text, "a.txt");

    // The first value becomes the password and the second, "1", ticks Save. Both are read only
    // because the answer is 1.
    modal::Script(ModalKind::Dialog, "Enter Password", {1, {"secret", "1"}});
    UserDlgFields fields;
    fields.user = "bob";
    EXPECT_EQ(FtpClient().RunUserDlg(nullptr, 0, fields), 1);
    EXPECT_EQ(fields.password, "secret");
    EXPECT_TRUE(fields.save);

    modal::Script(ModalKind::Dialog, "Get Folder Name", {1, {"/new"}});
    GetNameTexts texts{"Harborline", "Target:", "/old"};
    EXPECT_EQ(FileManager().RunGetNameDlg(nullptr, texts), 1);
    EXPECT_EQ(texts.edit, "/new");
    // Zero left over shows that each of the three scripts above was used up by its dialog.
    EXPECT_EQ(modal::PendingScripts(), 0u);

    // A dialog nobody scripted fails the test and is cancelled.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(FileManager().RunPasswordDlg(nullptr), win::IDCANCEL), "Enter Password");
}

namespace {

// Scoped is named by the caller, while Services is deduced from the two function pointers. Call it
// with no fake of that kind installed: the check after set(nullptr) expects the starting services
// to be the built-in ones.
template <class Scoped, class Services>
void ExpectScopedInstallRestores(Services& (*get)(), void (*set)(Services*)) {
    Services* before = &get();
    {
        Scoped outer;
        EXPECT_EQ(&get(), static_cast<Services*>(&outer.fake()));
        {
            Scoped inner;
            EXPECT_EQ(&get(), static_cast<Services*>(&inner.fake()));
        }
        // The inner holder saved the outer fake as its previous services, so its destructor must
        // bring back that one and not the built-in services.
        EXPECT_EQ(&get(), static_cast<Services*>(&outer.fake()));
        // Installing nothing goes back to the built-in services, not to a dangling one.
        set(nullptr);
        EXPECT_EQ(&get(), before);
        set(&outer.fake());
    }
    // The outer fake was installed again before its scope closed, so this match comes from the
    // holder's destructor and not from the earlier set(nullptr).
    EXPECT_EQ(&get(), before);
}

} // namespace

TEST(NeighbourFakes, ScopesPutBackWhatWasInstalled) {
    ExpectScopedInstallRestores<ScopedFakeFtpClient>(&FtpClient, &SetFtpClientServices);
    ExpectScopedInstallRestores<ScopedFakeFileManager>(&FileManager, &SetFileManagerServices);
    ExpectScopedInstallRestores<ScopedFakeViewers>(&Viewers, &SetViewerServices);
    ExpectScopedInstallRestores<ScopedFakeEditors>(&Editors, &SetEditorServices);
    ExpectScopedInstallRestores<ScopedFakeArchives>(&Archives, &SetArchiveServices);
    ExpectScopedInstallRestores<ScopedFakeScheduler>(&Scheduler, &SetSchedulerServices);

    // After the scope the built-in services answer again, not the fake's script.
    {
        ScopedFakeFtpClient ftp;
        ftp->readTaskFileResult = reinterpret_cast<SiteInfo*>(0x1000);
    }
    EXPECT_EQ(ReadTaskFile("/t"), nullptr);
}

TEST(NotBuiltServices, AnswerNothingAndFreeTheTextsMessagesCarry) {
    // The receiver owns a message's heap text: a handler that drops the
    // message must still free it (the leak checker watches this test).
    EXPECT_EQ(FtpClient().OnListFolder(0, reinterpret_cast<win::LPARAM>(strdup("/pub"))), 0);
    // The text travels in wParam here, but in lParam for OnListFolder. strdup allocates with
    // malloc, so the receiver has to release it with free.
    EXPECT_EQ(FtpClient().OnQueueTaskNotify(reinterpret_cast<win::WPARAM>(strdup("12 /q.dat")), 0), 0);

    std::string name = "kept";
    ReadTaskUserName("/missing.tsk", name);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(ReadTaskFile("/missing.tsk"), nullptr);
    EXPECT_EQ(RunQueueTaskFile("/missing.tsk"), 0);
    EXPECT_FALSE(IsCertificateTrusted({}));
    EXPECT_EQ(FtpClient().RunDelConfirmDlg("a.txt", nullptr), kDelConfirmCancel);
    EXPECT_EQ(FileManager().RunPasswordDlg(nullptr), win::IDCANCEL);
    EXPECT_EQ(ListArchive("/a.zip", 0), 0);
    // Starts as TRUE so that FALSE afterwards proves the handler wrote to it.
    win::BOOL enabled = win::TRUE;
    EXPECT_FALSE(FtpClient().OnUpdateQueueCommand(43884, enabled));
    EXPECT_FALSE(enabled);
    const char quit[] = "/Quit";
    EXPECT_EQ(Scheduler().OnScheduleCopyData(false, nullptr, quit, sizeof quit), 0);
}

namespace {

// Builds a zero-filled record with the command in byte 0, the creator from byte 4 and the
// description from byte 260. The zero fill ends both names, as memcpy leaves out their
// terminators. Nothing checks lengths: a creator over 255 bytes would lose its terminator or run
// into the description. The command must fit in one byte.
std::vector<unsigned char> ScheduleRecord(win::DWORD command, const char* creator, const char* description) {
    std::vector<unsigned char> record(1652, 0);
    record[0] = static_cast<unsigned char>(command);
    std::memcpy(&record[4], creator, std::strlen(creator));
    std::memcpy(&record[260], description, std::strlen(description));
    return record;
}

} // namespace

TEST(NeighbourFakes, SchedulerAnswersChecksFromWhatItWasSent) {
    ScopedFakeScheduler scheduler;
    auto send = [](bool system, const std::vector<unsigned char>& record) {
        return Scheduler().OnScheduleCopyData(system, nullptr, record.data(), record.size());
    };
    // Command 3 asks whether a schedule is stored, 0 adds it and 2 deletes it. This one check
    // record is sent again after each change, giving 0, then 1 once added, then 0 once deleted.
    auto check = ScheduleRecord(3, "Harborlinealice", "nightly");
    EXPECT_EQ(send(false, check), 0);
    EXPECT_EQ(send(false, ScheduleRecord(0, "Harborlinealice", "nightly")), 1);
    EXPECT_EQ(send(false, check), 1);
    // The system scheduler keeps its own schedules; another creator is another schedule.
    EXPECT_EQ(send(true, check), 0);
    // The description matches the stored one but the creator differs, and the pair together is the
    // key.
    EXPECT_EQ(send(false, ScheduleRecord(3, "Harborlinebob", "nightly")), 0);
    EXPECT_EQ(send(false, ScheduleRecord(2, "Harborlinealice", "nightly")), 1);
    EXPECT_EQ(send(false, check), 0);
    // A record too short for its names is not read.
    EXPECT_EQ(Scheduler().OnScheduleCopyData(false, nullptr, check.data(), 515), 0);

    const char close[] = "/Close";
    Scheduler().OnScheduleCopyData(false, nullptr, close, sizeof close);
    // ASSERT leaves the test on failure, so the next line cannot dereference a null pointer.
    ASSERT_NE(scheduler->Last("text"), nullptr);
    // The 7 bytes sent include the terminator, but the logged text must be just the 6 characters.
    EXPECT_EQ(scheduler->Last("text")->args[0], "/Close");
}
