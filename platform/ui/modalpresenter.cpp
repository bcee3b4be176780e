// The real modal presenter: message boxes as QMessageBox and code-built
// dialogs through their own loop. A request from another thread (a message
// box of an engine thread) is handed to the GUI thread, and the asking
// thread waits for the answer while serving what is sent to it.
#include "platform/ui/modalpresenter.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QString>

#include "platform/base/modal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/guithread.h"
#include "platform/ui/wnd.h"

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
    CWnd* owner = CWnd::FromHandle(r.owner);
    QWidget* parent = owner && owner->GetWidget() ? owner->GetWidget()->window() : nullptr;
    QMessageBox box(IconOf(r.flags), QString::fromUtf8(r.caption), QString::fromUtf8(r.text), QMessageBox::NoButton,
                    parent);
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

ModalAnswer Present(const ModalRequest& r) {
    if (r.kind == ModalKind::MessageBox) {
        if (IsGuiThread())
            return ShowMessageBox(r);
        ModalAnswer answer{CancelAnswer(r), {}};
        RunOnGuiThread([&] { answer = ShowMessageBox(r); });
        return answer;
    }
    if (r.kind == ModalKind::FileDialog && IsGuiThread()) {
        // text: the initial folder and name pattern; flags: must-exist (open) or not (save).
        QString initial = QString::fromStdString(r.text);
        QString pattern = QFileInfo(initial).fileName();
        QString filter = (pattern.contains('*') ? "Files (" + pattern + ");;" : QString()) + "All files (*)";
        QWidget* owner = nullptr;
        if (CWnd* wnd = CWnd::FromHandle(r.owner))
            owner = wnd->GetWidget();
        constexpr UINT kFileMustExist = 0x1000;
        QString chosen = (r.flags & kFileMustExist)
                             ? QFileDialog::getOpenFileName(owner, QString::fromStdString(r.caption), initial, filter)
                             : QFileDialog::getSaveFileName(owner, QString::fromStdString(r.caption), initial, filter);
        if (chosen.isEmpty())
            return {IDCANCEL, {}};
        return {IDOK, {chosen.toStdString()}};
    }
    if (r.kind == ModalKind::Dialog && IsGuiThread()) {
        if (CDialog* dialog = CDialog::Running(); dialog && dialog->Dialog())
            return {dialog->Dialog()->exec(), {}};
    }
    return {CancelAnswer(r), {}};
}

} // namespace

void InstallWidgetModalPresenter() {
    SetModalPresenter([](const ModalRequest& r) -> ModalAnswer {
        if (!QApplication::instance())
            return {CancelAnswer(r), {}};
        return Present(r);
    });
}

} // namespace win
