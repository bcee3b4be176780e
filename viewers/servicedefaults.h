// What the viewers answer where a part of them is not built: nothing (no
// view, no document, FALSE). The installed services derive from it and
// override what exists.
#pragma once

#include "viewers/services.h"

class ViewerDefaults : public ViewerServices {
public:
    win::CDocument* CreateViewerDocument(ViewerViewKind) override { return nullptr; }
    win::HWND CreateViewerView(ViewerViewKind, win::HWND) override { return nullptr; }
    ViewerViewKind GetViewerViewKind(win::HWND) override { return ViewerViewKind::None; }
    win::BOOL PreviewOpenFile(win::HWND, const std::string&, const std::string&, int, FileTypeCode) override {
        return win::FALSE;
    }
    win::BOOL OnViewerCommand(win::HWND, win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateViewerCommand(win::HWND, win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    win::HWND CreateColorPalette(win::HWND) override { return nullptr; }
    void CloseAviVideoDevice() override {}
    void GdipInitialize() override {}
    void GdipDeinitialize() override {}
};
