/*
 * Puts the controls of a dialog template into a dock widget and reaches them by id afterwards. The
 * Create that takes bytes parses them and calls the other, which sizes a body in dialog units,
 * fills it through CreateTemplateControls, attaches the dock as the bar's window and docks it.
 * Later calls go through m_pDock, which is null before Create and again once the main window has
 * deleted the dock, so they test it before use.
 */
#include "platform/ui/dialogbar.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

namespace win {

namespace {

// Sides combine, one area for each bit. No bit gives no area, and as allowed areas that leaves the
// user nowhere to dock the bar.
Qt::DockWidgetAreas AreasOf(DWORD sides) {
    Qt::DockWidgetAreas areas;
    if (sides & CBRS_ALIGN_LEFT)
        areas |= Qt::LeftDockWidgetArea;
    if (sides & CBRS_ALIGN_RIGHT)
        areas |= Qt::RightDockWidgetArea;
    if (sides & CBRS_ALIGN_TOP)
        areas |= Qt::TopDockWidgetArea;
    if (sides & CBRS_ALIGN_BOTTOM)
        areas |= Qt::BottomDockWidgetArea;
    return areas;
}

} // namespace

CDialogBar::~CDialogBar() = default;

QDockWidget* CDialogBar::DockWidget() const { return m_pDock; }

BOOL CDialogBar::Create(QMainWindow* dockSite, const void* templateBytes, std::size_t size, DWORD style, UINT id) {
    DialogTemplate parsed;
    if (!ParseDialogTemplate(templateBytes, size, &parsed))
        return FALSE;
    return Create(dockSite, parsed, style, id);
}

BOOL CDialogBar::Create(QMainWindow* dockSite, const DialogTemplate& t, DWORD style, UINT id) {
    // While its dock lives, a bar refuses a second Create.
    if (!dockSite || m_pDock)
        return FALSE;
    auto* dock = new QDockWidget(QString::fromStdString(t.title), dockSite);
    // Qt saves and restores a main window's layout by these names, so bars in one window need
    // different ids.
    dock->setObjectName(QString("bar-%1").arg(id));
    auto* body = new QWidget(dock);
    QFont font = body->font();
    if (t.pointSize > 0)
        font.setPointSize(t.pointSize);
    body->setFont(font);
    int baseX = 6, baseY = 13;
    // The font must be final here, since the units are measured from it. With units of 6 and 13, a
    // template of 100 x 40 gives a body of 150 x 65 pixels.
    DialogBaseUnits(font, &baseX, &baseY);
    body->setFixedSize(t.cx * baseX / 4, t.cy * baseY / 8);
    CreateTemplateControls(body, t, baseX, baseY);
    dock->setWidget(body);
    // The bar's window is the dock: hiding it hides the whole bar.
    if (!Attach(dock, WindowKind::MessageOnly)) {
        // The body is the dock's child and goes with it, controls included.
        delete dock;
        return FALSE;
    }
    m_pDock = dock;
    m_nBarId = id;
    m_dwStyle = style;
    // If the style names several sides, right wins over top and top over bottom; left is what
    // remains.
    const Qt::DockWidgetAreas side = AreasOf(style & CBRS_ALIGN_ANY);
    const Qt::DockWidgetArea area = side & Qt::RightDockWidgetArea    ? Qt::RightDockWidgetArea
                                    : side & Qt::TopDockWidgetArea    ? Qt::TopDockWidgetArea
                                    : side & Qt::BottomDockWidgetArea ? Qt::BottomDockWidgetArea
                                                                      : Qt::LeftDockWidgetArea;
    // The bar is held to this one side until EnableDocking names others.
    dock->setAllowedAreas(area);
    dockSite->addDockWidget(area, dock);
    return TRUE;
}

void CDialogBar::EnableDocking(DWORD sides) {
    if (m_pDock)
        m_pDock->setAllowedAreas(AreasOf(sides));
}

void CDialogBar::SetWindowText(const std::string& text) {
    CWnd::SetWindowText(text);
    if (m_pDock)
        m_pDock->setWindowTitle(QString::fromStdString(text));
}

// Qt reports a dock in a hidden main window as not visible, so this can be FALSE right after
// ShowBar(TRUE).
BOOL CDialogBar::IsVisible() const { return m_pDock && m_pDock->isVisible() ? TRUE : FALSE; }

void CDialogBar::ShowBar(BOOL show) {
    if (m_pDock)
        m_pDock->setVisible(show != FALSE);
}

QWidget* CDialogBar::GetDlgItem(int id) const {
    QWidget* body = m_pDock ? m_pDock->widget() : nullptr;
    if (!body)
        return nullptr;
    // A widget without the property would read as 0, so validity is tested first; otherwise id 0
    // would find inner widgets that have no id.
    for (QWidget* w : body->findChildren<QWidget*>())
        if (w->property("hrblCtrlId").isValid() && w->property("hrblCtrlId").toInt() == id)
            return w;
    return nullptr;
}

void CDialogBar::SetDlgItemText(int id, const std::string& text) {
    const QString t = QString::fromStdString(text);
    QWidget* w = GetDlgItem(id);
    // The casts turn null into null, so an unknown id changes nothing. The button case also covers
    // check boxes and radio buttons.
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(t);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(t);
    else if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(t);
}

std::string CDialogBar::GetDlgItemText(int id) const {
    QWidget* w = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text().toStdString();
    // An unknown id and a control of another kind read the same as an empty text.
    return {};
}

} // namespace win
