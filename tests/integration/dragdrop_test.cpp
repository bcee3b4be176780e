// Real drags through the X server's drag and drop (a private Xvfb, the
// pointer moved by xdotool): between two of our windows, the data object's
// formats arrive as blocks with their exact bytes and the target's effect
// and the key state travel both ways; with a second program that speaks
// text/uri-list alone, files dragged from us arrive there and files
// dragged from there arrive here as CF_HDROP.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include <filesystem>
#include <functional>
#include <fstream>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/dragstate.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreedroptarget.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "filemanager/ftpviewdrag.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/ui/oledragdrop.h"
#include "tests/support/xsuite.h"
#include "tests/support/testenv.h"

using namespace win;

namespace {

HGLOBAL BlockOf(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

std::string BytesOf(HGLOBAL block) {
    std::string bytes(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

// A data object of fixed formats: CF_HDROP over paths and one registered
// format of binary bytes.
class FixedData final : public IDataObject {
public:
    FixedData(std::vector<std::string> paths, UINT format, std::string bytes)
        : m_paths(std::move(paths)), m_format(format), m_bytes(std::move(bytes)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetData(FORMATETC* f, STGMEDIUM* m) override {
        HGLOBAL block = f->cfFormat == CF_HDROP ? MakeDropFilesBlock(m_paths)
                        : f->cfFormat == m_format ? BlockOf(m_bytes)
                                                  : nullptr;
        if (!block)
            return DV_E_FORMATETC;
        *m = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC*) override { return S_OK; }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
        *out = new Enum({CLIPFORMAT(CF_HDROP), CLIPFORMAT(m_format)});
        return S_OK;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    class Enum final : public IEnumFORMATETC {
    public:
        explicit Enum(std::vector<CLIPFORMAT> f) : m_f(std::move(f)) {}
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override {
            delete this;
            return 0;
        }
        HRESULT Next(ULONG, FORMATETC* out, ULONG*) override {
            if (m_at >= m_f.size())
                return S_FALSE;
            *out = FORMATETC{m_f[m_at++], nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            return S_OK;
        }
        HRESULT Skip(ULONG) override { return E_NOTIMPL; }
        HRESULT Reset() override { return E_NOTIMPL; }
        HRESULT Clone(IEnumFORMATETC**) override { return E_NOTIMPL; }

    private:
        std::vector<CLIPFORMAT> m_f;
        std::size_t m_at = 0;
    };
    std::vector<std::string> m_paths;
    UINT m_format;
    std::string m_bytes;
};

class CountingSource final : public IDropSource {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT QueryContinueDrag(BOOL escape, DWORD) override {
        ++asked;
        return escape ? DRAGDROP_S_CANCEL : S_OK;
    }
    HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
    int asked = 0;
};

// Records what it was told and answers a fixed effect.
class RecordingTarget final : public COleDropTarget {
public:
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject*, DWORD keyState, POINT) override {
        ++entered;
        enterKeys = keyState;
        return answer;
    }
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, POINT point) override {
        ++overs;
        overKeys = keyState;
        lastPoint = point;
        sawHdrop = data->IsDataAvailable(CF_HDROP) != FALSE;
        return answer;
    }
    void OnDragLeave(CWnd*) override { ++left; }
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT point) override {
        dropped = effect;
        dropPoint = point;
        if (HGLOBAL block = data->GetGlobalData(CF_HDROP)) {
            paths = ReadDropFilesBlock(block);
            GlobalFree(block);
        }
        kindAtDrop = g_dragSourceKind;
        if (HGLOBAL block = data->GetGlobalData(CLIPFORMAT(CF_FTPTREEDRAG))) {
            gotSource = ReadDragSourceBlock(block, source);
            GlobalFree(block);
        }
        if (HGLOBAL block = data->GetGlobalData(CLIPFORMAT(privateFormat))) {
            privateBytes = BytesOf(block);
            GlobalFree(block);
        }
        return TRUE;
    }
    DROPEFFECT answer = DROPEFFECT_COPY;
    UINT privateFormat = 0;
    int entered = 0, overs = 0, left = 0;
    DWORD enterKeys = 0, overKeys = 0;
    DROPEFFECT dropped = DROPEFFECT_NONE;
    POINT lastPoint{}, dropPoint{};
    bool sawHdrop = false;
    std::vector<std::string> paths;
    std::string privateBytes;
    int kindAtDrop = -1;
    bool gotSource = false;
    LONG_PTR source = 0;
};

void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Serves events until done() holds or ms have passed; a loaded machine
// may take several seconds over a drag.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Runs xdotool to its end while our events are served (the other side of
// a drag may be this process).
void Xdo(const QStringList& args) {
    QProcess xdo;
    xdo.start("xdotool", args);
    QElapsedTimer clock;
    clock.start();
    while (xdo.state() != QProcess::NotRunning && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        xdo.waitForFinished(5);
    }
}

// The pointer's path of a drag: press at `from`, move in steps, release at
// `to`, each step after `ms` milliseconds of the caller's loop.
void ScheduleDrag(QPoint from, QPoint to, Qt::KeyboardModifiers keys, int ms = 120) {
    QStringList mods;
    if (keys & Qt::ShiftModifier)
        mods << "shift";
    if (keys & Qt::ControlModifier)
        mods << "ctrl";
    // One xdotool for the whole path, so that its steps keep their order
    // however slowly processes start on a loaded machine.
    const QString pause = QString::number(ms / 1000.0, 'f', 3);
    QStringList path;
    for (int step = 1; step <= 4; ++step) {
        const QPoint p = from + (to - from) * step / 4;
        path << "sleep" << pause << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    // Released as a user does: the button first, then the keys.
    path << "sleep" << pause << "mouseup" << "1";
    if (!mods.isEmpty())
        path << "keyup" << mods.join('+');
    Xdo({"mousemove", QString::number(from.x()), QString::number(from.y())});
    if (!mods.isEmpty())
        Xdo({"keydown", mods.join('+')});
    Xdo({"mousedown", "1"});
    // The path starts only once the button is down: started earlier, a
    // slow start of the press could put it on the path's first step.
    QProcess::startDetached("xdotool", path);
    Pump(50);
}

class DragDropX : public hrbl::testing::PrivateXSuite {
protected:
    static void SetUpTestSuite() {
        StartX("800x400x24", "dragdrop");
    }
    static void TearDownTestSuite() { StopX(); }
    void SetUp() override {
        RequireX({"xdotool"});
        if (Stopped())
            return;
        ASSERT_TRUE(m_source.Attach(new QWidget, WindowKind::TopLevel));
        ASSERT_TRUE(m_target.Attach(new QWidget, WindowKind::TopLevel));
        m_source.GetWidget()->setGeometry(0, 0, 200, 200);
        m_target.GetWidget()->setGeometry(400, 0, 200, 200);
        m_source.GetWidget()->show();
        m_target.GetWidget()->show();
        Pump(300);
        ASSERT_TRUE(m_drop.Register(&m_target));
    }

    // Pressed on the source, moved over the target and released there.
    HRESULT Drag(IDataObject* data, IDropSource* source, DWORD ok, DWORD& effect, Qt::KeyboardModifiers keys = {}) {
        ScheduleDrag(QPoint(20, 20), QPoint(460, 70), keys);
        return DoDragDrop(data, source, ok, &effect);
    }

    // The peer started and shown; its output so far.
    static bool StartPeer(QProcess& peer, const QStringList& args) {
        peer.start(HRBL_DROPPEER, args);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            peer.waitForReadyRead(5);
            if (peer.canReadLine() && peer.readLine().startsWith("ready"))
                return true;
        }
        return false;
    }

    static QString WaitForPeer(QProcess& peer) {
        QElapsedTimer clock;
        clock.start();
        while (peer.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            peer.waitForFinished(5);
        }
        return QString::fromUtf8(peer.readAll());
    }

    CWnd m_source, m_target;
    RecordingTarget m_drop;
};

} // namespace

TEST_F(DragDropX, FormatsArriveWithTheirBytesAndTheTargetsEffect) {
    const UINT format = RegisterClipboardFormat("HrblTestDragFormat");
    m_drop.privateFormat = format;
    const std::string bytes("\x14\0\0\0zero\0inside\0\0", 16);
    FixedData data({"/tmp/a b.txt", "/tmp/%x/ü"}, format, bytes);
    CountingSource source;
    DWORD effect = 99;
    EXPECT_EQ(Drag(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, effect), DRAGDROP_S_DROP);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    EXPECT_EQ(m_drop.entered, 1);
    EXPECT_GE(m_drop.overs, 1);
    EXPECT_TRUE(m_drop.sawHdrop);
    EXPECT_EQ(m_drop.enterKeys & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(m_drop.dropped, DROPEFFECT_COPY);
    EXPECT_EQ(m_drop.dropPoint.x, 60);
    EXPECT_EQ(m_drop.dropPoint.y, 70);
    EXPECT_EQ(m_drop.paths, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/%x/ü"}));
    EXPECT_EQ(m_drop.privateBytes, bytes);
    EXPECT_GT(source.asked, 0);
}

TEST_F(DragDropX, EffectsAreMaskedByTheSource) {
    struct Case {
        DROPEFFECT answer;
        DWORD ok;
        Qt::KeyboardModifiers keys;
        HRESULT result;
        DROPEFFECT effect;
    } cases[] = {
        {DROPEFFECT_MOVE, DROPEFFECT_COPY | DROPEFFECT_MOVE, Qt::ShiftModifier, DRAGDROP_S_DROP, DROPEFFECT_MOVE},
        {DROPEFFECT_LINK | DROPEFFECT_SCROLL, DROPEFFECT_LINK, Qt::ControlModifier | Qt::ShiftModifier, DRAGDROP_S_DROP,
         DROPEFFECT_LINK},
        // A move answered to a copy-only drag, as the tree answers over an account.
        {DROPEFFECT_MOVE, DROPEFFECT_COPY, Qt::NoModifier, DRAGDROP_S_CANCEL, DROPEFFECT_NONE},
        {DROPEFFECT_NONE, DROPEFFECT_COPY, Qt::NoModifier, DRAGDROP_S_CANCEL, DROPEFFECT_NONE},
    };
    FixedData data({"/tmp/x"}, RegisterClipboardFormat("HrblTestDragFormat"), "x");
    for (const Case& c : cases) {
        m_drop.answer = c.answer;
        m_drop.dropped = DROPEFFECT_NONE;
        m_drop.overKeys = 0;
        CountingSource source;
        DWORD effect = 99;
        EXPECT_EQ(Drag(&data, &source, c.ok, effect, c.keys), c.result) << c.answer << " " << c.ok;
        EXPECT_EQ(effect, c.effect) << c.answer << " " << c.ok;
        EXPECT_EQ(m_drop.dropped, c.effect == DROPEFFECT_NONE ? DROPEFFECT_NONE : c.answer & ~DROPEFFECT_SCROLL);
    }
}

TEST_F(DragDropX, FilesTravelToAndFromAProgramOfUriLists) {
    m_target.GetWidget()->hide();
    QProcess peer;
    ASSERT_TRUE(StartPeer(peer, {"target", "400", "0"}));
    FixedData data({"/tmp/a b.txt", "/tmp/Grüße ✓"}, RegisterClipboardFormat("HrblTestDragFormat"), "x");
    CountingSource source;
    DWORD effect = 99;
    EXPECT_EQ(Drag(&data, &source, DROPEFFECT_COPY, effect), DRAGDROP_S_DROP);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    EXPECT_EQ(WaitForPeer(peer), QString("/tmp/a b.txt\n/tmp/Grüße ✓\ndone\n"));

    // And back: the peer drags, our window on the left takes the drop.
    m_drop.Revoke();
    ASSERT_TRUE(m_drop.Register(&m_source));
    QProcess other;
    ASSERT_TRUE(StartPeer(other, {"source", "400", "0", "/tmp/x y", "/tmp/%41"}));
    ScheduleDrag(QPoint(460, 70), QPoint(60, 70), {});
    const QString said = WaitForPeer(other);
    EXPECT_EQ(said, QString("action %1\n").arg(int(Qt::CopyAction)));
    EXPECT_EQ(m_drop.paths, (std::vector<std::string>{"/tmp/x y", "/tmp/%41"}));
    EXPECT_EQ(m_drop.dropped, DROPEFFECT_COPY);
}

TEST_F(DragDropX, AnFtpViewsDragNamesItsSourceAndMarksItselfAsOurs) {
    ScheduleDrag(QPoint(20, 20), QPoint(460, 70), {});
    EXPECT_EQ(StartFtpViewDrag(CF_FTPTREEDRAG, 4242), DROPEFFECT_COPY);
    EXPECT_EQ(g_dragSourceKind, 0);
    EXPECT_EQ(m_drop.kindAtDrop, 1);
    EXPECT_TRUE(m_drop.gotSource);
    EXPECT_EQ(m_drop.source, 4242);
    // No files: nothing for a file manager.
    EXPECT_TRUE(m_drop.paths.empty());
}

// The local browser under a real X server: its list and tree start real
// drags of their own and take drops from another program.
namespace {

namespace fs = std::filesystem;

class LocalDragDropX : public DragDropX {
protected:
    void SetUp() override {
        DragDropX::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_source.GetWidget()->hide();
        m_target.GetWidget()->hide();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        m_root = hrbl::testing::TestPath("xdnd");
        fs::create_directories(m_root + "/dest");
        fs::create_directories(m_root + "/src/album");
        std::ofstream(m_root + "/src/album/one.txt") << "one";
        std::ofstream(m_root + "/src/a.txt") << "a";
        std::ofstream(m_root + "/src/b.txt") << "b";
        ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
        m_bar = TheLocalBrowserBar();
        m_bar->GetWidget()->setGeometry(0, 0, 390, 380);
        m_bar->GetWidget()->show();
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        if (auto* split = qobject_cast<QSplitter*>(m_tree->GetWidget()->parentWidget()))
            split->setSizes({230, 160});
        m_tree->ReloadTree();
        ASSERT_TRUE(m_tree->SelectLocalPath(m_root + "/src", false));
        m_list->SetViewMode(kViewList);
        Pump(300);
    }
    void TearDown() override {
        if (m_tree)
            m_tree->WaitForFileOperations();
        delete m_bar;
        g_dragSourceKind = 0;
    }
    QPoint RowCentre(const std::string& name) {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, 0) == name) {
                RECT r{};
                m_list->GetItemRect(row, &r, LVIR_LABEL);
                QWidget* w = m_list->GetWidget();
                auto* area = qobject_cast<QAbstractScrollArea*>(w);
                return (area ? area->viewport() : w)->mapToGlobal(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
            }
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    QPoint ItemCentre(HTREEITEM item) {
        m_tree->EnsureVisible(item);
        Pump(50);
        RECT r{};
        EXPECT_TRUE(m_tree->GetItemRect(item, &r, TRUE));
        return m_tree->GetWidget()->mapToGlobal(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    // A drag our own window starts: the pointer's path, then time for it
    // (until landed() holds, when given).
    void DragHere(QPoint from, QPoint to, Qt::KeyboardModifiers keys = {},
                  const std::function<bool()>& landed = nullptr) {
        ScheduleDrag(from, to, keys, 300);
        if (landed)
            PumpUntil(landed, 15000);
        else
            Pump(1500);
        m_tree->WaitForFileOperations();
        Pump(100);
    }
    std::string m_root;
    CBriskTreeView* m_bar = nullptr;
    CFolderTreeView* m_tree = nullptr;
    CFileListView* m_list = nullptr;
};

} // namespace

TEST_F(LocalDragDropX, ListItemsGoToAnotherProgramAndItsFilesComeIn) {
    QProcess peer;
    ASSERT_TRUE(StartPeer(peer, {"target", "400", "0"}));
    DragHere(RowCentre("a.txt"), QPoint(460, 70));
    EXPECT_EQ(WaitForPeer(peer), QString::fromStdString(m_root + "/src/a.txt\ndone\n"));
    EXPECT_EQ(g_dragSourceKind, 0);

    // The peer's files dropped on the folder row: ours are on one volume,
    // so they move.
    QProcess other;
    ASSERT_TRUE(StartPeer(other, {"source", "400", "0", QString::fromStdString(m_root + "/src/b.txt")}));
    ScheduleDrag(QPoint(460, 70), RowCentre("album"), {});
    const QString said = WaitForPeer(other);
    m_tree->WaitForFileOperations();
    EXPECT_EQ(said, QString("action %1\n").arg(int(Qt::MoveAction)));
    EXPECT_TRUE(fs::exists(m_root + "/src/album/b.txt"));
    EXPECT_FALSE(fs::exists(m_root + "/src/b.txt"));
}

TEST_F(LocalDragDropX, TreeFoldersAndListFilesMoveOrLinkOntoTreeFolders) {
    // Deep test folders: room for their labels.
    m_bar->GetWidget()->setGeometry(0, 0, 790, 380);
    if (auto* split = qobject_cast<QSplitter*>(m_tree->GetWidget()->parentWidget()))
        split->setSizes({560, 230});
    Pump(200);
    m_tree->Expand(m_tree->GetCurrentItem(), TVE_EXPAND);
    HTREEITEM parent = m_tree->FindItemByLocalPath(m_root);
    ASSERT_NE(parent, nullptr);
    m_tree->Expand(parent, TVE_EXPAND);
    Pump(100);
    HTREEITEM album = m_tree->FindItemByLocalPath(m_root + "/src/album");
    HTREEITEM dest = m_tree->FindItemByLocalPath(m_root + "/dest");
    ASSERT_NE(album, nullptr);
    ASSERT_NE(dest, nullptr);
    // A tree folder dragged onto another: one volume, a move. Both rows
    // are brought to the middle first: a press at the edge scrolls the
    // tree under the pointer, as it should.
    RECT r{};
    auto* area = qobject_cast<QAbstractScrollArea*>(m_tree->GetWidget());
    ASSERT_NE(area, nullptr);
    m_tree->EnsureVisible(album);
    for (int i = 0; i < 100 && m_tree->GetItemRect(album, &r, TRUE) && r.bottom > area->height() / 2; ++i)
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() + 1);
    Pump(50);
    RECT a{}, d{};
    ASSERT_TRUE(m_tree->GetItemRect(album, &a, TRUE) && m_tree->GetItemRect(dest, &d, TRUE));
    const QPoint from = m_tree->GetWidget()->mapToGlobal(QPoint((a.left + a.right) / 2, (a.top + a.bottom) / 2));
    const QPoint to = m_tree->GetWidget()->mapToGlobal(QPoint((d.left + d.right) / 2, (d.top + d.bottom) / 2));
    ASSERT_GT(d.top, CFolderTreeDropTarget::kEdgeMargin);
    DragHere(from, to, {}, [&] { return fs::exists(m_root + "/dest/album/one.txt"); });
    EXPECT_TRUE(fs::exists(m_root + "/dest/album/one.txt"));
    EXPECT_FALSE(fs::exists(m_root + "/src/album"));

    // A list file with Ctrl+Shift onto the tree folder: a link. (Pressing
    // on the folder made it the tree's current one.)
    ASSERT_TRUE(m_tree->SelectLocalPath(m_root + "/src", false));
    m_list->RefreshContents();
    Pump(100);
    dest = m_tree->FindItemByLocalPath(m_root + "/dest");
    DragHere(RowCentre("a.txt"), ItemCentre(dest), Qt::ControlModifier | Qt::ShiftModifier,
             [&] { return fs::is_symlink(m_root + "/dest/a.txt"); });
    EXPECT_EQ(fs::read_symlink(m_root + "/dest/a.txt"), m_root + "/src/a.txt");
    EXPECT_TRUE(fs::exists(m_root + "/src/a.txt"));
}
