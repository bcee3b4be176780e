// Drives a tree property sheet through its own modal loop, as a user would:
// while the driver is alive, a sheet that DoModal opens is handed to the
// test's function from inside its loop (pages shown, typed into, OK or
// Cancel pressed). Message boxes that come up meanwhile are recorded and
// answered with their first button; scripted answers still come first.
// Any other dialog fails the test. Strict mode and the real presenter come
// back when the driver goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include "platform/base/modal.h"
#include "platform/ui/modalpresenter.h"
#include "platform/ui/treepropsheet.h"
#include "platform/ui/tests/uitestsupport.h"

namespace hrbl::testing {

class ScopedSheetDriver {
public:
    explicit ScopedSheetDriver(std::function<void(win::CTreePropSheet&)> drive) : m_drive(std::move(drive)) {
        EnsureGuiApp();
        win::modal_testing::SetStrict(false);
        win::SetModalPresenter([this](const win::ModalRequest& r) { return Present(r); });
    }
    ~ScopedSheetDriver() {
        win::InstallWidgetModalPresenter();
        win::modal_testing::SetStrict(true, [](const win::ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: \"" << request.caption << "\" \"" << request.text << "\"";
        });
    }
    ScopedSheetDriver(const ScopedSheetDriver&) = delete;
    ScopedSheetDriver& operator=(const ScopedSheetDriver&) = delete;

    // Texts of the message boxes shown while the sheet was open, in order.
    std::vector<std::string> messages;
    int sheetsRun = 0;

private:
    win::ModalAnswer Present(const win::ModalRequest& r) {
        if (r.kind == win::ModalKind::MessageBox) {
            messages.push_back(r.text);
            return {win::CancelAnswer(r) == win::IDOK ? win::IDOK : win::IDYES, {}};
        }
        auto* sheet = dynamic_cast<win::CTreePropSheet*>(win::CDialog::Running());
        if (r.kind != win::ModalKind::Dialog || !sheet || !sheet->Dialog()) {
            ADD_FAILURE() << "unexpected dialog: \"" << r.caption << "\" \"" << r.text << "\"";
            return {win::CancelAnswer(r), {}};
        }
        ++sheetsRun;
        QTimer::singleShot(0, sheet->Dialog(), [this, sheet] {
            m_drive(*sheet);
            // A sheet the test left open ends as if cancelled.
            if (sheet->Dialog() && sheet->Dialog()->isVisible())
                sheet->PressCancel();
        });
        return {sheet->Dialog()->exec(), {}};
    }

    std::function<void(win::CTreePropSheet&)> m_drive;
};

} // namespace hrbl::testing
