// The data objects of drag and drop: the two renderings of the local list's
// object over real files, the FTP views' object and its 281-byte block, the
// enumerators, the item ID list arithmetic and the trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filemanager/dataobject.h"
#include "filemanager/enumformatetc.h"
#include "filemanager/impidataobject.h"
#include "filemanager/impidropsource.h"
#include "filemanager/itemidlistmgr.h"
#include "platform/base/clipboard.h"
#include "platform/base/debugoutput.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// Copies the four bytes out with memcpy, since a byte buffer promises no DWORD alignment. The
// offset is not checked, so the caller must keep offset + 4 within the buffer.
DWORD DwordAt(const BYTE* at, std::size_t offset) {
    DWORD v;
    std::memcpy(&v, at + offset, 4);
    return v;
}

// Real files in a fresh folder, one with a path longer than 260 bytes.
class DataObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes running at the same time out of each other's folder;
        // remove_all then clears what an earlier process with the same ID may have left.
        m_root = fs::temp_directory_path() / ("hrbl-dataobject-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        // Each name stays short enough for a file system that limits single names to 255 bytes.
        // Only the whole path is long: 120 + 1 + 120 + 1 + 100 = 342 characters below m_root.
        fs::create_directories(m_root / std::string(120, 'd') / std::string(120, 'e'));
        for (const fs::path& p : {m_root / "a.txt", m_root / "b b.txt",
                                  m_root / std::string(120, 'd') / std::string(120, 'e') / std::string(100, 'f')})
            std::ofstream(p) << "x";
    }
    void TearDown() override {
        for (LPITEMIDLIST list : m_lists)
            ILFree(list);
        fs::remove_all(m_root);
    }
    // The fixture keeps ownership: the list goes into m_lists and is freed in TearDown, so tests
    // must not free it. EXPECT is used because gtest's ASSERT macros need a function returning
    // void.
    LPCITEMIDLIST List(const fs::path& path) {
        LPITEMIDLIST list = nullptr;
        EXPECT_EQ(SHParseDisplayName(path.c_str(), &list, nullptr), S_OK) << path;
        m_lists.push_back(list);
        return list;
    }
    fs::path m_root;
    std::vector<LPITEMIDLIST> m_lists;
};

// Copies the whole block, as long as GlobalSize reports, so the bytes can be examined after the
// block is gone. The handle stays with the caller, who still has to free it.
std::vector<BYTE> Bytes(HGLOBAL block) {
    std::vector<BYTE> bytes(GlobalSize(block));
    std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
    GlobalUnlock(block);
    return bytes;
}

} // namespace

TEST_F(DataObjectTest, RendersItemIDListBlockAndDropFilesFromRealPaths) {
    const fs::path longPath = m_root / std::string(120, 'd') / std::string(120, 'e') / std::string(100, 'f');
    LPCITEMIDLIST lists[] = {List(m_root / "a.txt"), List(m_root / "b b.txt"), List(longPath)};
    CDataObject* object = CDataObject::Create(lists, 3);
    ASSERT_NE(object, nullptr);

    FORMATETC hrbl{CLIPFORMAT(RegisterClipboardFormat(kHrblDataFormatName)), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium;
    ASSERT_EQ(object->GetData(&hrbl, &medium), S_OK);
    EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
    // With no release interface in the medium, ReleaseStgMedium frees the global block itself, so
    // the receiver owns the block.
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    std::vector<BYTE> block = Bytes(medium.hGlobal);
    const UINT first = ILGetSize(lists[0]), second = ILGetSize(lists[1]), third = ILGetSize(lists[2]);
    // Twelve header bytes, one four-byte offset for each of the three lists, the lists themselves
    // and one closing zero byte.
    ASSERT_EQ(block.size(), 12 + 4 * 3 + first + second + third + 1);
    EXPECT_EQ(DwordAt(block.data(), 0), 0u);
    EXPECT_EQ(DwordAt(block.data(), 4), 3u);
    EXPECT_EQ(DwordAt(block.data(), 8), 24u);
    // The offset table starts at byte 12 and holds three entries, so the first list begins at 12 +
    // 4 * 3 = 24. The lists follow without gaps, each entry being the one before it plus that
    // list's size.
    EXPECT_EQ(DwordAt(block.data(), 12), 24u);
    EXPECT_EQ(DwordAt(block.data(), 16), 24u + first);
    EXPECT_EQ(DwordAt(block.data(), 20), 24u + first + second);
    EXPECT_EQ(block.back(), 0);
    EXPECT_EQ(std::memcmp(block.data() + 24 + first, lists[1], second), 0);
    std::vector<LPITEMIDLIST> back = ReadItemIDListBlock(medium.hGlobal);
    ASSERT_EQ(back.size(), 3u);
    std::string path;
    ASSERT_TRUE(SHGetPathFromIDList(back[2], path));
    EXPECT_EQ(path, longPath.string());
    // The lists read back are separate allocations owned by the test, unlike those from List(), so
    // they are freed here.
    for (LPITEMIDLIST list : back)
        ILFree(list);
    // The same medium variable receives the next rendering, so the first block must be released
    // before GetData overwrites the handle.
    ReleaseStgMedium(&medium);

    // The paths whole, however long: the block is sized from them.
    FORMATETC hdrop{CLIPFORMAT(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    ASSERT_EQ(object->GetData(&hdrop, &medium), S_OK);
    const std::vector<std::string> paths = ReadDropFilesBlock(medium.hGlobal);
    EXPECT_EQ(paths, (std::vector<std::string>{(m_root / "a.txt").string(), (m_root / "b b.txt").string(), longPath.string()}));
    // A 20-byte header, the characters of the three paths, a terminating zero for each path and
    // one more zero that ends the list.
    EXPECT_EQ(GlobalSize(medium.hGlobal), 20 + paths[0].size() + paths[1].size() + paths[2].size() + 3 + 1);
    ReleaseStgMedium(&medium);

    FORMATETC other{CLIPFORMAT(CF_TEXT), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // This object answers a format it cannot render with E_INVALIDARG, whereas CImpIDataObject
    // gives DV_E_FORMATETC. After the failure there is no medium to release.
    EXPECT_EQ(object->GetData(&other, &medium), E_INVALIDARG);
    EXPECT_EQ(object->Release(), 0u);
}

TEST_F(DataObjectTest, QueriesEnumeratorsAndTheirCursor) {
    LPCITEMIDLIST lists[] = {List(m_root / "a.txt")};
    CDataObject* object = CDataObject::Create(lists, 1);
    ASSERT_NE(object, nullptr);
    const CLIPFORMAT hrbl = CLIPFORMAT(RegisterClipboardFormat(kHrblDataFormatName));
    // The medium is a bit mask: TYMED_HGLOBAL | 4 passes because one offered bit is enough, while
    // 4 alone fails. An unknown format with a good aspect and medium is reported as DV_E_TYMED,
    // not as a format error.
    struct Case {
        CLIPFORMAT format;
        DWORD aspect;
        DWORD tymed;
        HRESULT expected;
    } cases[] = {
        {CLIPFORMAT(CF_HDROP), DVASPECT_CONTENT, TYMED_HGLOBAL, S_OK},
        {hrbl, DVASPECT_CONTENT, TYMED_HGLOBAL | 4, S_OK},
        {CLIPFORMAT(CF_HDROP), 2, TYMED_HGLOBAL, DV_E_DVASPECT},
        {CLIPFORMAT(CF_HDROP), DVASPECT_CONTENT, 4, DV_E_TYMED},
        {CLIPFORMAT(CF_TEXT), DVASPECT_CONTENT, TYMED_HGLOBAL, DV_E_TYMED},
    };
    for (const Case& c : cases) {
        FORMATETC f{c.format, nullptr, c.aspect, -1, c.tymed};
        EXPECT_EQ(object->QueryGetData(&f), c.expected) << c.format << " " << c.aspect << " " << c.tymed;
    }

    IEnumFORMATETC* formats = nullptr;
    EXPECT_EQ(object->EnumFormatEtc(DATADIR_SET, &formats), E_NOTIMPL);
    EXPECT_EQ(formats, nullptr);
    ASSERT_EQ(object->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC got[5];
    ULONG fetched = 0;
    // Asking for five when two exist still delivers both; S_FALSE only says that fewer came than
    // were asked for, so the count must be read.
    EXPECT_EQ(formats->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0].cfFormat, hrbl);
    EXPECT_EQ(got[1].cfFormat, CF_HDROP);
    // The cursor is now at the end, so even a single request gives S_FALSE. A null count pointer
    // is accepted when one element is asked for.
    EXPECT_EQ(formats->Next(1, got, nullptr), S_FALSE);
    EXPECT_EQ(formats->Reset(), S_OK);
    // Three is more than the two formats present. Neither this skip nor the refused Next after it
    // leaves the cursor moved, as the following Next still returns the first format.
    EXPECT_EQ(formats->Skip(3), S_FALSE);
    EXPECT_EQ(formats->Next(2, got, nullptr), S_FALSE); // several without a count pointer
    EXPECT_EQ(formats->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0].cfFormat, hrbl);
    IEnumFORMATETC* clone = nullptr;
    // Cloned at position 1. The original then skips to position 2 and fails on a further skip,
    // while the clone still has the second format to give.
    ASSERT_EQ(formats->Clone(&clone), S_OK);
    EXPECT_EQ(formats->Skip(1), S_OK);
    EXPECT_EQ(formats->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Next(1, got, nullptr), S_OK); // the clone kept its own position
    EXPECT_EQ(got[0].cfFormat, CF_HDROP);
    EXPECT_EQ(clone->Release(), 0u);
    // The data object gave its creation reference to the caller.
    EXPECT_EQ(formats->Release(), 0u);
    EXPECT_EQ(object->Release(), 0u);
}

TEST(ImpIDataObject, StoresFormatsAndRendersTheSourceBlock) {
    std::string trace;
    // The sink gathers every trace line in a local string. The previous sink is kept so that it
    // can be restored at the end of the test.
    auto before = SetDebugOutputSink([&](const char* text) { trace += text; });
    auto* object = new CImpIDataObject;
    IDataObject* data = nullptr;
    // A new object starts with no references, so QueryInterface takes the first one and the final
    // Release on data destroys it. From then on object is dangling too.
    ASSERT_EQ(object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data)), S_OK);
    // Too large for 32 bits and negative, so a truncated value or a lost sign would show up in the
    // text and in the value read back.
    object->SetSourceValue(-123456789012LL);
    FORMATETC list{CLIPFORMAT(CF_FTPLISTDRAG), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM empty{TYMED_HGLOBAL, nullptr, nullptr};
    // SetData takes a medium only when ownership passes with it; with the release flag FALSE it
    // fails and stores nothing.
    EXPECT_EQ(data->SetData(&list, &empty, FALSE), E_FAIL);
    EXPECT_EQ(data->SetData(&list, &empty, TRUE), S_OK);
    // Setting the same format again succeeds without adding an entry, so the count below stays at
    // 1.
    EXPECT_EQ(data->SetData(&list, &empty, TRUE), S_OK);
    EXPECT_EQ(object->GetFormatCount(), 1);

    STGMEDIUM medium;
    // The medium handed to SetData had a null handle, so the block received here is built from the
    // source value and not from stored data.
    ASSERT_EQ(data->GetData(&list, &medium), S_OK);
    EXPECT_EQ(GlobalSize(medium.hGlobal), kDragSourceBlockSize);
    std::vector<BYTE> block = Bytes(medium.hGlobal);
    // The first DWORD is the offset of the text, which follows the 20-byte header as
    // zero-terminated decimal digits.
    EXPECT_EQ(DwordAt(block.data(), 0), 20u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()) + 20), "-123456789012");
    LONG_PTR value = 0;
    EXPECT_TRUE(ReadDragSourceBlock(medium.hGlobal, value));
    EXPECT_EQ(value, -123456789012LL);
    ReleaseStgMedium(&medium);

    // Target device and index are not compared; aspect and medium are.
    FORMATETC loose{CLIPFORMAT(CF_FTPLISTDRAG), reinterpret_cast<DVTARGETDEVICE*>(&value), DVASPECT_CONTENT, 7, TYMED_HGLOBAL};
    // The device pointer is merely a non-null address and not a real device description, so
    // matching must not read through it.
    EXPECT_EQ(data->GetData(&loose, &medium), S_OK);
    ReleaseStgMedium(&medium);
    FORMATETC wrongMedium{CLIPFORMAT(CF_FTPLISTDRAG), nullptr, DVASPECT_CONTENT, -1, 4};
    EXPECT_EQ(data->GetData(&wrongMedium, &medium), DV_E_FORMATETC);
    // No file data: a drop on a file manager is refused.
    FORMATETC hdrop{CLIPFORMAT(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // The two calls refuse the same format with different codes: DV_E_TYMED from QueryGetData,
    // DV_E_FORMATETC from GetData.
    EXPECT_EQ(data->QueryGetData(&hdrop), DV_E_TYMED);
    EXPECT_EQ(data->QueryGetData(&list), S_OK);
    // S_FALSE counts as success for the SUCCEEDED macro, so a caller must compare the result with
    // S_OK.
    EXPECT_EQ(data->QueryGetData(nullptr), S_FALSE);
    EXPECT_EQ(data->GetData(&hdrop, &medium), DV_E_FORMATETC);

    // Stored but not rendered; five at most.
    for (UINT f : {CF_TEXT, CF_DIB, CF_HDROP, CF_FTPTREEDRAG}) {
        FORMATETC more{CLIPFORMAT(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        EXPECT_EQ(data->SetData(&more, &empty, TRUE), S_OK) << f;
    }
    // CF_HDROP is in the table by now, yet GetData still refuses it: storing a format does not
    // make it renderable.
    EXPECT_EQ(data->GetData(&hdrop, &medium), DV_E_FORMATETC);
    FORMATETC sixth{CLIPFORMAT(0xC123), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // One format from the start and four from the loop fill the five places, so a sixth distinct
    // one gets E_OUTOFMEMORY.
    EXPECT_EQ(data->SetData(&sixth, &empty, TRUE), E_OUTOFMEMORY);

    IEnumFORMATETC* formats = nullptr;
    // A null result pointer and the SET direction both give OLE_S_USEREG, which is a success code;
    // a caller testing only for failure would go on without an enumerator.
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), OLE_S_USEREG);
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &formats), OLE_S_USEREG);
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
    FORMATETC got[6];
    ULONG fetched = 0;
    EXPECT_EQ(formats->Next(6, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 5u);
    EXPECT_EQ(formats->Release(), 0u);
    EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->Release(), 0u);

    EXPECT_NE(trace.find("CImpIDataObject::GetData()\n"), std::string::npos);
    EXPECT_NE(trace.find("CEnumFormatEtc::Next()\n"), std::string::npos);
    // Searched after the last Release, so that a message written during destruction would be in
    // the trace as well.
    EXPECT_EQ(trace.find("Deleting the object too early"), std::string::npos);
    // The lambda refers to the local trace string, so it must be replaced before that string goes
    // out of scope.
    SetDebugOutputSink(before);
}

TEST(ImpIDropSource, EndsOnEscapeOrReleasedButtons) {
    auto* source = new CImpIDropSource;
    IDropSource* drop = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IDropSource, reinterpret_cast<void**>(&drop)), S_OK);
    // Escape cancels even while key bit 1 is still set. Bit 1 or bit 2 keeps the drag going; bit 8
    // alone ends it with a drop, just as no bits at all do.
    struct Case {
        BOOL escape;
        DWORD keys;
        HRESULT expected;
    } cases[] = {
        {TRUE, 0x0001, DRAGDROP_S_CANCEL}, {FALSE, 0x0001, S_OK},         {FALSE, 0x0002, S_OK},
        {FALSE, 0x0008, DRAGDROP_S_DROP},  {FALSE, 0, DRAGDROP_S_DROP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(drop->QueryContinueDrag(c.escape, c.keys), c.expected) << c.escape << " " << c.keys;
    EXPECT_EQ(drop->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
    EXPECT_EQ(drop->Release(), 0u);
}

TEST(DragSourceBlock, ReadsExactlyOneWholeNumber) {
    // The block must hold one name that is a number from start to end: no name, two names,
    // trailing letters and 300 digits, far beyond the range of LONG_PTR, are all refused.
    struct Case {
        std::vector<std::string> names;
        bool good;
        LONG_PTR value;
    } cases[] = {
        {{"42"}, true, 42},   {{"-7"}, true, -7},   {{}, false, 0}, {{"1", "2"}, false, 0},
        {{"12x"}, false, 0},  {{"x"}, false, 0},   {{std::string(300, '1')}, false, 0},
    };
    for (const Case& c : cases) {
        // The block without names is laid out by hand: 20 header bytes and two zero bytes for an
        // empty list. GHND zeroes the memory, so setting the first byte to 20 completes the
        // little-endian offset of the names.
        HGLOBAL block = c.names.empty() ? GlobalAlloc(GHND, 22) : MakeDropFilesBlock(c.names);
        if (c.names.empty())
            static_cast<BYTE*>(GlobalLock(block))[0] = 20, GlobalUnlock(block);
        LONG_PTR value = 0;
        EXPECT_EQ(ReadDragSourceBlock(block, value), c.good) << (c.names.empty() ? "" : c.names[0]);
        // The value is compared only after success; the test promises nothing about it when
        // reading fails.
        if (c.good) {
            EXPECT_EQ(value, c.value);
        }
        GlobalFree(block);
    }
}

TEST(ItemIDListMgr, SizesJoinsAndCutsLists) {
    CItemIDListMgr mgr;
    ASSERT_TRUE(mgr.IsValid());
    // Items of 4 and 5 bytes (the count and 2 or 3 bytes), then the end.
    const BYTE two[] = {4, 0, 'a', 'b', 5, 0, 'c', 'd', 'e', 0, 0};
    const BYTE one[] = {3, 0, 'z', 0, 0};
    const BYTE none[] = {0, 0};
    auto L = [](const BYTE* b) { return reinterpret_cast<LPCITEMIDLIST>(b); };
    // 4 + 5 bytes of items and the two-byte zero count that ends the list.
    EXPECT_EQ(mgr.GetSize(L(two)), 11u);
    EXPECT_EQ(mgr.GetSize(L(none)), 2u);
    EXPECT_EQ(mgr.GetSize(nullptr), 0u);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(mgr.GetLastItem(L(two))), two + 4);
    // A list holding only its end marker has no last item, so the result is null and not a pointer
    // to the marker.
    EXPECT_EQ(mgr.GetLastItem(L(none)), nullptr);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(mgr.GetNextItem(L(two))), two + 4);
    EXPECT_EQ(mgr.GetNextItem(nullptr), nullptr);

    LPITEMIDLIST joined = mgr.Concatenate(L(two), L(one));
    // The end marker of the first list is dropped and that of the second closes the result: 9 + 3
    // + 2 = 14 bytes.
    const BYTE expected[] = {4, 0, 'a', 'b', 5, 0, 'c', 'd', 'e', 3, 0, 'z', 0, 0};
    ASSERT_EQ(mgr.GetSize(joined), sizeof expected);
    EXPECT_EQ(std::memcmp(joined, expected, sizeof expected), 0);
    // The parent is a separate allocation without the last item, 14 - 3 = 11 bytes, and is freed
    // apart from the joined list.
    LPITEMIDLIST parent = mgr.GetParent(joined);
    ASSERT_EQ(mgr.GetSize(parent), 11u);
    EXPECT_EQ(std::memcmp(parent, two, 11), 0);
    // Cutting the only item gives null, not an empty list, so callers must check for it.
    EXPECT_EQ(mgr.GetParent(L(one)), nullptr);
    // A null side counts as empty, which makes this a plain copy; with both sides null there is no
    // list at all.
    LPITEMIDLIST copy = mgr.Concatenate(nullptr, L(one));
    EXPECT_EQ(std::memcmp(copy, one, sizeof one), 0);
    EXPECT_EQ(mgr.Concatenate(nullptr, nullptr), nullptr);
    LPITEMIDLIST* array = mgr.AllocPointerArray(3);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array[0], nullptr);
    EXPECT_EQ(array[2], nullptr);
    for (void* block : {static_cast<void*>(joined), static_cast<void*>(parent), static_cast<void*>(copy),
                        static_cast<void*>(array)})
        mgr.Free(block);
}

TEST(ItemIDListBlock, MalformedBlocksGiveNothing) {
    const BYTE list[] = {3, 0, 'z', 0, 0};
    LPCITEMIDLIST lists[] = {reinterpret_cast<LPCITEMIDLIST>(list)};
    HGLOBAL good = BuildItemIDListBlock(lists, 1, 0);
    std::vector<BYTE> bytes = Bytes(good);
    GlobalFree(good);
    // Each case damages one field of a good 22-byte block: 12 header bytes, one offset at 12, the
    // five-byte list at 16 and a closing zero. A count of 1000, an offset of 500 and an item of
    // 200 bytes each reach past its end.
    struct Case {
        const char* what;
        std::size_t offset;
        DWORD value;
    } cases[] = {{"count past the end", 4, 1000}, {"offset past the end", 12, 500}, {"item running out", 16, 200}};
    for (const Case& c : cases) {
        std::vector<BYTE> bad = bytes;
        // An item's count is only two bytes wide. Writing four here would also overwrite the
        // item's data, so just the low byte is changed.
        if (c.offset == 16)
            bad[16] = BYTE(c.value);
        else
            std::memcpy(bad.data() + c.offset, &c.value, 4);
        HGLOBAL block = GlobalAlloc(GHND, bad.size());
        std::memcpy(GlobalLock(block), bad.data(), bad.size());
        GlobalUnlock(block);
        EXPECT_TRUE(ReadItemIDListBlock(block).empty()) << c.what;
        GlobalFree(block);
    }
}
