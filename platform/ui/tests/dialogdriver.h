// Drives a dialog through its own modal loop, as a user would: while the
// driver is alive, the dialog whose caption matches is handed to the test's
// function from inside its loop (fields typed into, buttons pressed). A
// dialog the function leaves open is cancelled. Message boxes that come up
// meanwhile are recorded and answered with their first button; scripted
// answers still come first, so nested dialogs can be scripted. Any other
// dialog fails the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "platform/base/modal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/modalpresenter.h"
#include "platform/ui/tests/uitestsupport.h"

namespace hrbl::testing {

class ScopedDialogDriver {
public:
    ScopedDialogDriver(std::string caption, std::function<void(win::CDialog&)> drive)
        : m_caption(std::move(caption)), m_drive(std::move(drive)) {
        EnsureGuiApp();
        win::modal_testing::SetStrict(false);
        win::SetModalPresenter([this](const win::ModalRequest& r) { return Present(r); });
    }
    ~ScopedDialogDriver() {
        win::InstallWidgetModalPresenter();
        win::modal_testing::SetStrict(true, [](const win::ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: \"" << request.caption << "\" \"" << request.text << "\"";
        });
    }
    ScopedDialogDriver(const ScopedDialogDriver&) = delete;
    ScopedDialogDriver& operator=(const ScopedDialogDriver&) = delete;

    // Texts of the message boxes shown while the dialog was open, in order.
    std::vector<std::string> messages;
    int dialogsRun = 0;

private:
    win::ModalAnswer Present(const win::ModalRequest& r) {
        if (r.kind == win::ModalKind::MessageBox) {
            messages.push_back(r.text);
            return {win::CancelAnswer(r) == win::IDOK ? win::IDOK : win::IDYES, {}};
        }
        win::CDialog* dialog = win::CDialog::Running();
        if (r.kind != win::ModalKind::Dialog || !dialog || !dialog->Dialog() || r.caption != m_caption) {
            ADD_FAILURE() << "unexpected dialog: \"" << r.caption << "\" \"" << r.text << "\"";
            return {win::CancelAnswer(r), {}};
        }
        ++dialogsRun;
        QDialog* widget = dialog->Dialog();
        QTimer::singleShot(0, widget, [this, dialog, widget] {
            m_drive(*dialog);
            if (widget->isVisible())
                dialog->OnCancel();
        });
        return {widget->exec(), {}};
    }

    std::string m_caption;
    std::function<void(win::CDialog&)> m_drive;
};

// Typing and clicking on a dialog's controls by id.
template <typename W>
W* Control(win::CDialog& dialog, int id) {
    W* widget = qobject_cast<W*>(dialog.GetDlgItem(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

inline void TypeInto(win::CDialog& dialog, int id, const std::string& text) {
    if (auto* edit = Control<QLineEdit>(dialog, id)) {
        edit->setFocus();
        edit->selectAll();
        edit->insert(QString::fromUtf8(text.c_str()));
    }
}

inline void Press(win::CDialog& dialog, int id) {
    if (auto* button = Control<QAbstractButton>(dialog, id))
        button->click();
}

} // namespace hrbl::testing
