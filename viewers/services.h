// What the application core uses of the viewers and the image editor. The
// core calls the free functions below; each forwards to the installed
// ViewerServices, which is the "not built yet" one (opens nothing, shows
// nothing) until the viewers exist. Views and bars are reached through their
// window handles. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "shared/filetypes.h"

namespace win {
class CDocument;
}

// Kinds of viewer view the main frame tells apart and creates.
enum class ViewerViewKind {
    None,               // not a viewer view
    Preview,            // CPreview
    SpreadsheetPreview, // CSSPreview
    Image,              // CImageView
    ResourceTree,       // CResourceTree, first pane of the resource frame
    ResourceView,       // CResviewerView, second pane
    Hex,                // CHexView over a CBriskBHexDoc
};

class ViewerServices {
public:
    virtual ~ViewerServices();

    // The document a kind's template makes (Hex: the hex document);
    // nullptr lets the core make its stand-in.
    virtual win::CDocument* CreateViewerDocument(ViewerViewKind kind) = 0;
    // Views of document frames; nullptr when none was made.
    virtual win::HWND CreateViewerView(ViewerViewKind kind, win::HWND frame) = 0;
    virtual ViewerViewKind GetViewerViewKind(win::HWND view) = 0;
    // CPreview::OpenFile: may change the shared context's FileType.
    virtual win::BOOL PreviewOpenFile(win::HWND view, const std::string& path, const std::string& displayPath,
                                      int openKind, FileTypeCode type) = 0;
    // The main frame's command ids (copy, print); FALSE when the view does not handle it.
    virtual win::BOOL OnViewerCommand(win::HWND view, win::UINT id) = 0;
    virtual win::BOOL OnUpdateViewerCommand(win::HWND view, win::UINT id, win::BOOL& enabled) = 0;
    // The same with what else an update handler sets of the item: its
    // check mark and, when textSet, its text. By default only the state.
    struct CommandState {
        win::UINT id = 0;
        win::BOOL enabled = win::FALSE;
        int check = 0;
        bool textSet = false;
        std::string text;
    };
    virtual win::BOOL OnUpdateViewerCommandState(win::HWND view, CommandState& state) {
        return OnUpdateViewerCommand(view, state.id, state.enabled);
    }

    // CColorPalette: the image editor's track-information bar, made from
    // dialog template 3100 with id 32942; nullptr when not made.
    virtual win::HWND CreateColorPalette(win::HWND frame) = 0;
    virtual void CloseAviVideoDevice() = 0;
    // After the program options are loaded at start-up.
    virtual void ReopenAviVideoDevice() {}

    // Graphics start-up, counted per process.
    virtual void GdipInitialize() = 0;
    virtual void GdipDeinitialize() = 0;
};

// Process-wide accessor; never null. nullptr restores the built-in one.
ViewerServices& Viewers();
void SetViewerServices(ViewerServices* services);

inline constexpr win::UINT kColorPaletteTemplate = 3100;
inline constexpr win::UINT kColorPaletteId = 32942;

// Process-wide values of the viewers.
// Lookup tables of the anti-aliased line drawing, new[]'ed on first use;
// ExitInstance delete[]s each that is not null.
extern std::uint8_t* g_pLineTableA;
extern std::uint8_t* g_pLineTableB;
// The resource viewer's file name; the dispatcher sets it before opening a program's resources.
extern std::string g_szResourceFileName;

// Forwarders with the names the core uses.
void CloseAviVideoDevice();
void ReopenAviVideoDevice();

// Start and stop of the graphics library through the application's start-up object.
class CGDIpInitializer {
public:
    static void Initialize();
    static void Deinitialize();
};
