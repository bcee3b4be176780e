// The resource viewer on programs the cross compiler built: what the
// reader finds against icoutils' wrestool, the tree, each resource drawn,
// dialogs built from both template forms, and damaged files.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "platform/base/modal.h"
#include "platform/ui/docview.h"
#include "platform/ui/framewnd.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "tests/support/mutation.h"
#include "viewers/installviewers.h"
#include "viewers/resourcefile.h"
#include "viewers/resviewer.h"
#include "viewers/services.h"

namespace {

using namespace win;

std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/programs/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, which is why most callers
// assert that the bytes are there before they index into them.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The command goes through the shell and only its standard output comes back. A pipe that does not
// open gives an empty string, and the exit status is dropped, so a failed command shows up later
// as a mismatch in the comparison.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    // Appending by count keeps zero bytes, which the raw resources that wrestool writes are full
    // of.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Qt allows one application object in a process, so whichever test needs windows first makes it
// and the later ones return early. An environment that already names a Qt platform keeps it, as
// setenv is told not to overwrite.
void EnsureGui() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt holds on to argc and argv for as long as the application object lives, so all three are
    // static rather than locals of this call.
    static int argc = 1;
    static char name[] = "viewers_tests";
    static char* argv[] = {name, nullptr};
    InitGuiThread(argc, argv);
}

// Resources of the four shown types in the reader's order, each with its
// bytes, against wrestool's list and its raw extraction.
TEST(ResourceFile, FindsWhatWrestoolFinds) {
    // The shell's status is non-zero when the tool is absent, and the test is then skipped instead
    // of failing on empty output.
    if (std::system("wrestool --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "icoutils is not installed";
    const std::string path = Fixture("harbour.exe");
    ResourceFile file;
    file.Open(path);
    ASSERT_TRUE(file.HasResources());
    // The groups are the type number, the opening quote if the name is a string, the name or id
    // itself, and the size. A row with --type=2 --name='WAVE' and size=680 gives 2, a quote, WAVE
    // and 680; a row with --name=3 leaves the second group empty.
    const std::regex row("--type=([0-9]+) --name=('?)([^' ]+)'? --language=[0-9]+ \\[.* size=([0-9]+)\\]");
    const std::string listing = Output("wrestool -l " + path);
    int checked = 0;
    for (std::uint16_t type : {RT_CURSOR, RT_BITMAP, RT_ICON, RT_DIALOG}) {
        // wrestool's rows of the type: named ones (quoted) first, as in the directory.
        std::vector<std::pair<std::string, std::size_t>> expected;
        // An id gets a "#" in front and a quoted name does not, so a resource named "3" could
        // never pass for the one with id 3.
        for (std::sregex_iterator it(listing.begin(), listing.end(), row), end; it != end; ++it)
            if (std::stoi((*it)[1]) == type)
                expected.emplace_back(((*it)[2] == "'" ? "" : "#") + (*it)[3].str(), std::stoul((*it)[4]));
        // The partition has to be stable: it moves names ahead of ids but keeps wrestool's order
        // within each half, and the comparison below depends on that order.
        std::stable_partition(expected.begin(), expected.end(), [](const auto& e) { return e.first[0] != '#'; });
        std::unique_ptr<ResourceDirectory> dir = file.Root().SubdirectoryById(type);
        ASSERT_TRUE(dir) << type;
        std::vector<std::pair<std::string, std::size_t>> found;
        std::unique_ptr<ResourceEntry> entry;
        // NextEntry takes the entry before and null starts the walk. The old entry stays alive
        // until the call has returned, because the assignment replaces it only afterwards.
        while ((entry = dir->NextEntry(entry.get()))) {
            const std::string key = entry->IsNamed() ? entry->Name() : "#" + std::to_string(entry->Id());
            found.emplace_back(key, entry->Size());
            const std::string raw = Output("wrestool -x --raw --type=" + std::to_string(type) + " --name=" +
                                           (entry->IsNamed() ? entry->Name() : std::to_string(entry->Id())) + " " +
                                           path);
            // This has to stop the test, since the next line would otherwise build a string from a
            // null pointer.
            ASSERT_NE(entry->Data(), nullptr) << key;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->Data()), entry->Size()), raw) << key;
            ++checked;
        }
        // Comparing whole vectors checks the order and the sizes along with the keys.
        EXPECT_EQ(found, expected) << type;
    }
    // Four icons, two bitmaps, one cursor and two dialogs make nine. Without the count the test
    // would also pass if both sides listed nothing.
    EXPECT_EQ(checked, 9);
    // Lookups by id and by name.
    std::unique_ptr<ResourceDirectory> bitmaps = file.Root().SubdirectoryById(RT_BITMAP);
    EXPECT_TRUE(bitmaps->FindByName("WAVE"));
    EXPECT_FALSE(bitmaps->FindByName("wave")); // names compare case-sensitively
    EXPECT_TRUE(bitmaps->FindById(3));
    EXPECT_FALSE(bitmaps->FindById(4));
    // A type that the program does not carry gives null, not an empty directory.
    EXPECT_FALSE(file.Root().SubdirectoryById(11));
}

// Each 16-bit unit is cut to its low byte without any conversion, so 0x0141 becomes 0x41, a plain
// "A", and 0x00E9 stays 0xE9.
TEST(ResourceFile, CopyResourceNameTakesTheLowBytes) {
    // "Kai\u00E9\u0141" as a counted UTF-16 string: 5 units.
    const std::uint8_t name[] = {5, 0, 'K', 0, 'a', 0, 'i', 0, 0xE9, 0, 0x41, 0x01};
    // The available bytes include the two of the count in front of the text; length is the size of
    // the target buffer with its terminator.
    struct Case {
        std::size_t available, length;
        std::string expected;
    };
    // All 12 bytes hold the count and five units. With 8 bytes there is room for the count and
    // three units, so "Kai" is left although the count says 5. A single byte does not even hold
    // the count and gives an empty string.
    const Case cases[] = {
        {sizeof name, 256, "Kai\xE9\x41"},
        {sizeof name, 4, "Kai"},     // a full buffer keeps length - 1
        {8, 256, "Kai"},             // the string's bytes end before its count
        {1, 256, ""},
    };
    for (const Case& c : cases) {
        char buffer[256];
        // The filling makes a missing terminator visible: the copied text would run on into the
        // x's.
        std::memset(buffer, 'x', sizeof buffer);
        CopyResourceName(name, c.available, buffer, c.length);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
}

// Four files that have nothing to show, each for another reason. Open must take them all, and the
// root must still answer lookups afterwards.
TEST(ResourceFile, ProgramsWithoutUsableResources) {
    std::vector<std::uint8_t> exe = ReadBytes(Fixture("harbour.exe"));
    ASSERT_FALSE(exe.empty());
    std::vector<std::uint8_t> oldDos = exe;
    oldDos[24] = 0x1C, oldDos[25] = 0; // relocation table below 64: a DOS program
    std::vector<std::uint8_t> noDirectory = exe;
    // The offset of the PE header is stored at byte 60. The low two bytes are enough here, as long
    // as the fixture's header starts below 64 KB.
    const std::uint32_t nt = exe[60] | exe[61] << 8;
    // The signature and file header take 24 bytes, the 32-bit optional header has 96 before its
    // data directories, and the resource entry is the third of 8 bytes each: 24 + 96 + 16 = 136.
    // Clearing four bytes removes the directory's address and leaves its size.
    std::memset(&noDirectory[nt + 136], 0, 4);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The last case is an intact library from the fixtures, copied unchanged, which simply has no
    // resources.
    const Case cases[] = {{"olddos.exe", oldDos}, {"nodir.exe", noDirectory}, {"empty.exe", {}},
                          {"quay-like.exe", ReadBytes(Fixture("quay.dll"))}};
    for (const Case& c : cases) {
        const std::string path = ::testing::TempDir() + "/" + c.name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when it is opened below.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                    static_cast<std::streamsize>(c.bytes.size()));
        ResourceFile file;
        file.Open(path);
        EXPECT_FALSE(file.HasResources()) << c.name;
        // Root may be used without asking HasResources first; it then finds no type at all.
        EXPECT_FALSE(file.Root().SubdirectoryById(RT_ICON)) << c.name;
    }
}

// A PE32+ image keeps its resource directory 16 bytes further on: the same
// program with a 64-bit optional header's magic and that entry moved shows
// the same resources, and nothing is taken from the 32-bit place.
TEST(ResourceFile, Pe32PlusReadsItsOwnDataDirectory) {
    std::vector<std::uint8_t> exe = ReadBytes(Fixture("harbour.exe"));
    ASSERT_FALSE(exe.empty());
    const std::uint32_t nt = exe[60] | exe[61] << 8;
    // The optional header starts at nt + 24 with its magic, and 0x020B marks the 64-bit form.
    exe[nt + 24] = 0x0B, exe[nt + 25] = 0x02;
    // In the 64-bit form 112 bytes come before the data directories instead of 96, so the resource
    // entry moves from 136 to 24 + 112 + 16 = 152. The eight bytes are its address and size.
    std::memmove(&exe[nt + 152], &exe[nt + 136], 8);
    // The old place is filled with nonsense rather than zeros, so that a reader still looking
    // there goes astray instead of just finding no resources.
    std::memset(&exe[nt + 136], 0xEE, 8);
    const std::string path = ::testing::TempDir() + "/plus.exe";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()),
                                                static_cast<std::streamsize>(exe.size()));
    ResourceFile file;
    file.Open(path);
    ASSERT_TRUE(file.HasResources());
    std::unique_ptr<ResourceDirectory> bitmaps = file.Root().SubdirectoryById(RT_BITMAP);
    ASSERT_TRUE(bitmaps);
    std::unique_ptr<ResourceEntry> wave = bitmaps->FindByName("WAVE");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->Size(), 680u);
}

// There are no expectations in here: the test passes by getting through every mutation without a
// fault. Damaged files may list anything or nothing.
TEST(ResourceFile, DamagedProgramsWalkWithoutFault) {
    const std::vector<std::uint8_t> good = ReadBytes(Fixture("harbour.exe"));
    const std::string path = ::testing::TempDir() + "/damaged.exe";
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(m.bytes.data()),
                                                    static_cast<std::streamsize>(m.bytes.size()));
        ResourceFile file;
        file.Open(path);
        for (std::uint16_t type : {RT_CURSOR, RT_BITMAP, RT_ICON, RT_DIALOG}) {
            std::unique_ptr<ResourceDirectory> dir = file.Root().SubdirectoryById(type);
            std::unique_ptr<ResourceEntry> entry;
            unsigned n = 0;
            // A damaged directory may be missing altogether, hence the check of dir. The cap on n
            // ends the walk whatever number of entries the damaged bytes claim.
            while (dir && (entry = dir->NextEntry(entry.get())) && n++ < 70000) {
                std::uint64_t sum = 0;
                // One byte in 64 is enough to touch the entry's whole extent cheaply: a size of
                // 680 reads offsets 0, 64 and so on up to 640. An entry without data is skipped,
                // whatever size it states.
                for (std::uint32_t i = 0; entry->Data() && i < entry->Size(); i += 64)
                    sum += entry->Data()[i];
                (void)entry->Name();
                (void)sum;
            }
        }
    }, 150);
}

// A window with the viewer's panes over the fixture program, with helpers that find rows by their
// text. Tests reach the tree, the view and the document through panes.
struct Viewer {
    Viewer() {
        // The application object has to exist before the first QWidget is made.
        EnsureGui();
        window = new QWidget;
        window->resize(700, 400);
        panes = viewers::CreateResourceViewerPanes(window, Fixture("harbour.exe"));
        panes->splitter->resize(700, 400);
        window->show();
        QApplication::processEvents();
    }
    ~Viewer() {
        // The panes were made inside the window, so they are released while it still exists.
        panes.reset();
        delete window;
    }
    // The type row is expanded first, because its real children are there only while it is open.
    // Gives null when no row has that text.
    HTREEITEM Child(const std::string& type, const std::string& text) {
        viewers::CResourceTree& tree = *panes->tree;
        HTREEITEM item = tree.TypeItem(type);
        tree.Expand(item, TVE_EXPAND);
        for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c))
            if (tree.GetItemText(c) == text)
                return c;
        return nullptr;
    }
    // Clicks the resource's row as a user would and returns what the view then holds in its back
    // buffer. A missing row is only recorded as a failure, since the asserting macros cannot be
    // used in a function that returns a value.
    QImage Show(const std::string& type, const std::string& text) {
        HTREEITEM item = Child(type, text);
        EXPECT_NE(item, nullptr) << type << " " << text;
        panes->tree->ClickItem(item);
        return WindowBackBuffer(panes->view->GetSafeHwnd());
    }
    // Unlike Child this does not expand anything, so a test can see the row as it stands,
    // placeholder included. A type that is not in the tree gives an empty list.
    std::vector<std::string> Children(const std::string& type) {
        viewers::CResourceTree& tree = *panes->tree;
        std::vector<std::string> out;
        HTREEITEM item = tree.TypeItem(type);
        for (HTREEITEM c = item ? tree.GetChildItem(item) : nullptr; c; c = tree.GetNextSiblingItem(c))
            out.push_back(tree.GetItemText(c));
        return out;
    }
    QWidget* window;
    std::unique_ptr<viewers::ResourceViewerPanes> panes;
};

TEST(ResourceViewer, TreeListsTheFourTypesNamedResourcesFirst) {
    Viewer v;
    viewers::CResourceTree& tree = *v.panes->tree;
    HTREEITEM root = tree.GetRootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(tree.GetItemText(root), Fixture("harbour.exe"));
    std::vector<std::string> types;
    for (HTREEITEM t = tree.GetChildItem(root); t; t = tree.GetNextSiblingItem(t))
        types.push_back(tree.GetItemText(t));
    EXPECT_EQ(types, (std::vector<std::string>{"RT_ICON", "RT_BITMAP", "RT_CURSOR", "RT_DIALOG"}));
    EXPECT_EQ(v.Children("RT_BITMAP"), std::vector<std::string>{""}); // the placeholder before expanding
    tree.Expand(tree.TypeItem("RT_BITMAP"), TVE_EXPAND);
    EXPECT_EQ(v.Children("RT_BITMAP"), (std::vector<std::string>{"WAVE", "3"}));
    // Collapsing throws the rows away and puts the placeholder back, so the second expansion has
    // to fill them in again without doubling them.
    tree.Expand(tree.TypeItem("RT_BITMAP"), TVE_COLLAPSE);
    EXPECT_EQ(v.Children("RT_BITMAP"), std::vector<std::string>{""});
    tree.Expand(tree.TypeItem("RT_BITMAP"), TVE_EXPAND);
    EXPECT_EQ(v.Children("RT_BITMAP"), (std::vector<std::string>{"WAVE", "3"}));
    tree.Expand(tree.TypeItem("RT_ICON"), TVE_EXPAND);
    EXPECT_EQ(v.Children("RT_ICON"), (std::vector<std::string>{"1", "2", "3", "4"}));
    // The item data holds the type in the high word and, in the low word, 1 for a named resource
    // and 0 for one with an id. WAVE is bitmap type 2 with a name, 131073; icon 2 is type 3 with
    // an id, 196608.
    EXPECT_EQ(tree.GetItemData(v.Child("RT_BITMAP", "WAVE")), LPARAM(2 * 65536 + 1));
    EXPECT_EQ(tree.GetItemData(v.Child("RT_ICON", "2")), LPARAM(3 * 65536));
    // The root and the type rows select nothing.
    tree.ClickItem(root);
    tree.ClickItem(tree.TypeItem("RT_ICON"));
    // Type 0 stands for no selection.
    EXPECT_EQ(v.panes->document->Selection().type, 0u);
}

// What each resource draws, against the pictures the fixture was made from.
TEST(ResourceViewer, DrawsIconsBitmapsAndCursors) {
    Viewer v;
    // The tolerance bounds the sum of the differences in red, green and blue. A drawn (10, 5, 140)
    // against navy (0, 0, 128) differs by 27 and passes at 40; a tolerance of 0 asks for the exact
    // colour.
    struct Probe {
        const char* type;
        const char* item;
        int x, y;
        QRgb colour;
        int tolerance;
    };
    const Probe probes[] = {
        {"RT_ICON", "1", 1, 1, qRgb(0, 0, 128), 40},       // navy ground of the 32 x 32 icon
        {"RT_ICON", "1", 16, 16, qRgb(255, 215, 0), 60},   // its gold disc
        {"RT_ICON", "1", 16, 26, qRgb(255, 0, 0), 60},     // its red bar
        {"RT_ICON", "1", 40, 10, qRgb(255, 255, 255), 0},  // nothing beyond it
        {"RT_ICON", "2", 7, 7, qRgb(0, 128, 0), 60},       // the 16 x 16 icon's green square
        {"RT_BITMAP", "WAVE", 30, 2, qRgb(0, 0, 255), 90}, // the gradient's blue top
        {"RT_BITMAP", "WAVE", 30, 22, qRgb(255, 255, 0), 90},
        {"RT_BITMAP", "3", 30, 22, qRgb(255, 255, 0), 90},
        {"RT_CURSOR", "1", 4, 12, qRgb(0, 0, 0), 0},       // inside the arrow
        {"RT_CURSOR", "1", 20, 4, qRgb(255, 255, 255), 0},
    };
    for (const Probe& p : probes) {
        // All probes share one viewer and each clicks its row anew, so a picture that is not
        // cleared before the next one can fail the white probes.
        const QImage shown = v.Show(p.type, p.item);
        ASSERT_FALSE(shown.isNull());
        const QRgb got = shown.pixel(p.x, p.y);
        EXPECT_LE(std::abs(qRed(got) - qRed(p.colour)) + std::abs(qGreen(got) - qGreen(p.colour)) +
                      std::abs(qBlue(got) - qBlue(p.colour)),
                  p.tolerance)
            << p.type << " " << p.item << " at " << p.x << "," << p.y << ": " << std::hex << got;
    }
}

// The panes a resource frame asks the installed viewers for, over its
// document's file, going with the frame.
TEST(ResourceViewer, FramePanesShareTheFramesDocument) {
    // The viewers have to be installed before Viewers() is asked for panes below.
    InstallViewers();
    EnsureGui();
    CMDIFrameWnd main;
    ASSERT_TRUE(main.Create("HarbourResourceTest", "Resources"));
    auto* document = new CDocument; // the frame's closing deletes it
    document->SetPathName(Fixture("harbour.exe"));
    auto* frame = new CMDIChildWnd;
    ASSERT_TRUE(frame->Create(&main, document));
    // Only the frame's handle is passed. Each pane finds the file through the frame's document,
    // and that is also how a click in the tree reaches the view.
    HWND tree = Viewers().CreateViewerView(ViewerViewKind::ResourceTree, frame->m_hWnd);
    HWND view = Viewers().CreateViewerView(ViewerViewKind::ResourceView, frame->m_hWnd);
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Viewers().GetViewerViewKind(tree), ViewerViewKind::ResourceTree);
    EXPECT_EQ(Viewers().GetViewerViewKind(view), ViewerViewKind::ResourceView);
    EXPECT_EQ(viewers::CreateResourceTreePane(frame), nullptr); // one tree per frame
    frame->AddView(tree); // as the split frame takes its panes
    frame->AddView(view);
    auto* treeCtrl = dynamic_cast<viewers::CResourceTree*>(CWnd::FromHandle(tree));
    ASSERT_NE(treeCtrl, nullptr);
    // The root row shows the document's path, which proves that the tree got it from the frame.
    EXPECT_EQ(treeCtrl->GetItemText(treeCtrl->GetRootItem()), Fixture("harbour.exe"));
    HTREEITEM icons = treeCtrl->TypeItem("RT_ICON");
    ASSERT_NE(icons, nullptr);
    treeCtrl->Expand(icons, TVE_EXPAND);
    treeCtrl->ClickItem(treeCtrl->GetChildItem(icons));
    // The pixel lies in the first icon's gold disc, so anything but white shows that the click was
    // drawn in the other pane. The mask drops the alpha byte.
    EXPECT_NE(WindowBackBuffer(view).pixel(16, 16) & 0xFFFFFF, 0xFFFFFFu);
    frame->DestroyWindow();
    EXPECT_FALSE(IsWindow(tree));
    EXPECT_FALSE(IsWindow(view));
    // Qt runs deferred deletions only from an event loop, and none is running here, so they are
    // carried out by hand while the main frame still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the frame's widgets, and the panes
    main.DestroyWindow();
}

// findChildren also descends into Qt's own composite widgets, so their hidden inner parts are left
// out. The dialog must be on screen, as a child of a hidden window does not count as visible.
template <typename T>
std::vector<T*> Controls(QDialog* dialog) {
    std::vector<T*> out;
    for (T* w : dialog->findChildren<T*>())
        if (w->isVisible())
            out.push_back(w);
    return out;
}

TEST(ResourceViewer, DialogsOpenModelessFromBothTemplateForms) {
    Viewer v;
    v.Show("RT_DIALOG", "100");
    win::CTemplateDialog* berth = v.panes->view->OpenDialog();
    ASSERT_NE(berth, nullptr);
    QDialog* d = berth->Dialog();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
    EXPECT_EQ(d->windowTitle(), "Berth");
    EXPECT_FALSE(berth->Template().extended);
    ASSERT_EQ(Controls<QCheckBox>(d).size(), 1u);
    EXPECT_EQ(Controls<QCheckBox>(d)[0]->text(), "Pilot on board");
    EXPECT_EQ(Controls<QLineEdit>(d).size(), 1u);
    EXPECT_EQ(Controls<QListWidget>(d).size(), 1u);
    ASSERT_EQ(Controls<QPushButton>(d).size(), 1u);
    EXPECT_TRUE(Controls<QPushButton>(d)[0]->isDefault());
    // The control of another program's class: a framed placeholder naming it.
    QLabel* gauge = d->findChild<QLabel*>("hrblUnknownControl");
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->toolTip(), "HARBOURGAUGE"); // windres keeps class names in capitals
    // The class name may be longer than the control is wide, so the label's text has to fit while
    // the tool tip keeps the full name.
    EXPECT_LE(QFontMetrics(gauge->font()).horizontalAdvance(gauge->text()), gauge->width());
    // Controls are found by the id in the template, not by their place in it.
    EXPECT_EQ(berth->GetDlgItem(1002), Controls<QCheckBox>(d)[0]);
    // Dialog units: 180 x 90 of the template, the text at (8, 10).
    EXPECT_EQ(d->width(), berth->UnitsX(180));
    // Positions are compared through the dialog's own conversion, so the test does not depend on
    // the font that is installed.
    EXPECT_EQ(Controls<QLineEdit>(d)[0]->x(), berth->UnitsX(50));

    // The next selection ends the first dialog.
    QPointer<QDialog> first(d);
    v.Show("RT_DIALOG", "101");
    // The QPointer turns null if the dialog was deleted, so both a deleted and a merely hidden
    // dialog pass. From here on berth must not be used.
    EXPECT_TRUE(!first || !first->isVisible());
    win::CTemplateDialog* tide = v.panes->view->OpenDialog();
    ASSERT_NE(tide, nullptr);
    EXPECT_TRUE(tide->Template().extended);
    d = tide->Dialog();
    EXPECT_EQ(d->windowTitle(), "Tide");
    EXPECT_EQ(Controls<QRadioButton>(d).size(), 2u);
    ASSERT_EQ(Controls<QGroupBox>(d).size(), 1u);
    EXPECT_EQ(Controls<QGroupBox>(d)[0]->title(), "Level");
    EXPECT_EQ(Controls<QComboBox>(d).size(), 1u);
    EXPECT_EQ(tide->Template().pointSize, 9);
    EXPECT_EQ(tide->Template().face, "Segoe UI");
}

// Works on the parser alone, without a window, with the bytes of the dialog that the viewer test
// opens.
TEST(DialogTemplate, RefusesTemplatesThatDoNotFit) {
    ResourceFile file;
    file.Open(Fixture("harbour.exe"));
    // The directory is a temporary that is gone after this line, so the entry has to stand without
    // it.
    std::unique_ptr<ResourceEntry> dialog = file.Root().SubdirectoryById(RT_DIALOG)->FindById(100);
    ASSERT_TRUE(dialog);
    const std::vector<std::uint8_t> good(dialog->Data(), dialog->Data() + dialog->Size());
    win::DialogTemplate t;
    EXPECT_TRUE(win::ParseDialogTemplate(good.data(), good.size(), &t));
    // Check box, edit field, list, button, static text and the control of the unknown class.
    EXPECT_EQ(t.items.size(), 6u);
    // Every third length from 0 on must be refused, including the empty template. The loop ends
    // before size - 2, so cuts of only the last one or two bytes are not tried.
    for (std::size_t cut = 0; cut < good.size() - 2; cut += 3)
        EXPECT_FALSE(win::ParseDialogTemplate(good.data(), cut, &t)) << cut;
    // Every damaged copy parses or is refused, never read past its end.
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        // A fresh template for each copy, so nothing from an earlier parse can hide a fault. The
        // result is ignored, as either answer is allowed.
        win::DialogTemplate any;
        win::ParseDialogTemplate(m.bytes.data(), m.bytes.size(), &any);
    });
}

} // namespace
