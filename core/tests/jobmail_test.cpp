// Job notification mails and the mail sender against a fake sendmail (a
// script that keeps its arguments and the message it is given) and a fake
// xdg-email: the fields and placeholders of success and failure mails, the
// address split, the failures the program log reports, hostile addresses.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/jobmail.h"
#include "core/log.h"
#include "core/options.h"
#include "core/simplemapi.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "platform/base/modal.h"
#include "tests/fakes/fakes.h"

namespace {

// A path that cannot be opened gives an empty string, so a search for a missing message fails as a
// plain mismatch and raises no error of its own.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of its statement, so the text is written out before the
// mode changes. The mode goes through chmod and is therefore not narrowed by the umask; the fake
// programs need their 0700 to be run.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// Each test talks to the mail code through globals and environment variables and reads the outcome
// from files: the script's "args" and "message", and the program log. TearDown puts the changed
// globals back, because they outlive the fixture object.
class JobMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = win::TempFolder() + "/mail";
        ASSERT_TRUE(win::CreateFolderPath(m_dir, 0700));
        // Keeps its arguments and its input; exits with $FAKE_MAIL_EXIT.
        WriteFile(m_dir + "/sendmail",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_MAIL_DIR/args\"\ncat > \"$FAKE_MAIL_DIR/message\"\n"
                  "exit ${FAKE_MAIL_EXIT:-0}\n",
                  0700);
        ::setenv("FAKE_MAIL_DIR", m_dir.c_str(), 1);
        ::setenv("HRBL_SENDMAIL", (m_dir + "/sendmail").c_str(), 1);
        ::unsetenv("FAKE_MAIL_EXIT");
        m_savedLog = g_optFtpLog;
        g_optFtpLog = 1;
        TheApp().InitLogFile("");
        m_oldStart = g_szStartArgument;
        m_oldJobSite = g_pJobSite;
    }
    void TearDown() override {
        ::unsetenv("HRBL_SENDMAIL");
        ::unsetenv("FAKE_MAIL_EXIT");
        TheApp().m_pLog.reset();
        g_optFtpLog = m_savedLog;
        g_szStartArgument = m_oldStart;
        g_pJobSite = m_oldJobSite;
    }

    std::string Message() { return ReadAll(m_dir + "/message"); }
    std::string Args() { return ReadAll(m_dir + "/args"); }
    // The script creates the message file even when it exits with an error, so this tells that the
    // program was run, not that it succeeded. No code here deletes the file: within a test, a
    // check for "nothing sent" must come before the first send that reaches the script.
    bool Sent() {
        struct stat st{};
        return ::stat((m_dir + "/message").c_str(), &st) == 0;
    }
    // Without a log object the result is empty, so a search for an expected line fails instead of
    // following a null pointer.
    std::string ProgramLog() { return TheApp().m_pLog ? ReadAll(TheApp().m_pLog->GetPath()) : std::string(); }

    // Points the start argument at the new file, which is where the job mail functions then find
    // their sections.
    void TaskFile(const std::string& text) {
        g_szStartArgument = m_dir + "/task.ini";
        WriteFile(g_szStartArgument, text);
    }

    std::string m_dir;
    int m_savedLog = 0;
    std::string m_oldStart;
    SiteInfo* m_oldJobSite = nullptr;
};

TEST_F(JobMailTest, ASuccessfulDownloadTaskMailsItsFieldsWithSourceAndTargetFilledIn) {
    // With Download=1 the remote side is the source: %Source% becomes host plus From Path,
    // "ftp.example.org" + "/pub", while %Target% is the local To Path alone. The message uses
    // %Source% twice to show that every occurrence is replaced.
    TaskFile("[Site Info]\nIP=ftp.example.org\n[1]\nDirectory=1\nDownload=1\nFrom Path=/pub\nTo Path=/home/u/in\n"
             "[Notification]\nTo=a@example.org;b@example.org\nCc=c@example.org\nSubject=Nightly done\n"
             "From=Night Job\nMessage=Got %Source% into %Target%, again %Source%.\n");
    SendJobSuccessMail();
    // The recipients are not on the command line. With -t, sendmail takes them from the message
    // headers, and -i keeps a line with a single dot from ending the input.
    EXPECT_EQ(Args(), "-t\n-i\n");
    std::string m = Message();
    EXPECT_NE(m.find("To: a@example.org, b@example.org\n"), std::string::npos) << m;
    EXPECT_NE(m.find("Cc: c@example.org\n"), std::string::npos);
    EXPECT_NE(m.find("Subject: Nightly done\n"), std::string::npos);
    EXPECT_NE(m.find("From: \"Night Job\" <" + win::GetUserName() + ">\n"), std::string::npos);
    // The leading "\n\n" is the end of the last header plus the blank line, so a match proves that
    // the text starts the body.
    EXPECT_NE(m.find("\n\nGot ftp.example.org/pub into /home/u/in, again ftp.example.org/pub.\n"), std::string::npos)
        << m;
}

TEST_F(JobMailTest, AFailedUploadTaskMailsTheFailureSectionAsHarborline) {
    // Download=0 swaps the sides: the host now goes in front of To Path, giving
    // "ftp.example.org/www", and the source stays a bare local path. The success section has its
    // own recipient so that a mix-up of the two sections would show.
    TaskFile("[Site Info]\nIP=ftp.example.org\n[1]\nDirectory=1\nDownload=0\nFrom Path=/home/u/site\n"
             "To Path=/www\n[Notification]\nTo=ok@example.org\n"
             "[Fail Notification]\nTo=ops@example.org\nSubject=Upload failed\nMessage=%Source% to %Target%\n");
    SendJobFailureMail();
    std::string m = Message();
    EXPECT_NE(m.find("To: ops@example.org\n"), std::string::npos) << m << ProgramLog();
    EXPECT_EQ(m.find("ok@example.org"), std::string::npos);
    // The failure section has no From, so the sender's display name falls back to the program's.
    EXPECT_NE(m.find("From: \"Harborline\" <"), std::string::npos);
    EXPECT_NE(m.find("\n\n/home/u/site to ftp.example.org/www\n"), std::string::npos) << m;
}

TEST_F(JobMailTest, NoRecipientOrNoTaskFileSendsNothing) {
    // A section that has a subject but no To counts as no mail wanted.
    TaskFile("[Notification]\nSubject=x\n");
    SendJobSuccessMail();
    EXPECT_FALSE(Sent());
    g_szStartArgument = m_dir + "/missing.ini";
    SendJobFailureMail();
    EXPECT_FALSE(Sent());
}

TEST_F(JobMailTest, AQueueTaskTakesItsBlocksFromTheFirstQueueItem) {
    TaskFile("[Queue]\nID=5\n");
    fakes::ScopedFakeFtpClient client;
    // The braces zero the whole record, which is what leaves the success block empty.
    QueueItem item{};
    SiteInfo itemSite;
    itemSite.Host = "files.example.org";
    FolderEntry folder;
    folder.RootPath = "/pub/data";
    folder.LocalPath = "/home/u/data";
    folder.Direction = 1;
    item.Site = &itemSite;
    item.Folder = &folder;
    // A mail block is a run of fields, each ended by a zero byte: recipient, sender name, an empty
    // field, subject, message. The empty one must keep its own zero, or the later fields would
    // move up one place. The copy uses memcpy with sizeof because a string copy would stop after
    // the recipient.
    const char failure[] = "ops@example.org\0Queue Bot\0\0Queue failed\0From %Source% to %Target%";
    std::memcpy(item.FailureMail, failure, sizeof failure);
    client->firstQueueItem = &item;
    SiteInfo jobSite;
    jobSite.Address = "ftp://job.example.org";
    // This points to a local object; TearDown replaces it with the saved pointer.
    g_pJobSite = &jobSite;

    SendJobSuccessMail(); // its success block is empty
    EXPECT_FALSE(Sent());
    SendJobFailureMail();
    std::string m = Message();
    EXPECT_NE(m.find("From: \"Queue Bot\""), std::string::npos) << m;
    EXPECT_NE(m.find("Subject: Queue failed\n"), std::string::npos);
    EXPECT_EQ(m.find("Cc:"), std::string::npos);
    // The failure mail names the queue item's own host.
    EXPECT_NE(m.find("\n\nFrom files.example.org/pub/data to /home/u/data\n"), std::string::npos) << m;
    folder.Files = nullptr;
}

TEST_F(JobMailTest, AMissingMailProgramIsLoggedAndTheJobResultStays) {
    ::setenv("HRBL_SENDMAIL", (m_dir + "/nonexistent").c_str(), 1);
    TaskFile("[Notification]\nTo=a@example.org\nMessage=x\n");
    // A nonzero value is set first so that a send which overwrites the result would be noticed.
    // The fixture does not save this global, so the test clears it at the end.
    g_nJobResult = 1;
    SendJobSuccessMail();
    EXPECT_EQ(g_nJobResult.load(), 1);
    EXPECT_FALSE(Sent());
    EXPECT_NE(ProgramLog().find("Unable to load mail system support."), std::string::npos) << ProgramLog();
    g_nJobResult = 0;
}

TEST_F(JobMailTest, RefusedSendsAreLoggedByKind) {
    struct Row {
        const char* exitCode;
        const char* logged;
    };
    // Exit code 67 is reported as a bad recipient, 75 with the general text. The log is not
    // emptied between the rows, but the texts differ, so the first row's line cannot satisfy the
    // second.
    for (Row row : {Row{"67", "Failed to send mail - Invalid Recipient"}, Row{"75", "Send Mail failed to send message."}}) {
        ::setenv("FAKE_MAIL_EXIT", row.exitCode, 1);
        SendNotificationMail("a@example.org", "", "", "s", "body");
        EXPECT_NE(ProgramLog().find(row.logged), std::string::npos) << row.exitCode;
    }
}

TEST_F(JobMailTest, AnAddressWithALineBreakNeverReachesTheHeaders) {
    // The refusal comes before the mail program is run, yet it is logged with the same text as a
    // recipient that sendmail itself rejects.
    SendNotificationMail("a@example.org\r\nBcc: spy@example.org", "", "", "Sub\r\nBcc: x@example.org", "b");
    EXPECT_FALSE(Sent());
    EXPECT_NE(ProgramLog().find("Failed to send mail - Invalid Recipient"), std::string::npos);
    // A subject's line break becomes a blank.
    SendNotificationMail("a@example.org", "", "", "Sub\r\nBcc: x@example.org", "b");
    std::string m = Message();
    // CR and LF each turn into a blank, hence two blanks after "Sub". The words "Bcc:" stay in the
    // subject, so the next check looks for them only at the start of a line.
    EXPECT_NE(m.find("Subject: Sub  Bcc: x@example.org\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("\nBcc:"), std::string::npos);
}

TEST(SimpleMapi, AddressListsAreCutAtSemicolonThenCommaThenBlank) {
    struct Row {
        const char* list;
        std::vector<std::string> addresses;
    };
    // The last row shows that the blank after a semicolon does not produce an empty address; an
    // empty list gives no entries at all.
    for (const Row& row : {Row{"a@x;b@x,c@x d@x", {"a@x", "b@x", "c@x", "d@x"}}, Row{"", {}},
                           Row{"one@x", {"one@x"}}, Row{"a@x; b@x", {"a@x", "b@x"}}})
        EXPECT_EQ(SplitMailAddresses(row.list), row.addresses) << row.list;
}

TEST_F(JobMailTest, FilesGoToTheMailComposerInReverseOrder) {
    WriteFile(m_dir + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_MAIL_DIR/composer\"\nexit ${FAKE_MAIL_EXIT:-0}\n",
              0700);
    // The composer is looked up through PATH, so the test folder goes in front of the old value to
    // be found before an installed xdg-email. PATH belongs to the whole process and is put back at
    // the end.
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (m_dir + ":" + oldPath).c_str(), 1);
    std::vector<std::string> files;
    // The names test the argument passing: a blank must not split a path, and a leading dash must
    // not look like an option, which the full path in front prevents.
    for (const char* name : {"one.txt", "two words.txt", "-three.txt"}) {
        files.push_back(m_dir + "/" + name);
        WriteFile(files.back(), "x");
    }
    EXPECT_TRUE(SendFilesByMail(files));
    EXPECT_EQ(ReadAll(m_dir + "/composer"), "--attach\n" + files[2] + "\n--attach\n" + files[1] + "\n--attach\n" +
                                                files[0] + "\n");
    ::setenv("FAKE_MAIL_EXIT", "1", 1);
    // The answer must be scripted before the call that opens the box. A composer that starts and
    // then fails shows the message but still returns true; false is left for one that cannot be
    // started, as with the PATH set below.
    win::modal_testing::Script(win::ModalKind::MessageBox, "Send Mail failed", {win::IDOK, {}});
    EXPECT_TRUE(SendFilesByMail(files));
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(SendFilesByMail(files));
    ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
