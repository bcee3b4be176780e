// The real modal presenter: message boxes as QMessageBox and code-built
// dialogs through their own loop. A request from another thread (a message
// box of an engine thread) is handed to the GUI thread, and the asking
// thread waits for the answer while serving what is sent to it.
#include "platform/ui/modalpresenter.h"

#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "platform/base/modal.h"
#include "platform/ui/dialog.h"
#include "platform/ui/guithread.h"
#include "platform/ui/printdlg.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Answers modal requests with Qt dialogs. The installed presenter passes each request to Present,
// which picks a Show function by kind and thread; that function reads its settings from the
// request's inputs by position and returns a button id with result strings, also by position.
// Those positions are a contract with the callers, so reordering them breaks both sides. Only
// message boxes cross to the GUI thread; other kinds asked from elsewhere, and requests nothing
// here can show, get CancelAnswer.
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
    // Pairs Qt's button with the Windows id to return, so one table serves to build the box and to
    // translate the click. Its order matters: the default button is chosen by index.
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
    // The size check keeps a plain OK box, which has one button, from being indexed at 1.
    std::size_t def = (r.flags & MB_DEFBUTTON2) && buttons.size() > 1 ? 1 : 0;
    box.setDefaultButton(buttons[def].button);
    int clicked = box.exec();
    for (auto b : buttons)
        if (clicked == b.button)
            return {b.id, {}};
    // Reached when exec returns a value that matches none of the offered buttons.
    return {CancelAnswer(r), {}};
}

// Climbs from the owner's widget to its top-level window, so dialogs belong to the frame and not
// to a child control. Null, for an unknown handle or a missing widget, leaves the dialog without a
// parent.
QWidget* ParentOf(HWND owner) {
    CWnd* wnd = CWnd::FromHandle(owner);
    return wnd && wnd->GetWidget() ? wnd->GetWidget()->window() : nullptr;
}

// Inputs past the end read as empty, which the dialogs treat as not set, so a request may leave
// out trailing ones.
std::string Input(const ModalRequest& r, std::size_t index) {
    return index < r.inputs.size() ? r.inputs[index] : std::string();
}

// "Text (*.txt)|*.txt|All (*.*)|*.*|" into Qt's "Text (*.txt);;All (*)".
QStringList QtFilters(const std::string& filter) {
    QStringList parts = QString::fromUtf8(filter).split('|');
    QStringList out;
    // Names and patterns alternate. A closing bar leaves one empty part at the end, which the
    // bound skips: two filters give five parts, and the loop stops after index 2.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            continue;
        QString patterns = parts[i + 1];
        // Qt separates patterns by spaces, so *.htm;*.html becomes *.htm *.html.
        patterns.replace(';', ' ');
        // In Qt's matching *.* demands a dot in the name, while a Windows filter means every file
        // by it.
        patterns.replace("*.*", "*");
        out << parts[i] + " (" + patterns + ")";
    }
    return out;
}

// Inputs are 0 filter, 1 directory, 2 file name, 3 default suffix, 4 filter index and 5 the word
// save for a save dialog.
ModalAnswer ShowFileDialog(const ModalRequest& r) {
    QFileDialog dialog(ParentOf(r.owner), QString::fromUtf8(r.caption));
    const bool save = Input(r, 5) == "save";
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    const bool several = !save && (r.flags & 0x00000200); // OFN_ALLOWMULTISELECT
    dialog.setFileMode(save ? QFileDialog::AnyFile : several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    QStringList filters = QtFilters(Input(r, 0));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The index counts from 1. An empty input converts to 0 and fails the range check, which
        // leaves Qt's own choice of filter.
        int index = std::atoi(Input(r, 4).c_str());
        if (index >= 1 && index <= filters.size())
            dialog.selectNameFilter(filters[index - 1]);
    }
    if (!Input(r, 1).empty())
        dialog.setDirectory(QString::fromUtf8(Input(r, 1)));
    if (!Input(r, 2).empty())
        dialog.selectFile(QString::fromUtf8(Input(r, 2)));
    if (!Input(r, 3).empty())
        dialog.setDefaultSuffix(QString::fromUtf8(Input(r, 3)));
    QFileDialog::Options options;
    // The test is inverted because Qt asks before overwriting unless told not to, while the
    // Windows flag has to request the question.
    if (!(r.flags & 0x00000002)) // OFN_OVERWRITEPROMPT
        options |= QFileDialog::DontConfirmOverwrite;
    if (r.flags & 0x00100000) // OFN_NODEREFERENCELINKS
        options |= QFileDialog::DontResolveSymlinks;
    dialog.setOptions(options);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {IDCANCEL, {}};
    // Back to counting from 1: the second filter is found at 1 and gives 2. A filter not found
    // gives -1 + 1 = 0, which is reported as 1.
    int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    std::vector<std::string> values = {dialog.selectedFiles().front().toStdString(), std::to_string(index > 0 ? index : 1)};
    // Further chosen files follow the filter index.
    for (qsizetype i = 1; i < dialog.selectedFiles().size(); ++i)
        values.push_back(dialog.selectedFiles()[i].toStdString());
    return {IDOK, values};
}

ModalAnswer ShowFolderDialog(const ModalRequest& r) {
    QString folder = QFileDialog::getExistingDirectory(ParentOf(r.owner), QString::fromUtf8(r.caption));
    if (folder.isEmpty())
        return {IDCANCEL, {}};
    return {IDOK, {folder.toStdString()}};
}

ModalAnswer ShowFontDialog(const ModalRequest& r) {
    QFont initial(QString::fromUtf8(Input(r, 0)));
    // The sign is dropped, so -16 and 16 both ask for 16 pixels; 0 or an empty input keeps Qt's
    // default size.
    int height = std::abs(std::atoi(Input(r, 1).c_str()));
    if (height > 0)
        initial.setPixelSize(height);
    // Weights collapse to bold or not: 700 is bold, 500 is not, and the answer holds only 700 or
    // 400.
    initial.setBold(std::atoi(Input(r, 2).c_str()) >= 600);
    initial.setItalic(Input(r, 3) == "1");
    QFontDialog::FontDialogOptions options;
    if (Input(r, 6) == "1")
        options |= QFontDialog::MonospacedFonts;
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, initial, ParentOf(r.owner), QString::fromUtf8(r.caption), options);
    if (!ok)
        return {IDCANCEL, {}};
    // A font sized in points has pixelSize -1, so its size is converted at 96 dpi: 12 points give
    // 12 * 96 / 72 = 16, returned as -16. The division drops fractions, so 10 points give 13.
    int pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSize() * 96 / 72;
    return {IDOK,
            {font.family().toStdString(), std::to_string(-pixels), std::to_string(font.bold() ? 700 : 400),
             font.italic() ? "1" : "0", font.underline() ? "1" : "0", font.strikeOut() ? "1" : "0"}};
}

ModalAnswer Present(const ModalRequest& r) {
    if (IsGuiThread()) {
        switch (r.kind) {
        case ModalKind::FileDialog: return ShowFileDialog(r);
        case ModalKind::FolderDialog: return ShowFolderDialog(r);
        case ModalKind::FontDialog: return ShowFontDialog(r);
        default: break;
        }
    }
    if (r.kind == ModalKind::MessageBox) {
        if (IsGuiThread())
            return ShowMessageBox(r);
        ModalAnswer answer{CancelAnswer(r), {}};
        // The lambda writes into this stack frame, so RunOnGuiThread must not return while it can
        // still run. Until it has run, the answer is the cancel one set above.
        RunOnGuiThread([&] { answer = ShowMessageBox(r); });
        return answer;
    }
    if (r.kind == ModalKind::PrintDialog && IsGuiThread())
        return PresentPrintRequest(r);
    if (r.kind == ModalKind::Dialog && IsGuiThread()) {
        // The request does not name its dialog; the one to run is taken from CDialog::Running, and
        // the result of its exec is the answer.
        if (CDialog* dialog = CDialog::Running(); dialog && dialog->Dialog())
            return {dialog->Dialog()->exec(), {}};
    }
    return {CancelAnswer(r), {}};
}

} // namespace

void InstallWidgetModalPresenter() {
    SetModalPresenter([](const ModalRequest& r) -> ModalAnswer {
        // Checked at each request, so the presenter may be installed before the application object
        // exists; Qt cannot create widgets without one.
        if (!QApplication::instance())
            return {CancelAnswer(r), {}};
        return Present(r);
    });
}

} // namespace win
