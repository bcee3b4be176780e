// The first-idle option load: the defaults of an empty profile, every key
// of the load read back, the options set in the Default Options sheet and
// saved by the sheet's own save coming back after a restart, the open-size
// limit, values out of their range, and the screen fields of the context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>

#include "core/app.h"
#include "core/generalpages.h"
#include "core/options.h"
#include "core/optionssheet.h"
#include "core/textutil.h"
#include "core/transferpages.h"
#include "core/viewpages.h"
#include "filemanager/managerservices.h"
#include "filemanager/programoptions.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "platform/gdi/fonts.h"
#include "platform/ui/tests/sheetdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"

namespace {

using Getter = std::function<long long()>;

// One row of a comparison table. The getter runs inside ExpectAll, so a row reads the state after
// the load and not at the moment the table is written down. Text options fit the integer column by
// comparing inside the getter: a match yields 1.
struct Expect {
    const char* what;
    Getter value;
    long long expected;
};

// Uses EXPECT and not ASSERT, so one wrong option does not hide the rows after it; the name in the
// message tells which row failed.
void ExpectAll(const std::vector<Expect>& table) {
    for (const Expect& e : table)
        EXPECT_EQ(e.value(), e.expected) << e.what;
}

// Reads through the global pointer on each call, so the getters of a table written before a
// restart would still see the new record. It must not be called after DropContext until NewContext
// has run, because the pointer is null in between.
ViewerContext& Ctx() {
    return *g_pViewerContext;
}

// The length is bounded by the array, so a face name that fills the field without a terminating
// zero is still read within its limits.
std::string FaceName() {
    const win::LOGFONTA& f = Ctx().TextLogFont;
    return std::string(f.lfFaceName, ::strnlen(f.lfFaceName, sizeof f.lfFaceName));
}

// Margins as hundredths of an inch, so that the tables compare integers.
long long Hundredths(float inches) {
    // The cast cuts towards zero, so half a unit is first added in the direction of the sign. For
    // 0.75 this gives 75.5 and then 75; for -1 it gives -100.5 and then -100. Adding 0.5 to both
    // signs would turn -1 into -99.
    return static_cast<long long>(inches * 100.0f + (inches < 0 ? -0.5f : 0.5f));
}

// The code under test keeps its state in globals: the options, the context pointer, the services
// and the application's profile. The fixture sets them up before each test and takes context,
// services and options down again, so that a test does not start with the values of the one
// before.
class ProgramOptions : public ::testing::Test {
protected:
    // The registry key and the profile name are set before a test writes or loads any key, so that
    // Put and the load work on the same profile. The options are reset first and the context is in
    // place before the services are installed.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        g_bQuietMode = 0;
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        NewContext();
        InstallFileManager();
    }
    // The context goes first, while its font and palette block can still be reached through the
    // record; then the services are taken out and the options reset. A test may already have
    // dropped the context, which DropContext allows for.
    void TearDown() override {
        DropContext();
        SetFileManagerServices(nullptr);
        ResetProgramOptions();
    }

    // A fresh process: nothing loaded, a zero-filled context record.
    void NewContext() {
        // The old record goes first: it holds the only handles to its font and palette block, and
        // replacing it directly would leak both.
        DropContext();
        m_context = std::make_unique<ViewerContext>();
        g_pViewerContext = m_context.get();
    }
    // The record's destructor is not relied on for the palette block and the font, so they are
    // released here by hand while the record still exists. The global pointer is cleared before
    // the record is destroyed and so does not dangle. With no record held, the call only clears
    // the pointer, so it may be repeated.
    void DropContext() {
        if (m_context) {
            FreeLockedBlock(m_context->PaletteWork);
            if (m_context->TextFont)
                win::DeleteObject(m_context->TextFont);
        }
        g_pViewerContext = nullptr;
        m_context.reset();
    }
    // Everything in memory is thrown away before anything is read, so a value that is right
    // afterwards can only have come from the profile or from a default. The profile itself is left
    // alone. Call it after the save under test, since unsaved values are lost here.
    void Restart() {
        ResetProgramOptions();
        NewContext();
        TheApp().LoadSettings();
        LoadProgramOptions();
    }
    // The two overloads pick the profile call by the type of the value. A literal 0 goes to this
    // one, because int is an exact match and a null pointer would need a conversion.
    static void Put(const char* section, const char* key, int value) {
        TheApp().WriteProfileInt(section, key, value);
    }
    // For the keys stored as text, which include the margins: "0.25" is written as characters and
    // turned into a number by the load.
    static void Put(const char* section, const char* key, const char* value) {
        TheApp().WriteProfileString(section, key, value);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it is there for the
    // whole time that the services are installed.
    fakes::ScopedFakeFtpClient m_ftp;
    // Owns the record; g_pViewerContext only borrows it and has to be changed together with this
    // member.
    std::unique_ptr<ViewerContext> m_context;
};

// Calls the load of the section directly with made-up screen facts, so that the result does not
// depend on the screen of the machine running the test.
TEST_F(ProgramOptions, AnEmptyProfileGivesTheDefaults) {
    // Cleared by hand because a load with no limit asked for leaves this variable as it was; a
    // leftover value would otherwise fail the last row of the table.
    g_viewOpenSizeLimit = 0;
    // The second number is the vertical resolution that sets the font height: 8 points of 1/72
    // inch at 120 dpi are 8 * 120 / 72 = 13.3 pixels, stored as -13. The negative sign is the GDI
    // way to ask for a character height.
    LoadDefaultSectionOptions(ScreenFacts{120, 120, 24, 1, false});
    ExpectAll({
        {"file name", [] { return g_optViewFileName == "*.*"; }, 1},
        {"search folder name", [] { return g_optViewSearchFolderName == "/"; }, 1},
        {"search flag", [] { return g_optViewSearchFlag; }, 4},
        {"copies", [] { return Ctx().Copies; }, 1},
        {"paper size (Letter)", [] { return Ctx().PaperSize; }, 0},
        {"print outline", [] { return Ctx().PrintOutline; }, 1},
        {"print header", [] { return Ctx().PrintHeader; }, 1},
        {"print tab", [] { return Ctx().PrintTab; }, 4},
        {"print option", [] { return Ctx().PrintOption; }, 3701},
        {"print xscale", [] { return Ctx().PrintScaleX; }, 1},
        {"print yscale", [] { return Ctx().PrintScaleY; }, 1},
        {"margin top", [] { return Hundredths(Ctx().MarginTop); }, 100},
        {"margin bottom", [] { return Hundredths(Ctx().MarginBottom); }, 100},
        {"margin left", [] { return Hundredths(Ctx().MarginLeft); }, 50},
        {"margin right", [] { return Hundredths(Ctx().MarginRight); }, 50},
        {"no preview", [] { return g_optViewNoPreview; }, 1},
        {"no zip preview", [] { return g_optViewNoZipPreview; }, 1},
        {"no ftp preview", [] { return g_optViewNoFtpPreview; }, 1},
        {"preview width", [] { return Ctx().PreviewWidth; }, 300},
        {"preview height", [] { return Ctx().PreviewHeight; }, 200},
        {"number of view", [] { return g_optViewNumberOfView; }, 1},
        {"speed", [] { return g_optViewSpeed; }, 8},
        {"wrap", [] { return g_optViewWrap; }, 1},
        {"undo level", [] { return g_optViewUndoLevel; }, 32},
        {"font height: 8 points at 120 dpi", [] { return Ctx().TextLogFont.lfHeight; }, -13},
        {"font face", [] { return FaceName() == "Courier New"; }, 1},
        {"palette type", [] { return g_optViewPaletteType; }, 2},
        {"antialiasing line", [] { return g_optViewAntialiasingLine; }, 1},
        {"freehand", [] { return g_optViewFreehand; }, 1},
        {"grid", [] { return g_optViewGrid; }, 0},
        {"download type", [] { return g_optDownloadType; }, 0},
        {"download folder", [] { return g_optDownloadFolder.empty(); }, 1},
        {"publish preview", [] { return g_optPublishPreview; }, 1},
        {"publish open", [] { return g_optPublishOpen; }, 1},
        {"publish folder", [] { return g_optPublishFolder; }, 1},
        {"clear history", [] { return g_optClearHistory; }, 0},
        {"skip type", [] { return g_optViewSkipType; }, 1},
        {"skip file", [] { return g_optViewSkipFile == "*.swp;pagefile.sys;"; }, 1},
        {"fill method", [] { return g_optFillMethod; }, 2},
        {"line size", [] { return g_optLineSize; }, 1},
        {"pencil size", [] { return g_optPencilSize; }, 1},
        {"editor limit", [] { return g_optViewEditorLimit; }, 0},
        {"open-size limit", [] { return g_viewOpenSizeLimit; }, 0},
    });
    // The table checked the font description in the context; this asks the created font object
    // itself, which could differ if the font were made before the description was filled in.
    win::LOGFONTA made{};
    ASSERT_TRUE(win::GetFontRecord(Ctx().TextFont, &made));
    EXPECT_STREQ(made.lfFaceName, "Courier New");
}

// Where the test of the empty profile lists a default, the value stored here differs from it, so a
// key that the load misses shows up as a failure. Keep to this when adding a key.
TEST_F(ProgramOptions, EveryKeyOfTheLoadIsRead) {
    // The value is both what is written and what is expected back, so only keys that the load
    // takes over unchanged belong in this table. Texts and margins are written and checked one by
    // one below.
    struct Key {
        const char* section;
        const char* key;
        int value;
        Getter read;
    } keys[] = {
        {"Default", "search size", 12, [] { return g_optViewSearchSize; }},
        {"Default", "search unit", 2, [] { return g_optViewSearchUnit; }},
        {"Default", "search flag", 9, [] { return g_optViewSearchFlag; }},
        {"Default", "use ActiveX print", 1, [] { return Ctx().UseActiveXPrint; }},
        {"Default", "paper size", 1, [] { return Ctx().PaperSize; }},
        {"Default", "print output", 2, [] { return Ctx().PrintOutput; }},
        {"Default", "print outline", 0, [] { return Ctx().PrintOutline; }},
        {"Default", "print header", 0, [] { return Ctx().PrintHeader; }},
        {"Default", "print layout", 3, [] { return Ctx().PrintLayout; }},
        {"Default", "print font index", 5, [] { return Ctx().PrintFontIndex; }},
        {"Default", "print tab", 8, [] { return Ctx().PrintTab; }},
        {"Default", "print option", 3704, [] { return Ctx().PrintOption; }},
        {"Default", "print xscale", 3, [] { return Ctx().PrintScaleX; }},
        {"Default", "print yscale", 4, [] { return Ctx().PrintScaleY; }},
        {"Default", "no preview", 0, [] { return g_optViewNoPreview; }},
        {"Default", "no zip preview", 0, [] { return g_optViewNoZipPreview; }},
        {"Default", "no ftp preview", 0, [] { return g_optViewNoFtpPreview; }},
        {"Default", "approx match", 1, [] { return Ctx().ApproxMatch; }},
        {"Default", "search spreadsheet", 1, [] { return Ctx().SearchSpreadsheet; }},
        {"Default", "whole word", 1, [] { return Ctx().WholeWord; }},
        {"Default", "find case", 1, [] { return Ctx().MatchCase; }},
        {"Default", "view size", 7, [] { return g_optViewSize; }},
        {"Default", "view unit", 1, [] { return g_optViewUnit; }},
        {"Default", "view limit", 1, [] { return g_optViewLimit; }},
        {"Default", "number of view", 6, [] { return g_optViewNumberOfView; }},
        {"Default", "resize AVI window", 1, [] { return g_optViewResizeAviWindow; }},
        {"Default", "read only", 1, [] { return g_optViewReadOnly; }},
        {"Default", "font color", 0xFF00, [] { return g_optViewFontColor; }},
        {"Default", "speed", 3, [] { return g_optViewSpeed; }},
        {"Default", "repeat", 1, [] { return g_optViewRepeat; }},
        {"Default", "view color", 0x123456, [] { return g_optViewColor; }},
        {"Default", "crop image X:", 640, [] { return g_optViewCropImageX; }},
        {"Default", "crop image Y:", 480, [] { return g_optViewCropImageY; }},
        {"Default", "wrap", 0, [] { return g_optViewWrap; }},
        {"Default", "text wrap", 1, [] { return g_optViewTextWrap; }},
        {"Default", "sound off", 1, [] { return g_optViewSoundOff; }},
        {"Default", "undo level", 10, [] { return g_optViewUndoLevel; }},
        {"Default", "text font size", -20, [] { return Ctx().TextLogFont.lfHeight; }},
        {"Default", "dithering", 1, [] { return g_optViewDithering; }},
        {"Default", "palette type", 0, [] { return g_optViewPaletteType; }},
        {"Default", "antialiasing line", 0, [] { return g_optViewAntialiasingLine; }},
        {"Default", "freehand", 0, [] { return g_optViewFreehand; }},
        {"Default", "grid", 1, [] { return g_optViewGrid; }},
        {"Download", "Type", 2, [] { return g_optDownloadType; }},
        {"Publish", "Preview", 0, [] { return g_optPublishPreview; }},
        {"Publish", "Open", 0, [] { return g_optPublishOpen; }},
        {"Publish", "Folder", 0, [] { return g_optPublishFolder; }},
        {"Options", "Clear History", 1, [] { return g_optClearHistory; }},
        {"Default", "skip type", 0, [] { return g_optViewSkipType; }},
        {"fill", "method", 1, [] { return g_optFillMethod; }},
        {"fill", "fuzz", 30, [] { return g_optFillFuzz; }},
        {"line", "size", 5, [] { return g_optLineSize; }},
        {"pencil", "size", 3, [] { return g_optPencilSize; }},
        {"Default", "editor limit", 1, [] { return g_optViewEditorLimit; }},
    };
    for (const Key& k : keys)
        Put(k.section, k.key, k.value);
    Put("Default", "file name", "*.txt");
    Put("Default", "search folder name", "/srv/data");
    // The four margins differ from each other and from their defaults, so two sides read from each
    // other's key would be noticed.
    Put("Default", "print top", "0.25");
    Put("Default", "print bottom", "0.40");
    Put("Default", "print left", "1.10");
    Put("Default", "print right", "0.05");
    // Names of the registry compare without case; the save writes this one
    // in lower case.
    Put("Default", "text font name", "DejaVu Sans Mono");
    Put("Download", "Folder", "/home/ann/Downloads");
    Put("Default", "skip file", "*.iso;");
    // The record starts zero-filled, so this character and the auto-preview flag are first set to
    // something else. Otherwise the checks for an empty text and a cleared flag would pass even if
    // the load touched neither.
    Ctx().SearchText[0] = 'x';
    g_bAutoPreview = 1;

    LoadProgramOptions(); // the installed services, as the first idle moment runs it
    for (const Key& k : keys)
        EXPECT_EQ(k.read(), k.value) << k.section << "/" << k.key;
    EXPECT_EQ(g_optViewFileName, "*.txt");
    EXPECT_EQ(g_optViewSearchFolderName, "/srv/data");
    EXPECT_EQ(Hundredths(Ctx().MarginTop), 25);
    EXPECT_EQ(Hundredths(Ctx().MarginBottom), 40);
    EXPECT_EQ(Hundredths(Ctx().MarginLeft), 110);
    EXPECT_EQ(Hundredths(Ctx().MarginRight), 5);
    EXPECT_EQ(FaceName(), "DejaVu Sans Mono");
    // Both the face and the height are read back from the font object, which shows that it was
    // made from the loaded values and not from the defaults of Courier New and 8 points.
    win::LOGFONTA made{};
    ASSERT_TRUE(win::GetFontRecord(Ctx().TextFont, &made));
    EXPECT_STREQ(made.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(made.lfHeight, -20);
    EXPECT_EQ(g_optDownloadFolder, "/home/ann/Downloads");
    EXPECT_EQ(g_optViewSkipFile, "*.iso;");
    EXPECT_EQ(Ctx().SearchText[0], 0) << "the search text starts empty";
    EXPECT_EQ(g_bAutoPreview, 0) << "the local list starts without auto-preview";
    EXPECT_EQ(g_viewOpenSizeLimit, 7) << "7 in unit 1 (bytes)";

    // A second load replaces the text font instead of leaking it.
    const std::size_t fonts = win::LiveFontCount();
    LoadProgramOptions();
    // The count was taken after the first load and so already includes the text font of the
    // context. An equal count means that the second load gave up one font for each it made.
    EXPECT_EQ(win::LiveFontCount(), fonts);
}

// The values take the whole way round: set in memory or typed into the sheet, written to the
// profile when OK is pressed, dropped by Restart and loaded again. A value that the save leaves
// out, or writes under a key that the load does not read, comes back as its default.
TEST_F(ProgramOptions, SettingsOfTheOptionsSheetAreBackAfterARestart) {
    // Values that other windows keep and the sheet's save writes.
    Ctx().UseActiveXPrint = 1;
    Ctx().PaperSize = 1;
    Ctx().PrintOutput = 2;
    Ctx().PrintOutline = 0;
    Ctx().PrintHeader = 0;
    Ctx().PrintLayout = 1;
    Ctx().PrintFontIndex = 3;
    Ctx().PrintTab = 2;
    Ctx().PrintOption = 3703;
    Ctx().PrintScaleX = 2;
    Ctx().PrintScaleY = 3;
    Ctx().MarginTop = 0.75f;
    Ctx().MarginBottom = 1.25f;
    Ctx().MarginLeft = 0.3f;
    Ctx().MarginRight = 2.0f;
    Ctx().MatchCase = 1;
    Ctx().WholeWord = 1;
    Ctx().ApproxMatch = 1;
    Ctx().SearchSpreadsheet = 1;
    // Only the description in the context changes here, and no font is made from it. That the
    // height and the face return after the restart shows that the save takes them from this
    // record.
    Ctx().TextLogFont.lfHeight = -17;
    std::strcpy(Ctx().TextLogFont.lfFaceName, "DejaVu Serif");
    g_optViewFileName = "*.log";
    g_optViewSearchFolderName = "/var/log";
    g_optViewSearchFlag = 6;
    g_optViewCropImageX = 320;
    g_optViewCropImageY = 200;
    g_optViewRepeat = 1;
    g_optViewColor = 0x00FF00;
    g_optViewReadOnly = 1;
    g_optViewFontColor = 0x0000FF;
    g_optViewUndoLevel = 12;
    g_optViewSpeed = 4;
    g_optViewDithering = 1;
    g_optViewPaletteType = 1;
    g_optPublishPreview = 0;
    g_optPublishOpen = 0;
    g_optPublishFolder = 0;

    // The user's changes, page by page.
    hrbl::testing::ScopedSheetDriver driver([](win::CTreePropSheet& sheet) {
        // Finds a page by its caption, so the test does not depend on the order of the pages, and
        // makes it the active one before its controls are used.
        auto show = [&sheet](const std::string& caption) -> win::CPropertyPage& {
            for (int i = 0; i < sheet.GetPageCount(); ++i)
                if (sheet.GetPage(i)->GetCaption() == caption) {
                    EXPECT_TRUE(sheet.SetActivePage(i));
                    return *sheet.GetPage(i);
                }
            // The lambda has to return a reference, so an unknown caption is reported as a failure
            // and the first page stands in. The steps that follow then run against the wrong page,
            // so read this failure first.
            ADD_FAILURE() << caption;
            return *sheet.GetPage(0);
        };
        win::CPropertyPage& windows = show("General::View Windows");
        windows.CheckDlgButton(3408, 1);
        windows.TypeDlgItemText(3304, "5");
        // The index of the entry is what gets stored as the unit. Unit 2 counts in millions, so
        // the 5 typed above becomes an open-size limit of 5000000 after the restart.
        qobject_cast<QComboBox*>(windows.GetDlgItem(3302))->setCurrentIndex(2);
        windows.TypeDlgItemText(1218, "*.iso;*.img;");
        windows.CheckDlgButton(1422, 1);
        windows.TypeDlgItemText(3753, "4");
        win::CPropertyPage& preview = show("General::Preview");
        preview.ClickDlgItem(3407); // keep the video size
        preview.CheckDlgButton(1265, 1);
        preview.CheckDlgButton(1266, 0);
        preview.CheckDlgButton(1040, 1);
        preview.CheckDlgButton(1366, 1);
        win::CPropertyPage& transfer = show("Transfer");
        // This choice comes back as download type 2, and the text typed next as the download
        // folder.
        transfer.ClickDlgItem(982);
        transfer.TypeDlgItemText(1355, "/home/ann/Incoming");
        show("General").CheckDlgButton(1351, 1);
        // Has to be the last step: OK closes the sheet and saves, so a change made after it would
        // not reach the profile.
        EXPECT_TRUE(sheet.PressOK());
    });
    // The sheet is run from here and worked by the driver, which therefore has to exist before
    // this call. If the sheet ends in any way other than OK, the comparisons below say nothing, so
    // the test stops.
    ASSERT_EQ(RunDefaultOptionsSheet(nullptr), win::IDOK);

    // From here on the values set at the top of the test are gone from memory, so each row below
    // compares what was read back.
    Restart();
    ExpectAll({
        // View Windows
        {"view limit", [] { return g_optViewLimit; }, 1},
        {"view size", [] { return g_optViewSize; }, 5},
        {"view unit", [] { return g_optViewUnit; }, 2},
        {"open-size limit", [] { return g_viewOpenSizeLimit; }, 5000000},
        {"skip type", [] { return g_optViewSkipType; }, 1},
        {"skip file", [] { return g_optViewSkipFile == "*.iso;*.img;"; }, 1},
        {"editor limit", [] { return g_optViewEditorLimit; }, 1},
        {"number of view", [] { return g_optViewNumberOfView; }, 4},
        // Preview
        {"resize AVI window", [] { return g_optViewResizeAviWindow; }, 1},
        {"sound off", [] { return g_optViewSoundOff; }, 1},
        {"wrap", [] { return g_optViewWrap; }, 0},
        {"text wrap", [] { return g_optViewTextWrap; }, 1},
        {"no preview", [] { return g_optViewNoPreview; }, 0},
        {"no ftp preview", [] { return g_optViewNoFtpPreview; }, 0},
        // Transfer, General
        {"download type", [] { return g_optDownloadType; }, 2},
        {"download folder", [] { return g_optDownloadFolder == "/home/ann/Incoming"; }, 1},
        {"clear history", [] { return g_optClearHistory; }, 1},
        // What the sheet's save writes of the other windows' values
        {"publish preview", [] { return g_optPublishPreview; }, 0},
        {"publish open", [] { return g_optPublishOpen; }, 0},
        {"publish folder", [] { return g_optPublishFolder; }, 0},
        {"file name", [] { return g_optViewFileName == "*.log"; }, 1},
        {"search folder name", [] { return g_optViewSearchFolderName == "/var/log"; }, 1},
        {"search flag", [] { return g_optViewSearchFlag; }, 6},
        {"crop X", [] { return g_optViewCropImageX; }, 320},
        {"crop Y", [] { return g_optViewCropImageY; }, 200},
        {"repeat", [] { return g_optViewRepeat; }, 1},
        {"view color", [] { return g_optViewColor; }, 0x00FF00},
        {"read only", [] { return g_optViewReadOnly; }, 1},
        {"font color", [] { return g_optViewFontColor; }, 0x0000FF},
        {"undo level", [] { return g_optViewUndoLevel; }, 12},
        {"speed", [] { return g_optViewSpeed; }, 4},
        {"dithering", [] { return g_optViewDithering; }, 1},
        {"palette type", [] { return g_optViewPaletteType; }, 1},
        {"use ActiveX print", [] { return Ctx().UseActiveXPrint; }, 1},
        {"paper size", [] { return Ctx().PaperSize; }, 1},
        {"print output", [] { return Ctx().PrintOutput; }, 2},
        {"print outline", [] { return Ctx().PrintOutline; }, 0},
        {"print header", [] { return Ctx().PrintHeader; }, 0},
        {"print layout", [] { return Ctx().PrintLayout; }, 1},
        {"print font index", [] { return Ctx().PrintFontIndex; }, 3},
        {"print tab", [] { return Ctx().PrintTab; }, 2},
        {"print option", [] { return Ctx().PrintOption; }, 3703},
        {"print xscale", [] { return Ctx().PrintScaleX; }, 2},
        {"print yscale", [] { return Ctx().PrintScaleY; }, 3},
        {"margin top", [] { return Hundredths(Ctx().MarginTop); }, 75},
        {"margin bottom", [] { return Hundredths(Ctx().MarginBottom); }, 125},
        {"margin left", [] { return Hundredths(Ctx().MarginLeft); }, 30},
        {"margin right", [] { return Hundredths(Ctx().MarginRight); }, 200},
        {"find case", [] { return Ctx().MatchCase; }, 1},
        {"whole word", [] { return Ctx().WholeWord; }, 1},
        {"approx match", [] { return Ctx().ApproxMatch; }, 1},
        {"search spreadsheet", [] { return Ctx().SearchSpreadsheet; }, 1},
        {"font height", [] { return Ctx().TextLogFont.lfHeight; }, -17},
        {"font face", [] { return FaceName() == "DejaVu Serif"; }, 1},
    });
}

// The limit is the size times a decimal factor: 1000 for unit 0, 1000000 for unit 2, and 1 for
// unit 1 and for the unknown unit 9. It is set only when a limit is asked for and the size is
// above zero; otherwise the load leaves the variable alone.
TEST_F(ProgramOptions, TheOpenSizeLimit) {
    // The expected value is 64 bits wide because 65535 in unit 2 gives 65535000000, which a 32-bit
    // integer cannot hold.
    struct Case {
        int size, unit, limit;
        std::int64_t expected; // from 777
    } cases[] = {
        {5, 2, 1, 5000000},
        {5, 0, 1, 5000},
        {5, 1, 1, 5},
        {5, 9, 1, 5},
        {65535, 2, 1, 65535000000}, // beyond 32 bits
        {5, 2, 0, 777},              // no limit asked: the value stays
        {0, 2, 1, 777},
        {-1, 2, 1, 777}, // a stored size below zero would refuse every file
    };
    for (const Case& c : cases) {
        // Each case writes all three keys, because the profile keeps its values from one round to
        // the next.
        Put("Default", "view size", c.size);
        Put("Default", "view unit", c.unit);
        Put("Default", "view limit", c.limit);
        // Put back before each load. None of the computed limits is 777, so finding it afterwards
        // means that the load did not write the variable, while a limit from the case before would
        // blur this.
        g_viewOpenSizeLimit = 777;
        LoadProgramOptions();
        EXPECT_EQ(g_viewOpenSizeLimit, c.expected) << c.size << " unit " << c.unit << " limit " << c.limit;
    }
}

// Values that a user or another program could have left in the profile. Some are repaired, some
// are cut to the width of their field and some are taken as they stand; the tests fix which is
// which.
TEST_F(ProgramOptions, ValuesOutOfTheirRange) {
    // A margin is read as the number at the start of the text: blanks around it and a plus sign
    // are accepted, a comma counts as the decimal point, and "3 inches" gives 3. Text without a
    // number gives 0. An empty text, "inf", "nan" and 1e40, which is too large for a float, give
    // the default of 1 inch. A negative margin is kept.
    struct Margin {
        const char* text;
        long long expected; // hundredths; the default is 100
    } margins[] = {
        {"", 100},        {"0.75", 75},  {"0,75", 75},    {"  2.50  ", 250}, {"+1.5", 150},
        {"-1", -100},     {"3 inches", 300}, {"abc", 0},  {"inf", 100},      {"nan", 100},
        {"1e40", 100},    {"0.75  ", 75},
    };
    for (const Margin& m : margins) {
        Put("Default", "print top", m.text);
        // The same context serves all rounds, so the margin of the round before is still there
        // when the load starts. "inf" follows "abc", which left 0, and still gives 100: the
        // default is written and not merely left in place.
        LoadProgramOptions();
        EXPECT_EQ(Hundredths(Ctx().MarginTop), m.expected) << "\"" << m.text << "\"";
    }

    // Values kept in 16 bits take the low 16 bits of what is stored.
    Put("Default", "number of view", 70000);
    Put("Default", "print option", 0x12345);
    // The low 16 bits of -2 are 0xFFFE, which read as a signed number are -2 again, so small
    // negative values pass through unchanged.
    Put("Default", "print xscale", -2);
    // A face name longer than the record holds is cut to its 31 characters.
    Put("Default", "Text font name", std::string(40, 'F').c_str());
    Put("Default", "undo level", -5);
    LoadProgramOptions();
    // 70000 is 65536 + 4464, so 4464 is what remains.
    EXPECT_EQ(g_optViewNumberOfView, static_cast<std::int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(Ctx().PrintOption, 0x2345);
    EXPECT_EQ(Ctx().PrintScaleX, -2);
    // The field has 32 characters and the last one is kept for the terminating zero, so 31 of the
    // 40 letters remain.
    EXPECT_EQ(FaceName(), std::string(31, 'F'));
    EXPECT_EQ(g_optViewUndoLevel, -5) << "taken as stored";
}

// The depth is judged by bits times planes: 1 stays 1, 2 and 4 give 4, 5 and 8 give 8, 16 and 24
// give 24. A product of 32 matches none of these and leaves both fields untouched, whether it
// comes from 32 x 1 or from 8 x 4.
TEST_F(ProgramOptions, ScreenFieldsOfTheContext) {
    struct Case {
        int bits, planes;
        int expected; // 99: the field stays as it was
    } cases[] = {{1, 1, 1}, {2, 1, 4}, {4, 1, 4}, {1, 4, 4}, {5, 1, 8}, {8, 1, 8},
                 {16, 1, 24}, {24, 1, 24}, {32, 1, 99}, {8, 4, 99}};
    for (const Case& c : cases) {
        // All four fields get a value that the load should replace, in each round anew. The 99 is
        // no valid result, so it marks a depth that was not written; 3 and 2 show that compression
        // and orientation are really set.
        Ctx().ImageBitsPerPixel = 99;
        Ctx().DisplayBitsPerPixel = 99;
        Ctx().ImageCompression = 3;
        Ctx().Orientation = 2;
        // The last argument says whether the screen has a palette and is passed on to
        // PaletteDevice. It is independent of the depth: 8 x 4 sets the flag although its depth
        // fields keep their 99.
        LoadDefaultSectionOptions(ScreenFacts{96, 72, c.bits, c.planes, c.bits <= 8});
        EXPECT_EQ(Ctx().ImageBitsPerPixel, c.expected) << c.bits << "x" << c.planes;
        EXPECT_EQ(Ctx().DisplayBitsPerPixel, c.expected) << c.bits << "x" << c.planes;
        EXPECT_EQ(Ctx().PaletteDevice, c.bits <= 8 ? 1 : 0);
        EXPECT_EQ(Ctx().ImageCompression, 0);
        EXPECT_EQ(Ctx().Orientation, 1);
    }
    // The resolutions are the same in all cases, so checking them once after the loop is enough.
    // They differ from each other to catch an exchange of the two: a height taken from 96 dpi
    // would be more than 10 pixels and not 8.
    EXPECT_EQ(Ctx().LogPixelsX, 96);
    EXPECT_EQ(Ctx().LogPixelsY, 72);
    EXPECT_EQ(Ctx().TextLogFont.lfHeight, -8) << "8 points at 72 dpi";
    EXPECT_EQ(Ctx().PaletteSize, 256);

    // The palette work block is a fresh, zero-filled one each time (the old
    // one freed: the sanitizer reports a leak otherwise).
    ASSERT_NE(Ctx().PaletteWork, nullptr);
    // Fills the block with a byte other than zero, so that a load which kept the old block, or
    // took its memory again without clearing it, would be seen below.
    std::memset(Ctx().PaletteWork, 0xAB, 1032);
    LoadDefaultSectionOptions(ScreenFacts{});
    ASSERT_NE(Ctx().PaletteWork, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(Ctx().PaletteWork);
    // Counts the zero bytes; only a block that is zero over its full length gives 1032.
    EXPECT_EQ(std::count(bytes, bytes + 1032, 0), 1032);
}

// The options live in globals and the rest in the context record, so the load has to skip the
// record's part when there is none and still read the others. One key of the Default section and
// one of another section show that it goes on to the end of both.
TEST_F(ProgramOptions, WithoutAContextRecordTheOptionsStillLoad) {
    Put("Default", "speed", 2);
    Put("Download", "Folder", "/srv/in");
    // Comes after SetUp has installed the services, so only the record is missing. Do not use
    // Ctx() or FaceName() below this line, as both would follow a null pointer.
    DropContext();
    LoadProgramOptions();
    EXPECT_EQ(g_optViewSpeed, 2);
    EXPECT_EQ(g_optDownloadFolder, "/srv/in");
}

} // namespace
