// CPreview: the quick-view pane of the general preview document. It shows
// one file of a kind the viewer library draws (icons, cursors, program
// files, fonts, dBASE tables, metafiles, CGM, WPG), plays sounds, videos
// and FLI/FLC animations, or hosts
// the web-browser control (web pages and pictures shown as they are), and
// offers its context menu's commands: the hex window, the associated
// program, copy, icon extraction, print through the Print Files dialog,
// font-size steps and reload.
//
// Ownership: the pane owns its PreviewData (in its user-data slot, freed
// when the pane goes); the library fills and reads the record's fields.
//
// Threads: GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"
#include "shared/previewdata.h"

class QStatusBar;
class MediaPlayers;
class PreviewMediaHost;

namespace win {
class CMDIChildWnd;
}

class CPreview : public win::CWnd {
public:
    CPreview();
    ~CPreview() override;

    // The pane as the frame's view; the frame's status bar gets the texts.
    static CPreview* Create(win::CMDIChildWnd* frame);
    // The pane as a child of `parent` (a top-level window when null), for
    // hosts without a document frame.
    win::BOOL CreateChild(win::HWND parent, QStatusBar* statusBar = nullptr);
    static CPreview* FromHandle(win::HWND hwnd);

    // Non-zero on success; a pane that already has a record succeeds at once.
    win::BOOL OpenFile(const std::string& path, const std::string& caption, int mode, std::uint16_t type);

    PreviewData* Record() const { return m_pRecord; }
    std::uint16_t OpenType() const { return m_nOpenType; }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

    void OnPaint();
    void OnSize();
    void OnTimer(win::UINT id);
    win::BOOL OnCommand(win::UINT id);
    win::BOOL OnUpdateCommand(win::UINT id, win::BOOL& enabled);
    // Extract Icon with the file already chosen: 1 written, 0 failed (507),
    // -2 no filter (518).
    int ExtractIconTo(const std::string& target);
    void Close();

    struct MenuItem {
        win::UINT id;
        const char* text;
    };
    // The context menu's resource id and items for a type.
    static win::UINT ContextMenuId(std::uint16_t type);
    static std::vector<MenuItem> ContextMenuItems(std::uint16_t type);
    // Opens the context menu at a screen point.
    void OnContextMenu(win::POINT screen);
    // The print kind of the pane's content; 0 for no printing.
    int PrintKind() const;
    // The text of status part 1 for a type.
    static const char* KindText(std::uint16_t type);
    // The last message written into the pane (empty when none).
    const std::string& PaneMessage() const { return m_strMessage; }
    // The frame's "Print Files" dialog, once made.
    win::HWND PrintDialog() const { return m_hPrintDialog; }

    static constexpr win::UINT kCursorTimer = 65163;
    static constexpr win::UINT kReopen = 10752;
    static constexpr win::UINT ID_PLAY = 40999, ID_STOP = 41076, ID_PAUSE = 41077, ID_SOUND = 43400;
    static constexpr win::UINT ID_PRINT = 57607, ID_COPY = 57634;
    static constexpr win::UINT ID_NEW_HEX = 43383, ID_OPEN_ASSOCIATED = 40969, ID_EXTRACT_ICON = 43558;
    static constexpr win::UINT ID_RELOAD = 41355, ID_DECREASE_FONT = 41024, ID_INCREASE_FONT = 41017;

private:
    friend class PreviewMediaHost;
    bool LibraryDispatch();
    bool MediaDispatch();
    bool MetafileDispatch();
    bool ViewerPlugin();
    bool MetafilePlugin();
    void FontStep();
    void StartCursor();
    void LayoutDrawingArea();
    void ShowStatusTexts();
    void SetStatusPane(int index, const std::string& text);
    void ShowMessage(const char* text);
    void FreeRecord();
    void Print();
    void NewHexWindow();
    void ExtractIcon();
    void Reload();

    win::HGLOBAL m_hRecord = nullptr;
    PreviewData* m_pRecord = nullptr;
    std::uint16_t m_nOpenType = 0;
    bool m_bReloadPending = false;
    win::CMDIChildWnd* m_pFrame = nullptr;
    QStatusBar* m_pStatusBar = nullptr;
    win::HWND m_hPrintDialog = nullptr;
    std::string m_strMessage;
    std::unique_ptr<PreviewMediaHost> m_pMediaHost;
    std::unique_ptr<MediaPlayers> m_pMedia;
};

inline constexpr const char* kFilterMissingText = "Decoding filter is not available.";
inline constexpr const char* kPreviewErrorText = "Error previewing file";
inline constexpr const char* kExtractIconErrorText = "Error extracting Icon";
inline constexpr const char* kMissingFiltersText = "Missing filters";
