// Control texts: the mnemonic form shared with Qt, and labels that either
// have a buddy or show their text plain.
#include "platform/ui/controltext.h"

#include <QLabel>

namespace win {

QString ControlText(const std::string& text) {
    return QString::fromUtf8(text);
}

QString PlainControlText(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            plain += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            plain += '&';
            ++i;
        }
    }
    return QString::fromUtf8(plain);
}

void SetLabelText(QLabel* label, const std::string& text) {
    if (!label)
        return;
    // A label without a buddy would show the marks as they stand.
    label->setText(label->buddy() ? ControlText(text) : PlainControlText(text));
}

QLabel* MakeLabel(const std::string& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(parent);
    if (buddy)
        label->setBuddy(buddy);
    SetLabelText(label, text);
    return label;
}

} // namespace win
