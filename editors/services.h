// What the application core uses of the text and rich-text editors. The
// core calls the free functions below; each forwards to the installed
// EditorServices. Until the editors are built the installed one does
// nothing and answers 0/FALSE/empty. Views and bars are reached through
// their window handles. User-interface thread only.
#pragma once

#include <string>

#include "platform/base/types.h"

// Kinds of editor view the main frame tells apart (menus, commands).
enum class EditorViewKind {
    None,     // not an editor view
    TextEditor, // CRiduZadView (syntax editor)
    RichText,   // CWordPadView
};

class EditorServices {
public:
    virtual ~EditorServices();

    // Settings of the syntax editor under "Software\Orvane\Harborline\syntax editor".
    virtual void LoadEditorSettings() = 0;
    virtual void SaveEditorSettings() = 0;
    // The syntax and hex editor font ("LogFont") held in memory until saved.
    virtual win::LOGFONTA GetEditorFont() = 0;
    virtual void SetEditorFont(const win::LOGFONTA& font) = 0;
    // Clears the editors' transient state flags at start-up.
    virtual void ResetEditorStateFlags() = 0;

    // Document views: the main frame's command ids (select all, copy, cut,
    // paste, print, object properties); FALSE when the view does not handle it.
    // Views of document frames; nullptr when none was made.
    virtual win::HWND CreateEditorView(EditorViewKind kind, win::HWND frame) = 0;
    virtual EditorViewKind GetEditorViewKind(win::HWND view) = 0;
    virtual win::BOOL OnEditorCommand(win::HWND view, win::UINT id) = 0;
    virtual win::BOOL OnUpdateEditorCommand(win::HWND view, win::UINT id, win::BOOL& enabled) = 0;
    // CCrystalTextView: the selection as text, empty when none.
    virtual std::string GetSelectedText(win::HWND view) = 0;
    // CCrystalTextView::SetTextTypeAndRedraw: language index = file type code - 550.
    virtual void SetTextTypeAndRedraw(win::HWND view, int languageIndex) = 0;
    // CWordPadView::OnReload: reloads the rich-text document and repaints its views.
    virtual void OnReload(win::HWND view) = 0;

    // Bars and menus of the rich-text frame; nullptr when not made.
    virtual win::HWND CreateFormatBar(win::HWND frame) = 0;
    virtual win::HWND CreateRulerBar(win::HWND frame) = 0;
    virtual void RulerBarSysColorChange(win::HWND rulerBar) = 0;
    // CColorMenu below the format bar's colour button; the chosen colour
    // command reaches the owner as WM_COMMAND.
    virtual void TrackColorMenu(win::HWND owner, int x, int y) = 0;

    // CEditorOptionsPage: adds "General::HTML and Syntax Editor" to the
    // options sheet; FALSE when no page was added.
    virtual win::BOOL AddEditorOptionsPage(win::HWND sheet) = 0;
};

// Process-wide accessor; never null. nullptr restores the built-in one.
EditorServices& Editors();
void SetEditorServices(EditorServices* services);

// Bars and menus of the rich-text frame.
inline constexpr win::UINT kFormatBarBitmap = 139;
inline constexpr int kFormatBarButtons = 14;
inline constexpr win::UINT kFormatBarCaption = 43610;
inline constexpr win::UINT kRulerBarId = 10754;
inline constexpr win::UINT kColorMenuCommand = 42872;
inline constexpr win::UINT kColorMenuFirst = 42836;
inline constexpr win::UINT kColorMenuLast = 42852;
// Registered message the frame sends the format bar on a system font change.
inline constexpr char kPrinterChangedMessage[] = "HRBLPrinterChanged";
// Posted by the text editor's document to its HTML preview after a save or reload.
inline constexpr win::UINT kHtmlPreviewRefresh = 34010;
// Position of the editor page in the options sheet (1-based).
inline constexpr int kEditorOptionsPagePosition = 20;

// Forwarders with the names the core uses.
void LoadEditorSettings();
void SaveEditorSettings();
void ResetEditorStateFlags();
