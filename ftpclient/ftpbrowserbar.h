// The FTP browser bar (CBriskFTPTreeView): the content of the main window's
// "FTP Folders" docking bar. From top to bottom: a caption strip, a rebar
// with the address box and a small toolbar, and a splitter with the
// accounts tree on the left and the remote file list on the right. It is
// the one road by which a listing reaches the list (ShowListing), it turns
// the address box's text into navigation in the tree, shows the tree's
// context menus, and keeps the pane widths, the address history and the
// rebar layout in the profile.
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
#include "platform/ui/wnd.h"

class QLabel;
class QFrame;
struct FileEntry;
struct ListingRecord;
class RERUTreeView;
class RERUView;

// Commands and controls of the bar.
inline constexpr win::UINT kCmdAddressGo = 10785;
inline constexpr win::UINT kAddressBoxId = 41094;
inline constexpr win::UINT kFtpSplitterId = 10828;
inline constexpr win::UINT kFtpRebarId = 10844;
// The address box's code for a choice made in its drop-down.
inline constexpr int kAddressSelected = 9;

class CBriskFTPTreeView : public win::CWnd {
public:
    CBriskFTPTreeView();
    ~CBriskFTPTreeView() override;

    // Builds the bar, its tree and its list (WM_CREATE's work).
    win::BOOL CreateBar();
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    RERUTreeView* Tree() const { return m_pTree.get(); }
    RERUView* List() const { return m_pList.get(); }
    CHistoryComboEx& AddressBox() { return m_wndAddress; }
    // The list's side for the core (kept here, away from the queue's
    // tree-list names).
    win::HWND ListWindow() const;
    void ListSelectAll();
    void ListClearAllMarks();
    int ListSelectedCount() const;
    win::BOOL OnListCommand(win::UINT id);
    win::BOOL OnUpdateListCommand(win::UINT id, win::BOOL& enabled);

    // Hands a listing to the list; record is taken. Returns 1.
    int ShowListing(win::HTREEITEM folder, FileEntry* list, ListingRecord* record);
    void ResetTitle();
    // "text|data" or text alone, added at the top of the address history.
    void AddRecentAddress(const std::string& text);
    void RemoveRecentAddress(const std::string& text);
    void LoadRecentAddresses();
    void SaveRecentAddresses();
    void ApplyAccountsPaneOption();
    std::string GetCaptionText() const;
    // Navigates to the address box's text (command 10785).
    void OnGo();
    // An FTP address typed into the box: the account it names (made when
    // none matches) is connected or listed there.
    bool OpenTypedAddress(const std::string& text);
    // WM_CLOSE: the rebar's layout is saved and the bar only hidden.
    void SaveRebarState();

private:
    win::LRESULT OnCommandMessage(win::WPARAM id, win::LPARAM);
    win::LRESULT OnContextMenuMessage(win::WPARAM, win::LPARAM point);
    void ShowTreeMenu(int x, int y);
    void SavePaneWidths();
    void UpdateStates();
    void SetCaption(const std::string& text, bool active);

    std::unique_ptr<RERUTreeView> m_pTree;
    std::unique_ptr<RERUView> m_pList;
    int m_bFocus = 0;
    std::string m_strFolderName;
    // The widgets go with the docking bar that holds them, maybe first.
    QPointer<QFrame> m_pCaption;
    QPointer<QLabel> m_pCaptionIcon;
    QPointer<QLabel> m_pCaptionText;
    QPointer<QObject> m_pIdleTimer;
    QMetaObject::Connection m_focusWatch;
    std::string m_strCaption;
    CHistoryComboEx m_wndAddress;
    CFlatSplitterWnd m_wndSplitter;
    int m_bTreeHidden = 0;
    CMyToolBar m_wndToolBar;
    CChevBar m_wndReBar;
    bool m_bHistoryLoaded = false;
};

// The bar; null until the FTP client made it.
CBriskFTPTreeView* TheFtpBrowserBar();
