/*
 * Writes one part of a status bar by position among its direct label children, then fixes that
 * label's width to the text plus 8 pixels of room.
 */
#include "viewers/panestatus.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>

void SetFrameStatusText(QStatusBar* bar, int index, const std::string& text) {
    if (!bar || index < 0)
        return;
    const QList<QLabel*> labels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    if (index >= labels.size())
        return;
    QLabel* label = labels[index];
    label->setText(QString::fromStdString(text));
    // Each part is as wide as its text.
    label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(label->text()) + 8);
}
