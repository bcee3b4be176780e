#include "platform/ui/waitcursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace win {

CWaitCursor::CWaitCursor() {
    // Without an application object (a library used headless) there is no cursor.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        m_bShown = true;
    }
}

CWaitCursor::~CWaitCursor() {
    if (m_bShown && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

} // namespace win
