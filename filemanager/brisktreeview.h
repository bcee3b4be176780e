// The local browser bar (CBriskTreeView): the content of the main window's
// "Folders" docking bar. From top to bottom: a caption strip (" Local
// Browser - " and the folder), a rebar with a small toolbar (up one level,
// mark, thumbnails), the address box with the recently shown folders (each
// with its icon) and the thumbnail-size slider (0 to 15), and a splitter
// with the folder tree on the left and the local file list on the right.
// The tree's selection fills the list, the caption and the address box;
// the list's view-mode changes switch the list's image lists and the
// slider; the address box selects folders in the tree.
//
// Ownership: the bar owns the tree and the list; the docking bar of the
// main window holds the bar's widget. Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>

#include <QMetaObject>
#include <QPointer>

#include "core/smallcontrols.h"
#include "core/toolbars.h"
#include "platform/ui/treectrl.h"
#include "platform/ui/wnd.h"

class CFileListView;
class CFolderTreeView;
class QFrame;
class QLabel;
#include <QSlider>

inline constexpr win::UINT kCmdToggleThumbnails = 10839;
inline constexpr win::UINT kCmdToggleMarks = 10840;
inline constexpr win::UINT kCmdLocalAddressGo = 10785;
inline constexpr win::UINT kLocalAddressBoxId = 41094;
inline constexpr win::UINT kThumbnailSliderId = 10842;

class CBriskTreeView : public win::CWnd {
public:
    CBriskTreeView();
    ~CBriskTreeView() override;

    // Builds the bar, its tree and its list (WM_CREATE's work).
    win::BOOL CreateBar();
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    CFolderTreeView* Tree() const { return m_pTree.get(); }
    CFileListView* List() const { return m_pList.get(); }
    CHistoryComboEx& AddressBox() { return m_wndAddress; }
    QSlider* Slider() const { return m_pSlider; }
    std::string GetCaptionText() const { return m_strCaption; }
    const std::string& GetFolderText() const { return m_strFolderText; }
    bool IsShown() const;

    // The tree's selection: the list, the address box and the caption follow.
    void OnFolderSelected(win::HTREEITEM item);
    // Empties the list (the shown folder's item went away).
    void ClearList();
    // "text|textPath" (or textPath alone) at the top of the address history.
    void SetAddress(const std::string& text, const std::string& textPath);
    void LoadFolderHistory();
    void RefreshHistoryIcons();
    void SaveFolderHistory();
    // Command 10785: the address box's text shown in the tree.
    void OnGo();
    // A history entry chosen: the folder saved in it.
    void OnHistoryChosen(int index);
    // The item's shell context menu (the tree's).
    void ShowTreeMenu(win::HTREEITEM item, win::POINT screenPoint);
    void ShowFolderProperties(win::HTREEITEM item);

    // Thumbnail geometry from the slider position.
    int SliderPosition() const { return m_nSliderPosition; }
    void SetSliderPosition(int position);
    int ThumbnailWidth() const { return m_nSliderPosition * 8 + 40; }
    int ThumbnailHeight() const { return m_nSliderPosition * 8 + 40; }
    int ThumbnailSpacingX() const { return m_nSliderPosition / 2 + 32; }
    int ThumbnailSpacingY() const { return m_nSliderPosition / 2 + 48; }

    win::LRESULT OnViewModeMessage(win::WPARAM mode, win::LPARAM);

private:
    win::LRESULT OnCommandMessage(win::WPARAM id, win::LPARAM);
    win::LRESULT OnSelectItemMessage(win::WPARAM, win::LPARAM path);
    void SetCaption(const std::string& text);
    void UpdateStates();
    void EnableSlider(bool enable);
    void SavePaneWidths();
    QIcon HistoryIcon(const std::string& text, const std::string& data);

    std::unique_ptr<CFolderTreeView> m_pTree;
    std::unique_ptr<CFileListView> m_pList;
    QPointer<QFrame> m_pCaption;
    QPointer<QLabel> m_pCaptionIcon;
    QPointer<QLabel> m_pCaptionText;
    QPointer<QSlider> m_pSlider;
    QPointer<QObject> m_pIdleTimer;
    QMetaObject::Connection m_focusWatch;
    std::string m_strCaption;
    std::string m_strFolderText;
    win::HTREEITEM m_hCurrentItem = nullptr;
    int m_bDesktopShown = 0;
    int m_bFocus = 0;
    int m_nSliderPosition = 6;
    int m_bThumbnails = 0;
    bool m_bHistoryLoaded = false;
    CHistoryComboEx m_wndAddress;
    CFlatSplitterWnd m_wndSplitter;
    CMyToolBar m_wndToolBar;
    CChevBar m_wndReBar;
};

// The bar; null until the file manager made it.
CBriskTreeView* TheLocalBrowserBar();
