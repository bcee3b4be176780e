// The zip replace question as a dialog of its own buttons.
#include "filemanager/zipreplacedlg.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/base/modal.h"
#include "platform/ui/dialog.h"

namespace {

constexpr int kIdPath = 3142;
constexpr int kIdReplace = 3143;

class ZipReplaceDlg final : public win::CDialog {
public:
    ZipReplaceDlg(const std::string& path, win::HWND* slot, std::int32_t* cancelled)
        : win::CDialog(kZipReplaceCaption), m_path(path), m_slot(slot), m_cancelled(cancelled) {}

    // Each button, OnOK and OnCancel end here. The slot is emptied before EndDialog, so the caller
    // loses the handle while the window still stands. The flag is only ever set to 1, not reset to
    // 0 by the other answers, so a caller must zero it before asking. Either pointer may be null.
    void Answer(int button) {
        if (m_slot)
            *m_slot = nullptr;
        if (button == win::IDCANCEL && m_cancelled)
            *m_cancelled = 1;
        EndDialog(button);
    }
    void OnOK() override { Answer(win::IDOK); }
    void OnCancel() override { Answer(win::IDCANCEL); }

protected:
    win::BOOL OnInitDialog() override {
        win::CDialog::OnInitDialog();
        QDialog* dialog = Dialog();
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(new QLabel("The following Zip file already exists. Do you want to add to or replace it?",
                                     dialog));
        auto* path = new QLabel(QString::fromUtf8(m_path.data(), static_cast<qsizetype>(m_path.size())), dialog);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        SetDlgCtrlID(path, kIdPath);
        layout->addWidget(path);
        auto* row = new QHBoxLayout;
        row->addStretch();
        const std::pair<int, const char*> buttons[] = {
            {win::IDOK, "&Add To"}, {kIdReplace, "&Replace"}, {win::IDCANCEL, "&Cancel"}};
        for (const auto& [id, text] : buttons) {
            auto* button = new QPushButton(text, dialog);
            SetDlgCtrlID(button, id);
            // A plain copy for the lambda: a structured binding cannot be captured before C++20,
            // and the click comes after the loop has ended.
            const int answer = id;
            QObject::connect(button, &QPushButton::clicked, dialog, [this, answer] { Answer(answer); });
            row->addWidget(button);
        }
        layout->addLayout(row);
        // Filled last, when the window has its handle and its controls.
        if (m_slot)
            *m_slot = m_hWnd;
        return win::TRUE;
    }

private:
    std::string m_path;
    win::HWND* m_slot;
    std::int32_t* m_cancelled;
};

} // namespace

int ConfirmZipReplace(win::HWND parent, const std::string& zipPath, win::HWND* activeDialog,
                      std::int32_t* userCancelled) {
    ZipReplaceDlg dialog(zipPath, activeDialog, userCancelled);
    const int button = dialog.DoModal(parent);
    // Covers a DoModal that returns without passing through Answer, which would leave a stale
    // handle in the slot.
    if (activeDialog)
        *activeDialog = nullptr;
    // Button ids and results are separate number sets: id 3143 becomes 2, while IDCANCEL, itself
    // 2, falls to the default and becomes 0. Any other value also counts as a cancel.
    switch (button) {
    case win::IDOK: return kZipReplaceAddTo;
    case kIdReplace: return kZipReplaceReplace;
    default: return kZipReplaceCancel;
    }
}
