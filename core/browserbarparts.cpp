/*
 * Builds the Qt widgets of a browser bar and turns what the user does in the address box into
 * WM_COMMAND messages for the bar's window. There are two routes: a key filter posts the Go
 * command on Enter, and the combo box's activated signal posts the box id with a notice code. Both
 * messages are posted, not sent, so the bar handles them after the Qt event has finished. The
 * widgets and filters belong to their Qt parents, and no state is kept outside them.
 */
#include "core/browserbarparts.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

#include "core/smallcontrols.h"
#include "platform/base/messages.h"
#include "platform/ui/controlbars.h"

namespace {

// Enter in the address box goes to the bar as "Go" and never reaches the
// combo box, which would otherwise take it as a choice. The combo box is the
// edit field's focus proxy and hands keys to the field without its filters,
// so the filter watches both.
class AddressKeys : public QObject {
public:
    AddressKeys(win::HWND bar, win::UINT command, QObject* parent) : QObject(parent), m_hBar(bar), m_nCommand(command) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Key_Return is the main key and Key_Enter the one on the numeric keypad; both count.
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                win::PostMessage(m_hBar, win::WM_COMMAND, m_nCommand, 0);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    win::HWND m_hBar;
    win::UINT m_nCommand;
};

} // namespace

// The returned pointers are borrowed: the bar owns the frame, and the frame owns both labels.
BarCaption AddBarCaption(QWidget* bar, QBoxLayout* layout, const QIcon& icon) {
    BarCaption caption;
    caption.frame = new QFrame(bar);
    caption.frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    caption.frame->setAutoFillBackground(true);
    auto* captionLayout = new QHBoxLayout(caption.frame);
    captionLayout->setContentsMargins(4, 2, 4, 2);
    caption.icon = new QLabel(caption.frame);
    caption.icon->setPixmap(icon.pixmap(16, 16));
    caption.text = new QLabel(caption.frame);
    captionLayout->addWidget(caption.icon);
    captionLayout->addWidget(caption.text, 1);
    layout->addWidget(caption.frame);
    return caption;
}

void AddBarButtons(win::CToolBar& toolbar, const std::vector<BarButton>& buttons) {
    std::vector<QIcon> images;
    std::vector<win::TBBUTTON> entries(buttons.size());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        images.push_back(buttons[i].image);
        // The image index equals the button's position because images is filled in the same loop.
        entries[i].iBitmap = static_cast<int>(i);
        entries[i].idCommand = static_cast<int>(buttons[i].command);
    }
    toolbar.SetImageLists(images, {}, {});
    toolbar.SetBitmapSize(16, 16);
    toolbar.AddButtons(entries);
    std::size_t n = 0;
    for (QAction* action : toolbar.Bar()->actions()) {
        // Tips are matched by position, so n advances only on real buttons. With the actions A,
        // separator, B, the separator is skipped and B takes buttons[1].
        if (action->isSeparator() || !action->data().isValid() || n >= buttons.size())
            continue;
        action->setToolTip(buttons[n].tip);
        action->setStatusTip(buttons[n].prompt);
        ++n;
    }
}

void SetUpAddressBox(CHistoryComboEx& box, win::CToolBar& toolbar, const AddressBoxSetup& setup) {
    QComboBox* combo = box.Combo();
    combo->setMinimumWidth(setup.width);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->installEventFilter(new AddressKeys(setup.bar, setup.goCommand, combo));
    // The combo box must already be editable, since lineEdit() returns null otherwise. Each filter
    // is a child of the object it watches and is deleted with it.
    combo->lineEdit()->installEventFilter(new AddressKeys(setup.bar, setup.goCommand, combo->lineEdit()));
    combo->lineEdit()->setPlaceholderText(setup.placeholder);
    const win::HWND bar = setup.bar;
    // The box id fills the low word and the notice the high word, as WM_COMMAND expects: id 100
    // with notice 1 gives 65636.
    const win::LPARAM notice = win::MAKELPARAM(setup.boxId, setup.selectedNotice);
    // Qt emits activated only for a choice by the user, not when code changes the index. The
    // lambda copies its two values because setup may be gone by then.
    QObject::connect(combo, qOverload<int>(&QComboBox::activated), combo,
                     [bar, notice](int) { win::PostMessage(bar, win::WM_COMMAND, static_cast<win::WPARAM>(notice), 0); });
    toolbar.Bar()->addWidget(combo);
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Empty or all-blank text has to leave here, as substr would throw on npos.
    if (first == std::string::npos)
        return std::string();
    // For two spaces, "a b" and a tab, first is 2 and the last non-blank is 4, so 3 characters are
    // kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
