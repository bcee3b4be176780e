/*
 * Browses a program's resources in two panes that talk through a shared document. The tree lists
 * four resource types and reads a type's entries when it is expanded; selecting an entry sends a
 * ResourceSelection through the document to the view, which looks the resource up again and draws
 * it or opens it as a dialog. An update without a hint means the file was opened or closed, and
 * the tree rebuilds itself. Both panes register with the document on construction and leave it on
 * destruction, so the document must outlive them.
 */
#include "viewers/resviewer.h"

#include <cstring>

#include <QDialog>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QSplitter>
#include <QWidget>

#include "platform/base/modal.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon.h"
#include "platform/ui/windowdc.h"

using namespace win;

namespace viewers {
namespace {

struct TypeRow {
    const char* text;
    std::uint16_t type;
};
const TypeRow kTypes[] = {{"RT_ICON", RT_ICON}, {"RT_BITMAP", RT_BITMAP}, {"RT_CURSOR", RT_CURSOR},
                          {"RT_DIALOG", RT_DIALOG}};

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// The tree's pictures: a closed and an open folder at 3 and 4.
std::vector<QIcon> TreeImages() {
    std::vector<QIcon> images;
    for (int i = 0; i < 5; ++i) {
        QPixmap pixmap(16, 15);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setPen(QColor(120, 90, 20));
        p.setBrush(i == 4 ? QColor(255, 230, 140) : QColor(230, 190, 80));
        p.drawRect(1, 4, 13, 9);
        p.drawRect(1, 2, 5, 2);
        images.emplace_back(pixmap);
    }
    return images;
}

// A resource of the document by type and id, or name.
std::unique_ptr<ResourceEntry> Find(const CResviewerDoc* doc, std::uint32_t type, std::uint32_t id,
                                    const std::string& name) {
    if (!doc || !doc->File() || !doc->File()->HasResources())
        return nullptr;
    std::unique_ptr<ResourceDirectory> dir = doc->File()->Root().SubdirectoryById(static_cast<std::uint16_t>(type));
    if (!dir)
        return nullptr;
    // An id of 0 means a lookup by name. The directory ends with this call although the entry
    // still points to it, so callers may use Data and Size, which refer to the mapped file, but
    // not Name.
    return id ? dir->FindById(static_cast<std::uint16_t>(id)) : dir->FindByName(name);
}

} // namespace

CResviewerDoc::CResviewerDoc() = default;
CResviewerDoc::~CResviewerDoc() = default;

bool CResviewerDoc::OnOpenDocument(const std::string& path) {
    m_strPath = path;
    m_pFile = std::make_unique<ResourceFile>();
    m_pFile->Open(path);
    return true;
}

void CResviewerDoc::DeleteContents() {
    if (m_pFile)
        m_pFile->Close();
    // The file is dropped before the update, since both panes take a null File() as the sign to
    // empty themselves.
    m_pFile.reset();
    UpdateAllViews(nullptr, nullptr);
}

void CResviewerDoc::RemoveView(const void* view) {
    if (view == m_pTree)
        m_pTree = nullptr;
    if (view == m_pView)
        m_pView = nullptr;
}

// A hint is stored before the panes hear of it; without one the last selection stays. The sender
// is skipped, so a click in the tree does not come back to it.
void CResviewerDoc::UpdateAllViews(const void* sender, const ResourceSelection* hint) {
    if (hint)
        m_selection = *hint;
    if (m_pTree && sender != m_pTree)
        m_pTree->OnUpdate(hint);
    if (m_pView && sender != m_pView)
        m_pView->OnUpdate(sender, hint);
}

CResourceTree::CResourceTree(CResviewerDoc* document) : m_pDocument(document) {
    document->AddView(this);
}

CResourceTree::~CResourceTree() {
    if (m_pDocument)
        m_pDocument->RemoveView(this);
    DestroyWindow();
}

BOOL CResourceTree::Create(CWnd* parent, UINT id) {
    if (!CTreeCtrl::Create(TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, parent, id))
        return FALSE;
    SetImageList(TreeImages());
    return TRUE;
}

// An empty child makes a type row show its expand button before its resources are read;
// OnItemExpanding swaps it for the real rows.
void CResourceTree::AddPlaceholder(HTREEITEM item) {
    InsertItem("", 3, 3, item);
}

void CResourceTree::OnUpdate(const ResourceSelection* hint) {
    if (hint)
        return; // the tree made the selection itself
    // Deleting and inserting rows can move the selection; the flag keeps OnSelChanged from taking
    // that as a click.
    m_bUpdating = true;
    DeleteAllItems();
    const ResourceFile* file = m_pDocument->File();
    if (file) {
        HTREEITEM root = InsertItem(m_pDocument->GetPathName(), 3, 4);
        for (const TypeRow& t : kTypes) {
            if (!file->Root().SubdirectoryById(t.type))
                continue;
            HTREEITEM type = InsertItem(t.text, 3, 4, root);
            SetItemData(type, static_cast<LPARAM>(t.type) << 16);
            AddPlaceholder(type);
        }
        Expand(root, TVE_EXPAND);
    }
    m_bUpdating = false;
}

HTREEITEM CResourceTree::TypeItem(const std::string& text) const {
    HTREEITEM root = GetRootItem();
    for (HTREEITEM item = root ? GetChildItem(root) : nullptr; item; item = GetNextSiblingItem(item))
        if (GetItemText(item) == text)
            return item;
    return nullptr;
}

// Reads a type's resources at each expansion and drops them at collapse, putting the placeholder
// back so that the button stays. The root row has no parent and is left alone. Returning FALSE
// lets the tree carry on.
BOOL CResourceTree::OnItemExpanding(HTREEITEM item, UINT action) {
    HTREEITEM parent = GetParentItem(item);
    if (!parent)
        return FALSE;
    while (HTREEITEM child = GetChildItem(item))
        DeleteItem(child);
    if (action & TVE_EXPAND) {
        const std::uint32_t type = static_cast<std::uint32_t>(GetItemData(item)) >> 16;
        const ResourceFile* file = m_pDocument->File();
        std::unique_ptr<ResourceDirectory> dir =
            file ? file->Root().SubdirectoryById(static_cast<std::uint16_t>(type)) : nullptr;
        std::unique_ptr<ResourceEntry> entry;
        while (dir && (entry = dir->NextEntry(entry.get()))) {
            const std::string text = entry->IsNamed() ? entry->Name() : std::to_string(entry->Id());
            HTREEITEM row = InsertItem(text, 3, 3, item);
            SetItemData(row, static_cast<LPARAM>(type * 65536 + (entry->IsNamed() ? 1 : 0)));
        }
    } else {
        AddPlaceholder(item);
    }
    return FALSE;
}

// Works on rows whose parent's text begins with "RT_". The item data holds the type in the high
// word and 1 for a named resource in the low one: 196609 gives type 3 and the row's text as the
// name, while 196608 with the text "12" gives type 3 and id 12.
void CResourceTree::ClickItem(HTREEITEM item) {
    HTREEITEM parent = item ? GetParentItem(item) : nullptr;
    if (!parent || GetItemText(parent).rfind("RT_", 0) != 0)
        return;
    const auto data = static_cast<std::uint32_t>(GetItemData(item));
    ResourceSelection selection;
    selection.type = data / 65536;
    if (data & 0xFFFF) {
        selection.name = GetItemText(item).substr(0, 255);
    } else {
        selection.id = static_cast<std::uint32_t>(std::strtoul(GetItemText(item).c_str(), nullptr, 10));
    }
    m_pDocument->UpdateAllViews(this, &selection);
}

// Changes during a rebuild are ignored, and so are those reported as TVC_UNKNOWN, which come from
// neither mouse nor keyboard. Arrow keys therefore choose a resource just as a click does.
void CResourceTree::OnSelChanged(HTREEITEM, HTREEITEM newItem, UINT action) {
    // A click on a row selects it; the selection is the click here.
    if (!m_bUpdating && action != TVC_UNKNOWN)
        ClickItem(newItem);
}

CResviewerView::CResviewerView(CResviewerDoc* document) : m_pDocument(document) {
    document->AddView(this);
}

CResviewerView::~CResviewerView() {
    CloseDialog();
    if (m_pDocument)
        m_pDocument->RemoveView(this);
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
}

BOOL CResviewerView::Create(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setMinimumSize(200, 150);
    if (!Attach(widget)) {
        delete widget;
        return FALSE;
    }
    Redraw();
    return TRUE;
}

void CResviewerView::CloseDialog() {
    if (m_pDialog) {
        m_pDialog->EndDialog(0);
        m_pDialog->DestroyWindow();
        m_pDialog.reset();
    }
}

// A selection closes the open dialog before the next resource is shown, so at most one is open.
// Choosing a dialog leaves the pane's picture alone, since ShowDialog draws nothing there. Without
// a hint the pane goes blank if the document has no file, and otherwise stays as it is.
void CResviewerView::OnUpdate(const void*, const ResourceSelection* hint) {
    if (hint) {
        m_nType = hint->type;
        m_nId = hint->id;
        m_strName = hint->name.substr(0, 255);
        CloseDialog();
        if (m_nType == RT_DIALOG)
            ShowDialog();
        else
            Redraw();
        return;
    }
    if (!m_pDocument->File()) {
        m_nType = m_nId = 0;
        Redraw();
    }
}

void CResviewerView::Redraw() {
    if (!m_hWnd)
        return;
    HDC dc = GetDC(m_hWnd);
    if (!dc)
        return;
    OnDraw(dc);
    ReleaseDC(m_hWnd, dc);
}

void CResviewerView::OnDraw(HDC dc) {
    RECT client{0, 0, 0, 0};
    win::GetClientRect(m_hWnd, &client);
    PatBlt(dc, 0, 0, client.right, client.bottom, WHITENESS);
    std::unique_ptr<ResourceEntry> entry = Find(m_pDocument, m_nType, m_nId, m_strName);
    if (!entry || !entry->Data())
        return;
    const std::uint8_t* data = entry->Data();
    const std::uint32_t size = entry->Size();
    if (m_nType == RT_BITMAP) {
        gdi::DibInfo info;
        if (!gdi::ParseDibHeader(data, size, &info))
            return;
        // A bitmap resource has no file header: info header, colour table and pixels follow one
        // another. A 40-byte header and 256 colours of 4 bytes put the pixels at 1064. Testing
        // bits > size first keeps size - bits from wrapping.
        const std::size_t bits = info.headerSize + info.tableBytes;
        if (bits > size || info.stride * static_cast<std::size_t>(info.height) > size - bits)
            return;
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data);
        HBITMAP bitmap = CreateDIBitmap(dc, header, CBM_INIT, data + bits, reinterpret_cast<const BITMAPINFO*>(data),
                                        DIB_RGB_COLORS);
        if (!bitmap)
            return;
        POINT corner[2] = {{0, 0}, {info.width, info.height}};
        DPtoLP(dc, corner, 2);
        HDC memory = CreateCompatibleDC(dc);
        SetMapMode(memory, GetMapMode(dc));
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(dc, 0, 0, info.width, info.height, memory, corner[0].x, corner[0].y, SRCCOPY);
        // A bitmap cannot be deleted while selected into a DC, so the old one goes back first.
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(bitmap);
    } else if (m_nType == RT_ICON || m_nType == RT_CURSOR) {
        // A cursor's data starts with a 4-byte hotspot ahead of the header.
        const std::size_t headerAt = m_nType == RT_CURSOR ? 4 : 0;
        if (size < headerAt + 12)
            return;
        const int width = static_cast<int>(Le32(data + headerAt + 4));
        // The stored height covers the colour image and its mask together, so 64 means an icon of
        // 32 rows.
        const int height = static_cast<int>(Le32(data + headerAt + 8)) / 2;
        HICON icon = CreateIconFromResourceEx(data, size, m_nType == RT_ICON, 0x30000, width, height, 0);
        if (!icon)
            return;
        if (m_nType == RT_ICON)
            DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
        else
            DrawIcon(dc, 0, 0, icon);
        DestroyIcon(icon);
    }
}

void CResviewerView::ShowDialog() {
    std::unique_ptr<ResourceEntry> entry = Find(m_pDocument, m_nType, m_nId, m_strName);
    if (!entry || !entry->Data())
        return;
    // A copy: the mapped view is read-only, and the template gets WS_VISIBLE.
    std::vector<std::uint8_t> copy(entry->Data(), entry->Data() + entry->Size());
    // An extended template has 0xFFFF as its second word and its style at byte 12; a plain one has
    // the style at 0. Stored low byte first, WS_VISIBLE (0x10000000) is bit 0x10 of the style's
    // fourth byte, so byte 15 or byte 3 is changed.
    const bool extended = copy.size() >= 4 && copy[2] == 0xFF && copy[3] == 0xFF;
    const std::size_t styleAt = extended ? 12 : 0;
    if (copy.size() >= styleAt + 4)
        copy[styleAt + 3] |= 0x10; // WS_VISIBLE, the style's high byte
    auto dialog = std::make_unique<CTemplateDialog>();
    if (!dialog->CreateIndirect(copy.data(), copy.size(), nullptr)) {
        MessageBox(m_hWnd, "Dialog Cannot be Displayed", "", MB_OK);
        return;
    }
    m_pDialog = std::move(dialog);
}

std::unique_ptr<ResourceViewerPanes> CreateResourceViewerPanes(QWidget* parent, const std::string& path) {
    auto panes = std::make_unique<ResourceViewerPanes>();
    auto* splitter = new QSplitter(parent);
    panes->splitter = splitter;
    panes->document = std::make_unique<CResviewerDoc>();
    panes->tree = std::make_unique<CResourceTree>(panes->document.get());
    panes->view = std::make_unique<CResviewerView>(panes->document.get());
    CWnd holder;
    holder.Attach(splitter);
    if (!panes->tree->Create(&holder, 1) || !panes->view->Create(splitter))
        return nullptr;
    splitter->addWidget(panes->tree->GetWidget());
    splitter->addWidget(panes->view->GetWidget());
    splitter->setStretchFactor(1, 1);
    // Opening does not notify the panes, so the update that fills the tree follows it, once both
    // panes exist.
    panes->document->OnOpenDocument(path);
    panes->document->UpdateAllViews(nullptr, nullptr);
    return panes;
}

namespace {

// What a resource frame holds: the document and both panes, freed with the
// frame's widget.
class FramePanes : public QObject {
public:
    // The class has no meta-object of its own, so PanesOf finds it by this object name, which has
    // to be unique among the owner's direct children.
    explicit FramePanes(QWidget* owner) : QObject(owner) { setObjectName("hrblResourcePanes"); }
    ~FramePanes() override {
        // Both panes deregister from the document in their destructors, so they go before it.
        view.reset();
        tree.reset();
    }
    std::unique_ptr<CResviewerDoc> document;
    std::unique_ptr<CResourceTree> tree;
    std::unique_ptr<CResviewerView> view;
};

QWidget* OwnerOf(CMDIChildWnd* frame) {
    if (!frame)
        return nullptr;
    return frame->Inner() ? static_cast<QWidget*>(frame->Inner()) : frame->GetWidget();
}

FramePanes* PanesOf(CMDIChildWnd* frame, bool make) {
    QWidget* owner = OwnerOf(frame);
    if (!owner)
        return nullptr;
    // The first pane asked for makes the holder and the second finds it, which is how the two
    // share one document.
    auto* panes = owner->findChild<FramePanes*>("hrblResourcePanes", Qt::FindDirectChildrenOnly);
    if (!panes && make) {
        panes = new FramePanes(owner);
        panes->document = std::make_unique<CResviewerDoc>();
        CDocument* document = frame->GetActiveDocument();
        panes->document->OnOpenDocument(document ? document->GetPathName() : std::string());
    }
    return panes;
}

} // namespace

HWND CreateResourceTreePane(CMDIChildWnd* frame) {
    FramePanes* panes = PanesOf(frame, true);
    // A second tree would take the first one's place in the document on construction, so this
    // check comes before.
    if (!panes || panes->tree)
        return nullptr;
    auto tree = std::make_unique<CResourceTree>(panes->document.get());
    if (!tree->Create(frame, 1))
        return nullptr;
    panes->tree = std::move(tree);
    // The document was opened in PanesOf, before this tree existed, so the tree is filled by a
    // direct call.
    panes->tree->OnUpdate(nullptr);
    return panes->tree->GetSafeHwnd();
}

HWND CreateResourceViewPane(CMDIChildWnd* frame) {
    FramePanes* panes = PanesOf(frame, true);
    if (!panes || panes->view)
        return nullptr;
    auto view = std::make_unique<CResviewerView>(panes->document.get());
    if (!view->Create(OwnerOf(frame)))
        return nullptr;
    // No update is needed here: Create has already whitened the pane, which now waits for a
    // selection from the tree.
    panes->view = std::move(view);
    return panes->view->GetSafeHwnd();
}

} // namespace viewers
