// CDialogBar: a control bar made from a dialog template, docked at a side
// of a frame's window. The template's controls sit at their places in the
// bar; the bar's text is its caption. Controls are reached by their ids.
//
// Threads: GUI thread only.
#pragma once

#include <cstddef>
#include <string>

#include <QPointer>

#include "platform/ui/dlgtemplate.h"
#include "platform/ui/framewnd.h"

class QDockWidget;
class QMainWindow;

namespace win {

class HRBL_UI_API CDialogBar : public CWnd {
public:
    ~CDialogBar() override;
    // The bar in the window `dockSite`, at the side CBRS_ALIGN_* of the
    // style names (left when none); FALSE when the template is refused.
    BOOL Create(QMainWindow* dockSite, const DialogTemplate& dialogTemplate, DWORD style, UINT id);
    BOOL Create(QMainWindow* dockSite, const void* templateBytes, std::size_t size, DWORD style, UINT id);
    UINT GetDlgCtrlID() const { return m_nBarId; }
    DWORD GetBarStyle() const { return m_dwStyle; }
    // The sides (CBRS_ALIGN_*) the user may dock the bar at.
    void EnableDocking(DWORD sides);
    void SetWindowText(const std::string& text);
    BOOL IsVisible() const;
    void ShowBar(BOOL show);
    QWidget* GetDlgItem(int id) const;
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    QDockWidget* DockWidget() const;

private:
    QPointer<QDockWidget> m_pDock;
    UINT m_nBarId = 0;
    DWORD m_dwStyle = 0;
};

} // namespace win
