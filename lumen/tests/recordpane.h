// A shown top-level window that carries a PreviewData in its user-data
// slot, as a preview pane does: what the library's preview exports draw
// into. GUI thread only.
#pragma once

#include <QWidget>

#include "lumen/tests/ensuregui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"

namespace lumentest {

struct RecordPane {
    RecordPane(int width, int height, const char* title = nullptr) {
        EnsureGui();
        window.Attach(new QWidget, win::WindowKind::TopLevel);
        if (title)
            window.GetWidget()->setWindowTitle(title);
        window.GetWidget()->resize(width, height);
        window.GetWidget()->show();
        win::SetWindowLongPtrA(window.m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
    }
    PreviewData record{};
    win::CWnd window;
};

} // namespace lumentest
