// CBriskZIPListView: the archive document's view, a list of the archive's
// members in sixteen columns, sortable by any of them. It takes over the
// member block ListArchive left in g_archiveState and keeps, with it, the
// format code and path of its own listing, so its extractions never read
// another view's archive. Members open in the program's viewers (through
// the application's open-by-type), with their associated program, or go
// out through the extract dialog; the list prints with the file lists'
// page layout.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "archives/archiveextract.h"
#include "archives/archivecolumns.h"
#include "filemanager/baselistview.h"
#include "shared/filetypes.h"

namespace win {
class CMDIChildWnd;
}
class CUnzipDlg;

class CBriskZIPListView final : public CBaseListView {
public:
    static constexpr win::UINT kListId = 10746;
    static constexpr win::UINT kClickTimer = 41107;
    static constexpr win::UINT kReloadCommand = 10752;
    static constexpr win::UINT kExtractDialogClosed = 1138;

    // Commands of the view.
    static constexpr win::UINT kPreviewAndEdit = 43523, kUseActiveMovie = 43381, kUseActiveX = 40962,
                               kNewHexWindow = 43383, kOpenAsText = 43792, kOpenAsHtml = 43846,
                               kOpenAsResource = 43834, kOpenAsFirst = 45904, kOpenAsLast = 46464,
                               kOpenAssociated = 40969, kExtract = 43558, kClickAndOpen = 49368, kReload = 41355,
                               kPrint = 57607, kPrintPreview = 57608, kPrintPreviewMenu = 43627;

    // Makes the view in the frame (hidden until the frame shows it).
    static CBriskZIPListView* Create(win::CMDIChildWnd* frame);
    static CBriskZIPListView* FromHandle(win::HWND view);
    ~CBriskZIPListView() override;

    // Takes the listed block over; FALSE when there is none or the view
    // holds one already.
    win::BOOL ShowArchive(const std::string& path, const std::string& caption);
    // Extracts the selected member (mode 1) and opens it as type (0: by its
    // name; 306: by its name when that is a rich-text type). 1 when opened.
    int OpenArchiveMember(FileTypeCode type);
    // Frees the block and lists the archive again (through the posted
    // reload command).
    void Reload();
    // The posted half of Reload.
    void OnReloadCommand();

    win::BOOL OnCommand(win::UINT id) override;
    win::BOOL OnUpdateCommand(win::CCmdUI& ui) override;
    win::BOOL IsCommandEnabled(win::UINT id) const;

    const ArchiveSource& Source() const { return m_source; }
    const std::string& Caption() const { return m_strCaption; }
    int GetArchiveSortColumn() const { return m_nArchiveSortColumn; }
    int GetColumnDirection(int column) const { return m_directions[static_cast<std::size_t>(column)]; }
    // What the timer of a click would do, at once.
    void OnClickTimer();
    // The member record behind a list row.
    const ArchiveEntry* EntryOfItem(int item) const;
    CUnzipDlg* ExtractDialog() const { return m_pExtractDlg; }
    // Opens the extract dialog over the selected members (or the archive).
    void OnExtract();

    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    void OnColumnClick(int column) override;

protected:
    int OnCreate() override;
    void OnGetDispInfo(win::NMLVDISPINFO& info) override;
    void OnClick(const win::NMITEMACTIVATE& info) override;
    void OnDblClk(const win::NMITEMACTIVATE& info) override;
    void OnKeyDown(const win::NMLVKEYDOWN& info) override;
    void OnContextMenu(win::POINT screenPoint) override;
    win::BOOL OnHeaderBeginTrack(int) override { return win::FALSE; }
    void PostNcDestroy() override { delete this; }

private:
    CBriskZIPListView();
    void InsertArchiveColumns();
    void FillItems();
    void FreeBlock();
    void UpdateStatusBar();
    void OpenArchiveInHexViewer();
    void OpenWithAssociatedProgram();
    static int CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM view);

    win::CMDIChildWnd* m_pFrame = nullptr;
    ArchiveSource m_source;
    win::HGLOBAL m_hEntries = nullptr;
    std::string m_strCaption;
    int m_nNotedItem = -1;
    int m_nArchiveSortColumn = -1;
    ArchiveSortDirections m_directions = InitialSortDirections();
    CUnzipDlg* m_pExtractDlg = nullptr;
    bool m_bReloadPending = false;
};
