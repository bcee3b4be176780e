// The document windows of the main frame: the documents of the seven
// templates, the child frames that show them (CDockChildWnd for the
// preview, hex, image and rich-text documents, CLangChildWnd for the text
// editor, CHtmlChildWnd for HTML, CResFrame for a program's resources) and
// the plain read-only views that stand in for a viewer or editor whose
// view does not exist yet (text for the text kinds, a hex dump for the
// others).
//
// Every frame and document remembers the file type code it was opened
// with; all frames share the open count, the last created and last
// activated frame and the "Frame"/"MDI" option (frames open maximised).
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/docview.h"
#include "shared/filetypes.h"

class QPlainTextEdit;
class QSplitter;
class QToolBar;

// Shared state of the document frames.
extern std::int16_t g_nOpenDocuments;
extern win::HWND g_hLastCreatedFrame;
extern win::HWND g_hLastActivatedFrame;
extern win::RECT g_rectClosedFrame;
// Set while Close All takes the frames down: the sizes the toolkit gives
// the frames then are no choice of the user's.
extern bool g_bClosingAllFrames;

// ---- documents

// What every document of the program keeps: its type and, for a
// downloaded temporary copy (open kind 4), the remote name and account.
class CHrblDocument : public win::CDocument {
public:
    FileTypeCode m_nFileType = 0;
    std::string m_strRemoteName;
    std::string m_strAccountPath;
};

class CBriskBDoc : public CHrblDocument {};    // preview
class CWordPadDoc : public CHrblDocument {};   // rich text
class CRiduZadDoc : public CHrblDocument {};   // text and HTML
// The hex template's document until the viewers' (CBriskBHexDoc) is installed.
class CHexPlaceholderDoc : public CHrblDocument {};
class CImageDoc : public CHrblDocument {};     // image
class CResviewerDoc : public CHrblDocument {}; // resources

// ---- stand-in views

class CPlaceholderView : public win::CWnd {
public:
    enum class Mode { Text, Hex };
    // A read-only view of the file in the frame; null when it cannot be made.
    static CPlaceholderView* Create(win::CMDIChildWnd* frame, Mode mode, const std::string& path);
    // The placeholder of that handle; null for any other window.
    static CPlaceholderView* FromHandle(win::HWND view);
    Mode GetMode() const { return m_mode; }
    QPlainTextEdit* Editor() const;
    // Fills the view from the file (or empty for a new document).
    void Load(const std::string& path);
    void SelectAll();
    void Copy();
    bool HasSelection() const;

    // Shown in the hex dump at most; the rest is cut with a line saying so.
    static constexpr std::size_t kHexShownBytes = 1 << 20;

protected:
    void PostNcDestroy() override { delete this; }

private:
    Mode m_mode = Mode::Text;
};

// ---- frames

class CDocFrame : public win::CMDIChildWnd {
public:
    FileTypeCode m_nFileType = 0;
    bool IsBeingCreated() const { return m_bCreating; }
    void ActivateFrame(int showCmd = -1) override;
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    // The frame's own commands (its bars, its panes); the main window
    // offers them here first. FALSE: not the frame's.
    virtual win::BOOL OnFrameCommand(win::UINT id);
    virtual win::BOOL OnUpdateFrameCommand(win::CCmdUI& ui);
    QWidget* EditorStatusBar() const { return m_pEditorStatus; }
    QToolBar* TextToolbar() const { return m_pTextBar; }
    int m_bTextButtons = 0;

protected:
    win::BOOL OnCreateFrame() override;
    void OnActivated() override;
    void OnDestroyFrame() override;
    // The editor status bar (id 43030) with these panes; none when empty.
    void CreateEditorStatusBar(const std::vector<std::string>& panes);
    // A flat toolbar of (tip, command) buttons, docked at the top;
    // command 0 is a separator. Its buttons reach the main window.
    QToolBar* CreateToolbar(win::UINT id, const std::vector<std::pair<const char*, win::UINT>>& buttons, bool shown);

    QWidget* m_pEditorStatus = nullptr;
    QToolBar* m_pTextBar = nullptr;
    bool m_bCreating = true;
};

// Bars by document kind: 0 image, 1 preview, 2 hex, 3 rich text.
class CDockChildWnd : public CDocFrame {
public:
    CDockChildWnd();
    void ShowBarsForType(int kind);
    int BarsKind() const { return m_nBarsKind; }
    // Replaces the active view by the given one on the same document.
    bool SwitchView(win::HWND view);
    QToolBar* ImageToolbar() const { return m_pImageBar; }
    QToolBar* PreviewToolbar() const { return m_pPreviewBar; }

    int m_bColorPalette = 1;
    int m_bImageButtons = 0;
    int m_bEditButtons = 0;
    win::BOOL OnFrameCommand(win::UINT id) override;
    win::BOOL OnUpdateFrameCommand(win::CCmdUI& ui) override;

protected:
    win::BOOL OnCreateFrame() override;

private:
    int m_nBarsKind = -1;
    QToolBar* m_pImageBar = nullptr;
    QToolBar* m_pPreviewBar = nullptr;
    win::HWND m_hFormatBar = nullptr;
    win::HWND m_hRulerBar = nullptr;
};

class CLangChildWnd : public CDocFrame {
protected:
    win::BOOL OnCreateFrame() override;
};

// Two panes over a splitter: side by side (orientation 0) or stacked (1).
class CSplitFrame : public CDocFrame {
public:
    QSplitter* Splitter() const { return m_pSplitter; }
    // The second pane's window (the HTML preview of an HTML frame).
    win::HWND GetOtherPane() const;
    // Puts the two views into the panes: first gets one third across and
    // half down when nothing is remembered.
    bool CreatePanes(win::HWND first, win::HWND second, int orientation);
    int m_nOrientation = 0;
    // First-pane sizes remembered per orientation, and the second pair.
    win::SIZE m_size[2]{};
    win::SIZE m_second{};
    win::BOOL OnFrameCommand(win::UINT id) override;
    win::BOOL OnUpdateFrameCommand(win::CCmdUI& ui) override;
    // Before every change and when saving: the current split.
    void RememberSizes();

protected:
    // The options of the kind: 2 HTML ("html ..."), 3 resources ("res ...").
    void LoadSplitOptions(int kind);
    void OnDestroyFrame() override;
    void ApplySizes(win::SIZE first, win::SIZE second);
    void SizesFor(int orientation, win::SIZE& first, win::SIZE& second) const;
    QSplitter* m_pSplitter = nullptr;
    int m_nKind = 0;
};

class CHtmlChildWnd : public CSplitFrame {
protected:
    win::BOOL OnCreateFrame() override;
};

class CResFrame : public CSplitFrame {
protected:
    win::BOOL OnCreateFrame() override;
};

// Commands of the frames.
inline constexpr win::UINT kEditorStatusCommand = 43751;
inline constexpr win::UINT kTextToolbarCommand = 43736;
inline constexpr win::UINT kImageToolbarCommand = 43737;
inline constexpr win::UINT kFormatBarCommand = 43586;
inline constexpr win::UINT kShowBothViews = 4011;
inline constexpr win::UINT kFirstViewOnly = 4012;
inline constexpr win::UINT kSecondViewOnly = 4013;
inline constexpr win::UINT kTurnSplit = 4014;

// Status bar and toolbar ids of the frames.
inline constexpr win::UINT kEditorStatusBarId = 43030;
inline constexpr win::UINT kTextToolbarId = 43031;
inline constexpr win::UINT kImageToolbarId = 42777;
inline constexpr win::UINT kPreviewToolbarId = 42784;
inline constexpr win::UINT kTrackBarId = 43032;
