/*
 * Makes a spreadsheet pane as a child of a document frame and ties the pane's life to its Qt
 * widget.
 */
#include "viewers/sheetframepane.h"

#include <QStatusBar>
#include <QWidget>

#include "core/docframes.h"
#include "viewers/sspreview.h"

CSSPreview* CreateFrameSheetPane(win::CMDIChildWnd* frame) {
    if (!frame || !frame->GetSafeHwnd())
        return nullptr;
    auto* pane = new CSSPreview;
    if (!pane->Create(frame->m_hWnd)) {
        delete pane;
        return nullptr;
    }
    if (auto* dock = dynamic_cast<CDocFrame*>(frame))
        pane->SetFrameStatusBar(qobject_cast<QStatusBar*>(dock->EditorStatusBar()));
    pane->GetWidget()->setObjectName("sheet-view");
    // The widget's end deletes the pane, so nobody else may delete it.
    QObject::connect(pane->GetWidget(), &QObject::destroyed, [pane] { delete pane; });
    return pane;
}
