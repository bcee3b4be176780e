// What the editors answer where a part of them is not built: nothing (no
// view, FALSE, empty). The installed services derive from it and override
// what exists.
#pragma once

#include "editors/services.h"

class EditorDefaults : public EditorServices {
public:
    void LoadEditorSettings() override {}
    void SaveEditorSettings() override {}
    win::LOGFONTA GetEditorFont() override { return {}; }
    void SetEditorFont(const win::LOGFONTA&) override {}
    void ResetEditorStateFlags() override {}
    win::HWND CreateEditorView(EditorViewKind, win::HWND) override { return nullptr; }
    EditorViewKind GetEditorViewKind(win::HWND) override { return EditorViewKind::None; }
    win::BOOL OnEditorCommand(win::HWND, win::UINT) override { return win::FALSE; }
    win::BOOL OnUpdateEditorCommand(win::HWND, win::UINT, win::BOOL& enabled) override {
        enabled = win::FALSE;
        return win::FALSE;
    }
    std::string GetSelectedText(win::HWND) override { return {}; }
    void SetTextTypeAndRedraw(win::HWND, int) override {}
    void OnReload(win::HWND) override {}
    win::HWND CreateFormatBar(win::HWND) override { return nullptr; }
    win::HWND CreateRulerBar(win::HWND) override { return nullptr; }
    void RulerBarSysColorChange(win::HWND) override {}
    void TrackColorMenu(win::HWND, int, int) override {}
    win::BOOL AddEditorOptionsPage(win::HWND) override { return win::FALSE; }
};
