#include "platform/ui/modalpresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "platform/base/modal.h"

namespace win {
namespace {

QMessageBox::Icon IconOf(UINT flags) {
    switch (flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

ModalAnswer ShowMessageBox(const ModalRequest& r) {
    QMessageBox box(IconOf(r.flags), QString::fromUtf8(r.caption), QString::fromUtf8(r.text));
    struct Button {
        QMessageBox::StandardButton button;
        int id;
    };
    std::vector<Button> buttons;
    switch (r.flags & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
    case MB_ABORTRETRYIGNORE:
        buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
    case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
    default: buttons = {{QMessageBox::Ok, IDOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (auto b : buttons)
        set |= b.button;
    box.setStandardButtons(set);
    std::size_t def = (r.flags & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(buttons[def].button);
    int clicked = box.exec();
    for (auto b : buttons)
        if (clicked == b.button)
            return {b.id, {}};
    return {CancelAnswer(r), {}};
}

} // namespace

void InstallWidgetModalPresenter() {
    SetModalPresenter([](const ModalRequest& r) -> ModalAnswer {
        if (r.kind == ModalKind::MessageBox && qApp)
            return ShowMessageBox(r);
        return {CancelAnswer(r), {}};
    });
}

} // namespace win
