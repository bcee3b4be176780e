// Application services: measurement units, the skip masks, the print-to
// names record, the registered clipboard formats, time-stamped names, the
// scheduler's path, the launchers (through a stand-in opener on PATH), the
// printer blocks and the change notice, and the rich-text file dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/appservices.h"
#include "core/appservicesui.h"
#include "core/corestrings.h"
#include "filemanager/viewoptions.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/printrecords.h"
#include "platform/ui/printsetup.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::TestPath;

// Swaps the application's current unit for one scope and puts the old one back in the destructor.
// TheApp() is shared by the tests, so a unit left behind would change what a bare number means in
// later ones.
class UnitScope {
public:
    explicit UnitScope(int unit) : m_saved(TheApp().m_nMeasurementUnit) { TheApp().m_nMeasurementUnit = unit; }
    ~UnitScope() { TheApp().m_nMeasurementUnit = m_saved; }

private:
    int m_saved;
};

// A number without a unit takes the current unit, so "1" gives 1440 twips in unit 0 and 568 in
// unit 1. A unit in the text overrides it: 2.5 cm is 2.5 * 568 = 1420 even while inches are
// current. The unit names are loaded first because the text after the number is compared with
// them.
TEST(MeasurementTest, ParseTable) {
    TheApp().LoadUnitNames();
    struct Case {
        const char* text;
        int unit; // the current unit
        bool ok;
        int twips;
    } cases[] = {
        {"2.5 cm", 0, true, 1420},
        {"1", 0, true, 1440},
        {"1", 1, true, 568},
        {"3 furlongs", 0, false, 0},
        {"-1 in", 1, true, -1440},
        {"", 0, false, 0},
        {"2 IN", 1, true, 2880},   // abbreviations compare without case
        {"1\"", 1, true, 1440},    // the inch mark
        {"1.5 inches", 1, true, 2160},
        {"10   pt", 0, true, 200}, // blanks before the unit are skipped
        {"1 pi", 0, true, 240},
        {"0.3 cm", 0, true, 170},   // 170.4 rounds down
        {"-0.3 cm", 0, true, -170}, // half away from zero on the negative side
        {"cm", 0, false, 0},        // no number at all
        {"2 cm ", 0, false, 0},     // the rest must be exactly a unit
        {"1e12 in", 0, false, 0},   // more twips than the field holds
    };
    for (const Case& c : cases) {
        UnitScope unit(c.unit);
        // A start value that no case expects, so a parse that reports success without storing a
        // result fails the comparison below.
        int twips = 12345;
        const bool ok = TheApp().ParseMeasurement(c.text, twips) != 0;
        EXPECT_EQ(ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(twips, c.twips) << c.text;
        }
    }
}

// Twips are divided by the unit's size and rounded to the given decimals: 1440 / 568 = 2.535,
// shown as "2.54 cm" with two decimals and "3 cm" with none. Trailing zeros are dropped, so 2880
// gives 2" and not 2.00". The centimetre and point texts have a blank before the unit, the inch
// mark has none.
TEST(MeasurementTest, FormatTable) {
    TheApp().LoadUnitNames();
    struct Case {
        int twips, decimals, unit;
        const char* text;
    } cases[] = {
        {1440, 2, 1, "2.54 cm"}, {2880, 2, 0, "2\""},     {720, 2, 0, "0.5\""},  {1420, 2, 1, "2.5 cm"},
        {-1440, 2, 1, "-2.54 cm"}, {200, 2, 2, "10 pt"}, {1800, 2, 0, "1.25\""}, {0, 2, 1, "0 cm"},
        {1440, 0, 1, "3 cm"},
    };
    for (const Case& c : cases) {
        UnitScope unit(c.unit);
        std::string text;
        TheApp().FormatTwips(text, c.twips, c.decimals);
        EXPECT_EQ(text, c.text) << c.twips << " in unit " << c.unit;
    }
}

// The order matters as much as the texts: the current unit is an index into this table, with 0 the
// inch mark, 1 centimetres and 2 points. The last three entries are further spellings of the inch
// that parsing accepts.
TEST(MeasurementTest, UnitTableAbbreviationsComeFromTheStrings) {
    TheApp().LoadUnitNames();
    const char* expected[kMeasureUnitCount] = {"\"", "cm", "pt", "pi", "in", "inch", "inches"};
    for (int i = 0; i < kMeasureUnitCount; ++i)
        EXPECT_EQ(g_units[i].m_strAbbrev, expected[i]) << i;
    // Assignment has to carry the numbers along with the text, here the 568 twips per centimetre
    // and the flag for the blank before the abbreviation.
    MeasureUnit copy;
    copy = g_units[1];
    EXPECT_EQ(copy.m_nTPU, 568);
    EXPECT_TRUE(copy.m_bSpaceAbbrev);
}

// The literal mask pagefile.sys also accepts a longer name that ends with it, but not one that
// goes on after it. A '?' stands for exactly one character, so "?.log;" takes a.log and refuses
// ab.log. "*.*;" matches even a name without a dot, and an empty mask matches nothing.
TEST(MaskListTest, Table) {
    struct Case {
        const char* masks;
        const char* name;
        bool match;
    } cases[] = {
        {"*.swp;pagefile.sys;", "pagefile.sys", true},
        {"*.swp;pagefile.sys;", "PAGEFILE.SYS", true},
        {"*.swp;pagefile.sys;", "x.SWP", true},
        {"*.swp;pagefile.sys;", "mypagefile.sys", true},
        {"*.swp;pagefile.sys;", "pagefile.sys.bak", false},
        {"*.swp;pagefile.sys;", "notes.txt", false},
        {"*.swp", "x.swp", false}, // a mask without ';' after it is never tested
        {"?.log;", "a.log", true},
        {"?.log;", "ab.log", false},
        {"*.*;", "anything at all", true},
        {"*;", "x", true},
        {"abc*;", "abcd", false}, // a '*' at the end matches nothing
        {"a*c;", "abbbc", true},
        {";", "x", false},
        {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchMaskList(c.name, c.masks) != 0, c.match) << c.masks << " / " << c.name;
}

// Without a mask argument the match reads the global skip option. The EXPECT checks do not leave
// the function when they fail, so the saved value is put back in either case.
TEST(MaskListTest, UsesTheSkipFileOption) {
    const std::string saved = g_optViewSkipFile;
    g_optViewSkipFile = "*.swp;pagefile.sys;";
    EXPECT_TRUE(MatchMaskList("core.swp"));
    EXPECT_FALSE(MatchMaskList("core.txt"));
    g_optViewSkipFile = saved;
}

// The offsets follow from the string lengths, each with its terminating zero: the header takes 8
// bytes, "winspool" 9 more up to 17, "Laser" 6 up to 23, and "LPT1:" 6 up to the full 29.
TEST(DevNamesTest, PrintToNamesMakeTheRecord) {
    CBriskBApp& app = TheApp();
    app.m_strPrinterName = "Laser";
    app.m_strDriverName = "winspool";
    app.m_strPortName = "LPT1:";
    win::HGLOBAL block = app.CreateDevNames();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(win::GlobalSize(block), 29u);
    auto* bytes = static_cast<const char*>(win::GlobalLock(block));
    auto* names = reinterpret_cast<const win::DEVNAMES*>(bytes);
    EXPECT_EQ(names->wDriverOffset, 8);
    EXPECT_EQ(names->wDeviceOffset, 17);
    EXPECT_EQ(names->wOutputOffset, 23);
    EXPECT_EQ(names->wDefault, 0);
    EXPECT_STREQ(bytes + 8, "winspool");
    EXPECT_STREQ(bytes + 17, "Laser");
    EXPECT_STREQ(bytes + 23, "LPT1:");
    win::GlobalUnlock(block);
    // The block belongs to the caller, who has to unlock and free it.
    win::GlobalFree(block);

    // An empty port alone is enough to get no record, even with the printer and driver names still
    // set. The other two names are then cleared because the application object outlives this test.
    app.m_strPortName.clear();
    EXPECT_EQ(app.CreateDevNames(), nullptr);
    app.m_strPrinterName.clear();
    app.m_strDriverName.clear();
}

TEST(ClipboardFormatTest, TheFourFormatsAreRegisteredOnceEach) {
    TheApp().RegisterClipboardFormats();
    // A copy of the numbers from the first registration. The second registration below is compared
    // with it, which the globals alone could not show.
    const win::UINT ids[] = {g_cfEmbeddedObject, g_cfRichTextFormat, g_cfRichEditTextAndObjects,
                             g_cfPreferredDropEffect};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_GE(ids[i], win::kFirstRegisteredClipboardFormat);
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(ids[i], ids[j]);
    }
    // Again, and in other letter case: the same numbers.
    TheApp().RegisterClipboardFormats();
    EXPECT_EQ(g_cfRichTextFormat, ids[1]);
    EXPECT_EQ(win::RegisterClipboardFormat("rich text FORMAT"), ids[1]);
    char name[64];
    // The returned length leaves out the terminating zero: 20 characters for the full name. With
    // room for 5 bytes the name is cut to 4 characters plus the zero, so the buffer stays a valid
    // string.
    EXPECT_EQ(win::GetClipboardFormatName(g_cfPreferredDropEffect, name, sizeof name), 20);
    EXPECT_STREQ(name, "Preferred DropEffect");
    EXPECT_EQ(win::GetClipboardFormatName(g_cfPreferredDropEffect, name, 5), 4);
    EXPECT_STREQ(name, "Pref");
    // A predefined format such as CF_TEXT has no registered name, so the length is 0. An empty
    // name is likewise refused with the number 0.
    EXPECT_EQ(win::GetClipboardFormatName(win::CF_TEXT, name, sizeof name), 0);
    EXPECT_EQ(win::RegisterClipboardFormat(""), 0u);
    // Rich text and file lists map to the standard MIME types other programs understand, while a
    // format without one gets a private application/x-harborline- type. A number nobody registered
    // gives an empty string.
    EXPECT_EQ(win::ClipboardFormatMimeType(g_cfRichTextFormat), "text/rtf");
    EXPECT_EQ(win::ClipboardFormatMimeType(g_cfEmbeddedObject), "application/x-harborline-Embedded-Object");
    EXPECT_EQ(win::ClipboardFormatMimeType(win::CF_HDROP), "text/uri-list");
    EXPECT_EQ(win::ClipboardFormatMimeType(0xBFFF), "");
}

TEST(NamesTest, TimestampGoesBeforeTheExtension) {
    // The stamp is written in local time, so the zone is fixed for the expected text to hold on
    // any machine.
    hrbl::testing::ScopedZone zone("UTC");
    const std::time_t t = 1772694489; // 2026-03-05 07:08:09 UTC
    std::string path = "/data/saved/hrbl.dat";
    AppendTimestampToName(path, t);
    EXPECT_EQ(path, "/data/saved/hrbl (2026-03-05_07-08-09).dat");
    // The dot in the folder name v1.2 must not be taken for the start of an extension, so the
    // stamp goes to the end of the whole path.
    std::string bare = "/data/v1.2/queue";
    AppendTimestampToName(bare, t);
    EXPECT_EQ(bare, "/data/v1.2/queue (2026-03-05_07-08-09)");
    // With no file name after the last slash, the stamp stands alone, without the blank that
    // otherwise separates it from the name.
    std::string folder = "/data/";
    AppendTimestampToName(folder, t);
    EXPECT_EQ(folder, "/data/(2026-03-05_07-08-09)");
}

TEST(NamesTest, SchedulerLivesBesideTheProgram) {
    std::string path;
    GetSchedulerPath(path);
    EXPECT_EQ(path, GetProgramFolder() + "hrblsche");
}

// A stand-in opener on PATH that writes its arguments, one per line, and
// then moves the record into place, so a reader sees all of it or nothing.
class LauncherTest : public ::testing::Test {
protected:
    // Puts the script's folder in front of the old PATH, so it is found before a real xdg-open,
    // while sh and mv are still found further along. The temporary stream is closed at the end of
    // its statement, so the script is complete before it is made executable and run.
    void SetUp() override {
        const std::string bin = TestPath("bin", true);
        m_record = TestPath("opener.out");
        const std::string script = bin + "/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENER_OUT.tmp\"\n"
                                 "mv \"$OPENER_OUT.tmp\" \"$OPENER_OUT\"\n";
        ::chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        // Copied into a string before PATH is set, because the pointer from getenv may no longer
        // be valid afterwards.
        m_oldPath = path ? path : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("OPENER_OUT", m_record.c_str(), 1);
    }
    // Also undoes the PATH without an opener that one of the tests sets itself.
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("OPENER_OUT");
    }
    // The opener's arguments, once it has written them (bounded wait).
    std::vector<std::string> Arguments() {
        // At most 1000 waits of 10 ms, about ten seconds. If the record has not appeared by then,
        // the stream fails to open and the empty list makes the comparison fail instead of hanging
        // the run.
        for (int i = 0; i < 1000 && ::access(m_record.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The record is removed once it has been read, so the next call waits for the output of
        // the next launch and cannot return this one again.
        std::ifstream in(m_record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ::unlink(m_record.c_str());
        return lines;
    }

    // Where the opener leaves its arguments; the script learns the path from OPENER_OUT.
    std::string m_record;
    std::string m_oldPath;
};

TEST_F(LauncherTest, CommandsOpenTheirTargetAsOneArgument) {
    struct Case {
        win::UINT id;
        std::string target;
    } cases[] = {
        {ID_APP_MAIL, "mailto:"},
        {ID_APP_NEWS, "news:"},
        {ID_APP_SUPPORT_PAGE, GetSupportPageAddress()},
        {ID_APP_CHECK_UPDATE, "https://www.harborline.example/update?app=hrbl&type=000000001&ver=5.0"
                              "&build=003071119&lang=eng"},
        {ID_APP_README, GetProgramFolder() + "readme.html"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(OnAppServiceCommand(c.id));
        // Comparing with a list of exactly one element shows that the address arrived whole. The
        // update address holds several '&' characters, which would cut it short if a shell read it
        // unquoted.
        EXPECT_EQ(Arguments(), std::vector<std::string>{c.target}) << c.id;
    }
    EXPECT_EQ(GetUpdatePageAddress(), cases[3].target);
}

// The return value says whether the command belongs to these services, and the reference says
// whether it is enabled. A disabled command such as dial-up therefore still returns TRUE, while a
// foreign number returns FALSE.
TEST_F(LauncherTest, EnablingFollowsWhatThisDesktopHas) {
    win::BOOL enabled = win::FALSE;
    EXPECT_TRUE(OnUpdateAppServiceCommand(ID_APP_MAIL, enabled));
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(OnUpdateAppServiceCommand(ID_APP_NEWS, enabled));
    EXPECT_TRUE(enabled);
    for (win::UINT id : {ID_APP_INTERNET_CALL, ID_APP_CONTACTS, ID_APP_DIAL_UP}) {
        // Set to the opposite of the expected answer, so that the handler has to write FALSE
        // itself.
        enabled = win::TRUE;
        EXPECT_TRUE(OnUpdateAppServiceCommand(id, enabled));
        EXPECT_FALSE(enabled) << id;
    }
    EXPECT_FALSE(OnUpdateAppServiceCommand(57664, enabled)); // not one of ours

    // Dial-up keeps no connection, so closing asks nothing about hanging up.
    TheApp().m_dwDialUpConnection = 0;
    EXPECT_TRUE(OnAppServiceCommand(ID_APP_DIAL_UP));
    EXPECT_EQ(TheApp().m_dwDialUpConnection, 0u);

    // Without an opener the mail command is disabled.
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_TRUE(OnUpdateAppServiceCommand(ID_APP_MAIL, enabled));
    EXPECT_FALSE(enabled);
}

TEST(PrinterTest, BlocksHoldTheChoice) {
    win::PrinterChoice choice;
    choice.device = "Office Laser";
    choice.driver = "cups";
    choice.port = "Office Laser";
    choice.orientation = win::DMORIENT_LANDSCAPE;
    choice.paperSize = win::DMPAPER_A4;
    choice.copies = 3;
    // Null handles ask for new blocks; the later calls pass the filled ones back in.
    win::HGLOBAL mode = nullptr, names = nullptr;
    ASSERT_TRUE(win::FillPrinterBlocks(choice, win::TRUE, mode, names));
    auto* dm = static_cast<const win::DEVMODEA*>(win::GlobalLock(mode));
    EXPECT_STREQ(dm->dmDeviceName, "Office Laser");
    EXPECT_EQ(dm->dmOrientation, win::DMORIENT_LANDSCAPE);
    EXPECT_EQ(dm->dmPaperSize, win::DMPAPER_A4);
    EXPECT_EQ(dm->dmCopies, 3);
    // A DEVMODE member counts only when its bit in dmFields is set, so the paper size needs both
    // the value and the flag.
    EXPECT_TRUE(dm->dmFields & win::DM_PAPERSIZE);
    win::GlobalUnlock(mode);
    auto* bytes = static_cast<const char*>(win::GlobalLock(names));
    auto* dn = reinterpret_cast<const win::DEVNAMES*>(bytes);
    // The offsets count from the start of the block, so the strings are read relative to the
    // locked address.
    EXPECT_STREQ(bytes + dn->wDriverOffset, "cups");
    EXPECT_STREQ(bytes + dn->wDeviceOffset, "Office Laser");
    EXPECT_STREQ(bytes + dn->wOutputOffset, "Office Laser");
    // The TRUE passed as the second argument marks the choice as the default printer.
    EXPECT_EQ(dn->wDefault, win::DN_DEFAULTPRN);
    win::GlobalUnlock(names);

    // A second choice replaces (and frees) the blocks; a name too long for
    // DEVMODE leaves them as they are.
    const std::size_t blocks = win::GlobalBlockCount();
    ASSERT_TRUE(win::FillPrinterBlocks(choice, win::FALSE, mode, names));
    EXPECT_EQ(win::GlobalBlockCount(), blocks);
    // The old handles are kept to show that a refused call changes neither of them. The
    // 40-character device name does not fit, and the caller still owns both blocks and frees them
    // below.
    win::HGLOBAL keptMode = mode, keptNames = names;
    choice.device = std::string(40, 'x');
    EXPECT_FALSE(win::FillPrinterBlocks(choice, win::FALSE, mode, names));
    EXPECT_EQ(mode, keptMode);
    EXPECT_EQ(names, keptNames);
    win::GlobalFree(mode);
    win::GlobalFree(names);
}

// A window without a visible part that writes its number into a shared vector when the notice
// arrives. It refers to the vector and does not copy it, so the vector has to outlive the window.
class PrinterWindow : public win::WindowTarget {
public:
    explicit PrinterWindow(std::vector<int>& order, int number) : m_order(order), m_number(number) {
        win::CreateMessageWindow(this);
    }
    ~PrinterWindow() override { win::DestroyWindow(m_hWnd); }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        // A notice with other parameters is not recorded, so it would show up as a missing number
        // in the order.
        if (message == g_nPrinterChangedMessage && wParam == 0 && lParam == 0)
            m_order.push_back(m_number);
        return 0;
    }

private:
    std::vector<int>& m_order;
    int m_number;
};

TEST(PrinterTest, ChangeNoticeReachesTheListInOrder) {
    EXPECT_GE(g_nPrinterChangedMessage, win::WM_REGISTERED_FIRST);
    // Registering the same name again gives the same number, which is how separate pieces of code
    // agree on the message.
    EXPECT_EQ(win::RegisterWindowMessage("HRBLPrinterChanged"), g_nPrinterChangedMessage);
    std::vector<int> order;
    PrinterWindow a(order, 1), b(order, 2);
    // The list holds b before a, against the order of creation, so the result {2, 1} can come only
    // from the list. It is read straight after the call, so the notices must be delivered before
    // NotifyPrinterChanged returns.
    PrinterNotifyList() = {b.GetSafeHwnd(), a.GetSafeHwnd()};
    TheApp().NotifyPrinterChanged(win::FALSE);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    // The handles die with the two windows at the end of the test, so they must not stay in the
    // global list.
    PrinterNotifyList().clear();
}

win::HGLOBAL* g_refreshedMode = nullptr;

// Stores the address of the handle variable, not the handle, because the test asks which owner's
// selection is to be replaced.
void RecordingRefresher(win::HGLOBAL& devMode, win::HGLOBAL&) {
    g_refreshedMode = &devMode;
}

// FALSE sends the notice without calling the refresher. TRUE refreshes the application's handles
// while no viewer context exists and the context's own once there is one.
TEST(PrinterTest, RefreshReplacesTheSelectionWhereItLives) {
    SetPrinterSelectionRefresher(&RecordingRefresher);
    TheApp().NotifyPrinterChanged(win::FALSE); // a notice only
    EXPECT_EQ(g_refreshedMode, nullptr);
    TheApp().NotifyPrinterChanged(win::TRUE); // before the record exists: the application's
    EXPECT_EQ(g_refreshedMode, &TheApp().m_hDevMode);
    ViewerContext context{};
    g_pViewerContext = &context;
    TheApp().NotifyPrinterChanged(win::TRUE);
    EXPECT_EQ(g_refreshedMode, &context.DevMode);
    // The context is a local variable, so the global pointer has to be cleared before the function
    // returns. The refresher is removed for the same reason of leaving nothing to later tests.
    g_pViewerContext = nullptr;
    SetPrinterSelectionRefresher(nullptr);
}

TEST(RichTextDialogTest, ChoiceSetsTheTypeIndex) {
    RegisterCoreStrings();
    // The scripted answer holds the chosen path and the filter number. Filters count from 1 and
    // type indexes from 0, so "3" comes back as type 2; in the other direction, the starting type
    // 1 appears as "2" in the request.
    win::modal_testing::Script(win::ModalKind::FileDialog, "", {win::IDOK, {"/docs/letter", "3"}});
    std::string name = "letter.rtf";
    int type = 1;
    ASSERT_TRUE(TheApp().PromptRichTextFileName(name, 562, 0, type));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(name, "/docs/letter.txt"); // the default extension of a non-Word type
    const win::ModalRequest request = win::modal_testing::Seen().back();
    // Stops here if the request is shorter, since the lines below read up to index 5.
    ASSERT_GE(request.inputs.size(), 6u);
    EXPECT_EQ(request.inputs[0], "Word for Windows 6.0 (*.DOC)|*.doc|RTF files (*.RTF)|*.rtf|Text (*.TXT)|*.txt|");
    EXPECT_EQ(request.inputs[2], "letter.rtf");
    EXPECT_EQ(request.inputs[4], "2");
    EXPECT_EQ(request.inputs[5], "save");
    EXPECT_TRUE(request.flags & 0x2); // asks before replacing

    // Cancelling returns FALSE and leaves the type from the earlier choice untouched.
    win::modal_testing::Script(win::ModalKind::FileDialog, "", {win::IDCANCEL, {}});
    EXPECT_FALSE(TheApp().PromptRichTextFileName(name, 562, 0, type));
    EXPECT_EQ(type, 2);
}

} // namespace
