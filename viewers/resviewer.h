// The resource viewer of 32-bit programs: a tree of the icons, bitmaps,
// cursors and dialogs of the file (CResourceTree) beside a view that draws
// the chosen one, or shows a dialog modelessly from its template
// (CResviewerView), over one document holding the mapped file
// (CResviewerDoc). The tree names the types "RT_ICON", "RT_BITMAP",
// "RT_CURSOR" and "RT_DIALOG"; a type's children are its resources, named
// ones first, each by its name or decimal id; only a resource's first
// language is shown.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dlgtemplate.h"
#include "platform/ui/docview.h"
#include "platform/ui/treectrl.h"
#include "viewers/resourcefile.h"

class QWidget;

namespace viewers {

struct ResourceSelection {
    std::uint32_t type = 0;
    std::uint32_t id = 0; // 0 for a named resource
    std::string name;
};

class CResviewerView;
class CResourceTree;

class CResviewerDoc {
public:
    CResviewerDoc();
    ~CResviewerDoc();
    // Never fails: an unreadable file shows a tree with its root alone.
    bool OnOpenDocument(const std::string& path);
    // Closes the file and updates the views with no hint.
    void DeleteContents();
    const ResourceFile* File() const { return m_pFile.get(); }
    const std::string& GetPathName() const { return m_strPath; }
    const ResourceSelection& Selection() const { return m_selection; }

    void AddView(CResourceTree* tree) { m_pTree = tree; }
    void AddView(CResviewerView* view) { m_pView = view; }
    void RemoveView(const void* view);
    // The tree as sender with a selection, or none with no hint.
    void UpdateAllViews(const void* sender, const ResourceSelection* hint);

private:
    friend class CResourceTree;
    std::unique_ptr<ResourceFile> m_pFile;
    std::string m_strPath;
    ResourceSelection m_selection;
    CResourceTree* m_pTree = nullptr;
    CResviewerView* m_pView = nullptr;
};

class CResourceTree : public win::CTreeCtrl {
public:
    explicit CResourceTree(CResviewerDoc* document);
    ~CResourceTree() override;
    win::BOOL Create(win::CWnd* parent, win::UINT id);
    void OnUpdate(const ResourceSelection* hint);
    // The type item of "RT_ICON" ... "RT_DIALOG", or null.
    win::HTREEITEM TypeItem(const std::string& text) const;
    // What a click on the item does: a resource item selects its resource.
    void ClickItem(win::HTREEITEM item);

protected:
    win::BOOL OnItemExpanding(win::HTREEITEM item, win::UINT action) override;
    void OnSelChanged(win::HTREEITEM oldItem, win::HTREEITEM newItem, win::UINT action) override;

private:
    void AddPlaceholder(win::HTREEITEM item);
    CResviewerDoc* m_pDocument;
    bool m_bUpdating = false;
};

class CResviewerView : public win::CWnd {
public:
    explicit CResviewerView(CResviewerDoc* document);
    ~CResviewerView() override;
    win::BOOL Create(QWidget* parent);
    void OnUpdate(const void* sender, const ResourceSelection* hint);
    // Draws the shown resource at (0, 0) over white.
    void OnDraw(win::HDC dc);
    // The dialog open now, or null.
    win::CTemplateDialog* OpenDialog() const { return m_pDialog.get(); }

private:
    void ShowDialog();
    void Redraw();
    void CloseDialog();
    CResviewerDoc* m_pDocument;
    std::uint32_t m_nType = 0;
    std::uint32_t m_nId = 0;
    std::string m_strName;
    std::unique_ptr<win::CTemplateDialog> m_pDialog;
};

// The two panes over one document, in a splitter widget of `parent`'s
// (the tree on the left); the document is opened on `path`.
struct ResourceViewerPanes {
    std::unique_ptr<CResviewerDoc> document;
    std::unique_ptr<CResourceTree> tree;
    std::unique_ptr<CResviewerView> view;
    QWidget* splitter = nullptr;
};
std::unique_ptr<ResourceViewerPanes> CreateResourceViewerPanes(QWidget* parent, const std::string& path);

// The resource frame's panes, asked for one after the other (the tree, then
// the view) over one document opened on the path of the frame's document.
// They belong to the frame's widget and go with it. Null when not made.
win::HWND CreateResourceTreePane(win::CMDIChildWnd* frame);
win::HWND CreateResourceViewPane(win::CMDIChildWnd* frame);

} // namespace viewers
