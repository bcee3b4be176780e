// CSizingControlBar over QDockWidget; the content sits in the dock and the
// minimum sizes go to the content by the dock's current orientation.
#include "platform/ui/sizingcontrolbar.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>

#include "platform/base/winapp.h"

namespace win {

// Builds a docking bar from a QDockWidget and keeps a separate size for its horizontal, vertical
// and floating states. Create attaches the dock first, since the other methods reach it through
// Dock(), and then fills it with an empty view that SetContent can replace. The static save and
// load functions go through the frame's bars and move the three sizes to and from the
// application's profile. Loading fills the size fields only and does not resize a dock.
BOOL CSizingControlBar::Create(const char* title, CFrameWnd* frame, UINT id, DWORD style) {
    QMainWindow* window = frame ? frame->MainWindow() : nullptr;
    if (!window)
        return FALSE;
    auto* dock = new QDockWidget(QString::fromUtf8(title ? title : ""), window);
    // QMainWindow saves and restores its layout by object name, so the id should be unique in the
    // frame and the same on each run.
    dock->setObjectName(QString("bar-%1").arg(id));
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    if (!AttachBar(frame, dock, id, style))
        return FALSE;
    SetContent(nullptr);
    return TRUE;
}

QDockWidget* CSizingControlBar::Dock() const {
    // The cast is unchecked: it relies on Create having attached a QDockWidget.
    return static_cast<QDockWidget*>(GetWidget());
}

void CSizingControlBar::SetContent(QWidget* content) {
    QDockWidget* dock = Dock();
    if (!dock)
        return;
    if (!content) {
        // An empty view until the bar's own view exists.
        auto* empty = new QLabel(dock);
        empty->setObjectName("placeholder");
        empty->setAutoFillBackground(true);
        content = empty;
    }
    QWidget* old = dock->widget();
    dock->setWidget(content);
    // The former content is deleted once control returns to the event loop, so pointers to it must
    // not be kept. Setting the same widget again leaves it alive.
    if (old && old != content)
        old->deleteLater();
    // The minimum belongs to the content widget, not the dock, so new content needs it set again.
    ApplyMinimumSizes();
}

QWidget* CSizingControlBar::Content() const {
    return Dock() ? Dock()->widget() : nullptr;
}

bool CSizingControlBar::IsFloating() const {
    return Dock() && Dock()->isFloating();
}

void CSizingControlBar::ApplyMinimumSizes() {
    QDockWidget* dock = Dock();
    QWidget* content = dock ? dock->widget() : nullptr;
    if (!content)
        return;
    // The horizontal minimum is the default and covers top, bottom and a dock that has no area.
    // Floating is tested first and the left and right sides take the vertical one. The choice
    // holds for the state at the call, and a change to an m_szMin field has no effect until the
    // next call.
    SIZE size = m_szMinHorz;
    if (dock->isFloating())
        size = m_szMinFloat;
    else if (auto* window = qobject_cast<QMainWindow*>(dock->parentWidget())) {
        Qt::DockWidgetArea area = window->dockWidgetArea(dock);
        if (area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea)
            size = m_szMinVert;
    }
    content->setMinimumSize(std::max(0, size.cx), std::max(0, size.cy));
}

SIZE CSizingControlBar::CurrentSize() const {
    QDockWidget* dock = Dock();
    if (!dock)
        return {0, 0};
    return {dock->width(), dock->height()};
}

void CSizingControlBar::GlobalSaveState(CFrameWnd* frame, const char* profileName) {
    CWinApp* app = AfxGetApp();
    if (!app || !frame || !profileName)
        return;
    for (CControlBar* bar : frame->ControlBars()) {
        auto* sizing = dynamic_cast<CSizingControlBar*>(bar);
        if (!sizing)
            continue;
        // Only the size for the bar's present state is refreshed. A bar floating at 300 by 150
        // updates m_szFloat, while the other two are written with the values they already had.
        SIZE now = sizing->CurrentSize();
        if (sizing->IsFloating())
            sizing->m_szFloat = now;
        else if (auto* window = frame->MainWindow();
                 window && (window->dockWidgetArea(sizing->Dock()) == Qt::LeftDockWidgetArea ||
                            window->dockWidgetArea(sizing->Dock()) == Qt::RightDockWidgetArea))
            sizing->m_szVert = now;
        else
            sizing->m_szHorz = now;
        // Profile name "Main" and bar id 59 give "Main-SCBar-59". GlobalLoadState builds the same
        // string, so the two must change together, and a bar whose id changes loses its saved
        // sizes.
        std::string section = std::string(profileName) + "-SCBar-" + std::to_string(sizing->GetDlgCtrlID());
        const std::pair<const char*, int> values[] = {
            {"sizeHorzCX", sizing->m_szHorz.cx},  {"sizeHorzCY", sizing->m_szHorz.cy},
            {"sizeVertCX", sizing->m_szVert.cx},  {"sizeVertCY", sizing->m_szVert.cy},
            {"sizeFloatCX", sizing->m_szFloat.cx}, {"sizeFloatCY", sizing->m_szFloat.cy},
        };
        for (auto [name, value] : values)
            app->WriteProfileInt(section.c_str(), name, value);
    }
}

void CSizingControlBar::GlobalLoadState(CFrameWnd* frame, const char* profileName) {
    CWinApp* app = AfxGetApp();
    if (!app || !frame || !profileName)
        return;
    for (CControlBar* bar : frame->ControlBars()) {
        auto* sizing = dynamic_cast<CSizingControlBar*>(bar);
        if (!sizing)
            continue;
        std::string s = std::string(profileName) + "-SCBar-" + std::to_string(sizing->GetDlgCtrlID());
        // The current value is the fallback, so a bar with no saved section keeps the sizes it
        // has.
        auto read = [&](const char* name, LONG fallback) {
            return static_cast<LONG>(app->GetProfileInt(s.c_str(), name, fallback));
        };
        sizing->m_szHorz = {read("sizeHorzCX", sizing->m_szHorz.cx), read("sizeHorzCY", sizing->m_szHorz.cy)};
        sizing->m_szVert = {read("sizeVertCX", sizing->m_szVert.cx), read("sizeVertCY", sizing->m_szVert.cy)};
        sizing->m_szFloat = {read("sizeFloatCX", sizing->m_szFloat.cx), read("sizeFloatCY", sizing->m_szFloat.cy)};
    }
}

} // namespace win
