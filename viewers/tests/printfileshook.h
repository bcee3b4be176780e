// The file manager of the pane tests that keeps what a pane's Print hands
// to the "Print Files" dialog: owner, kind and the drop list's bytes; the
// dialog is a plain window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "platform/base/memory.h"
#include "platform/ui/wnd.h"
#include "tests/fakes/fakes.h"

namespace panetest {

class PrintFilesHook : public fakes::FakeFileManager {
public:
    win::HWND CreatePrintFilesDialog(win::HWND parent, win::HGLOBAL block, int kind) override {
        this->parent = parent;
        this->kind = kind;
        size = win::GlobalSize(block);
        const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
        bytes.assign(p, p + size);
        win::GlobalUnlock(block);
        win::GlobalFree(block);
        ++calls;
        dialog = std::make_unique<win::CWnd>();
        dialog->Attach(new QWidget, win::WindowKind::TopLevel);
        return dialog->m_hWnd;
    }
    win::HWND parent = nullptr;
    int kind = -1, calls = 0;
    std::size_t size = 0;
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<win::CWnd> dialog;
};

} // namespace panetest
