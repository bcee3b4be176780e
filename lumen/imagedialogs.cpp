/*
 * Runs small modal dialogs for the image viewers and hands their results back through the shared
 * ViewerContext. The dialogs with a Run method follow one path: OnInitDialog builds the controls
 * and publishes the window as ActiveDialog, OnOK stores the input in the context, and Run clears
 * ActiveDialog and returns 1 or 0. Scripted answers fill the same controls before OnOK, so they go
 * through the same handling as typed input. The replace confirmation differs: each button ends it
 * with its own id. A missing context is tolerated throughout; the values are then simply not
 * stored.
 */
#include "lumen/imagedialogs.h"

#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "lumen/lumen32.h"
#include "platform/base/localtime.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Each edit holds 1 to 32,767: no zero-sized bitmap and no size that a
// 16-bit field would turn negative.
constexpr int kMaxAreaSide = 32767;

ViewerContext* Context() {
    return State().context;
}

win::HWND Owner() {
    return Context() ? Context()->OwnerWindow : nullptr;
}

// The window handle is valid only while its dialog is open, so each Run method resets this to null
// after DoModal.
void SetActive(win::HWND dialog) {
    if (Context())
        Context()->ActiveDialog = dialog;
}

QLineEdit* Edit(QDialog* dialog, int id, int maxLength) {
    auto* edit = new QLineEdit(dialog);
    win::CDialog::SetDlgCtrlID(edit, id);
    edit->setMaxLength(maxLength);
    return edit;
}

// " %lu bytes " and the last write in the locale's short date and time.
std::string SizeDateTime(const char* path) {
    // A file that cannot be examined gives an empty string, and the confirmation then shows a
    // blank line for it.
    struct stat st {};
    if (::stat(path, &st) != 0)
        return {};
    char size[48];
    std::snprintf(size, sizeof size, " %lu bytes ", static_cast<unsigned long>(st.st_size));
    std::tm local{};
    const std::time_t t = st.st_mtime;
    ::localtime_r(&t, &local);
    win::SYSTEMTIME when{};
    // The C time structure counts years from 1900 and months from 0, while SYSTEMTIME holds plain
    // numbers: 124 and 0 become 2024 and 1. Weekdays start with Sunday as 0 in both.
    when.wYear = static_cast<win::WORD>(local.tm_year + 1900);
    when.wMonth = static_cast<win::WORD>(local.tm_mon + 1);
    when.wDay = static_cast<win::WORD>(local.tm_mday);
    when.wDayOfWeek = static_cast<win::WORD>(local.tm_wday);
    when.wHour = static_cast<win::WORD>(local.tm_hour);
    when.wMinute = static_cast<win::WORD>(local.tm_min);
    when.wSecond = static_cast<win::WORD>(local.tm_sec);
    std::string date = win::FormatLocalDate(&when, win::DATE_SHORTDATE | win::LOCALE_NOUSEROVERRIDE_FLAG);
    std::string time = win::FormatLocalTime(&when, win::LOCALE_NOUSEROVERRIDE_FLAG);
    // Date and time are each cut to 40 bytes, which bounds the length of the line.
    date.resize(std::min<std::size_t>(date.size(), 40));
    time.resize(std::min<std::size_t>(time.size(), 40));
    return size + date + " " + time;
}

} // namespace

// The resource string is itself the format, so it may hold at most one placeholder, and that must
// be %s. A null argument prints as empty text. Longer texts are cut to the buffers: 160 characters
// for the format and 399 for the result.
int ShowFormattedMessage(win::UINT id, win::UINT style, const char* argument) {
    char format[161];
    std::snprintf(format, sizeof format, "%s", GetResString(id));
    char text[400];
    std::snprintf(text, sizeof text, format, argument ? argument : "");
    char caption[64];
    std::snprintf(caption, sizeof caption, "%s", GetResString(4));
    const int pressed = win::MessageBox(win::GetFocus(), text, caption, style);
    // Takes at most one waiting message off the queue and discards it, without waiting if there is
    // none.
    win::MSG pending{};
    win::PeekMessage(&pending, nullptr, 0, 0, win::PM_REMOVE);
    return pressed;
}

CDefineAreaSizeDlg::CDefineAreaSizeDlg() : win::CDialog("Define Area Size") {}

win::BOOL CDefineAreaSizeDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    ViewerContext* ctx = Context();
    // If either side is unset, both are replaced by the screen's size, so the edits do not open
    // with a zero or a mixed pair.
    if (ctx && (ctx->PreviewWidth == 0 || ctx->PreviewHeight == 0)) {
        ctx->PreviewWidth = win::GetSystemMetricsScreenWidth();
        ctx->PreviewHeight = win::GetSystemMetricsScreenHeight();
    }
    auto* column = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    // Five characters are enough for the largest side, 32767, but also allow 99999, so the range
    // still has to be checked.
    m_pWidth = Edit(dialog, kIdWidth, 5);
    m_pHeight = Edit(dialog, kIdHeight, 5);
    m_pWidth->setValidator(new QIntValidator(1, kMaxAreaSide, m_pWidth));
    m_pHeight->setValidator(new QIntValidator(1, kMaxAreaSide, m_pHeight));
    if (ctx) {
        m_pWidth->setText(QString::number(static_cast<unsigned>(ctx->PreviewWidth)));
        m_pHeight->setText(QString::number(static_cast<unsigned>(ctx->PreviewHeight)));
    }
    auto* widthLabel = new QLabel("&Width:", dialog);
    auto* heightLabel = new QLabel("&Height:", dialog);
    SetDlgCtrlID(widthLabel, 3705);
    SetDlgCtrlID(heightLabel, 3707);
    widthLabel->setBuddy(m_pWidth);
    heightLabel->setBuddy(m_pHeight);
    form->addRow(widthLabel, m_pWidth);
    form->addRow(heightLabel, m_pHeight);
    column->addLayout(form);
    column->addLayout(MakeOkCancelRow(dialog));
    m_pWidth->selectAll();
    m_pWidth->setFocus();
    SetActive(m_hWnd);
    return win::TRUE;
}

// Text set from code is not held back by the validator, so OnOK has to check the range itself. A
// single value changes the width only.
void CDefineAreaSizeDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (values.size() >= 1 && m_pWidth)
        m_pWidth->setText(QString::fromStdString(values[0]));
    if (values.size() >= 2 && m_pHeight)
        m_pHeight->setText(QString::fromStdString(values[1]));
}

void CDefineAreaSizeDlg::OnOK() {
    bool okWidth = false, okHeight = false;
    // The flags tell text that is no number from a real 0; both are refused below.
    const int width = m_pWidth ? m_pWidth->text().trimmed().toInt(&okWidth) : 0;
    const int height = m_pHeight ? m_pHeight->text().trimmed().toInt(&okHeight) : 0;
    // Out of range: the dialog stays open on the wrong edit.
    if (!okWidth || width < 1 || width > kMaxAreaSide) {
        m_pWidth->selectAll();
        m_pWidth->setFocus();
        return;
    }
    if (!okHeight || height < 1 || height > kMaxAreaSide) {
        m_pHeight->selectAll();
        m_pHeight->setFocus();
        return;
    }
    if (ViewerContext* ctx = Context()) {
        // The frame takes the same size as the preview. Both are stored only after both sides have
        // passed, so a refused entry changes nothing.
        ctx->PreviewWidth = ctx->FrameWidth = width;
        ctx->PreviewHeight = ctx->FrameHeight = height;
    }
    m_bAccepted = true;
    EndDialog(win::IDOK);
}

int CDefineAreaSizeDlg::Run() {
    m_bAccepted = false;
    const int pressed = DoModal(Owner());
    SetActive(nullptr);
    // Both conditions are needed: IDOK alone does not prove that OnOK accepted and stored the
    // values.
    return pressed == win::IDOK && m_bAccepted ? 1 : 0;
}

CEnterFrameDlg::CEnterFrameDlg(long maximum, bool timeValue)
    : win::CDialog("Enter Frame"), m_nMaximum(maximum), m_bTimeValue(timeValue) {}

win::BOOL CEnterFrameDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    // FrameNumber holds the maximum while the dialog is open. OnOK replaces it with the entered
    // number; after Cancel the maximum stays, so callers must look at the result of Run first.
    if (ViewerContext* ctx = Context())
        ctx->FrameNumber = static_cast<std::int32_t>(m_nMaximum);
    auto* column = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    m_pFrame = Edit(dialog, kIdFrame, 11);
    // The validator only keeps out signs and letters. The real limit is tested in OnOK, which can
    // name it in a message.
    m_pFrame->setValidator(new QIntValidator(0, INT_MAX, m_pFrame));
    m_pFrame->setText("0");
    auto* label = new QLabel(m_bTimeValue ? "Time Value:" : "&Frame number:", dialog);
    SetDlgCtrlID(label, 3705);
    label->setBuddy(m_pFrame);
    form->addRow(label, m_pFrame);
    column->addLayout(form);
    column->addLayout(MakeOkCancelRow(dialog));
    m_pFrame->selectAll();
    m_pFrame->setFocus();
    SetActive(m_hWnd);
    return win::TRUE;
}

void CEnterFrameDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (!values.empty() && m_pFrame)
        m_pFrame->setText(QString::fromStdString(values[0]));
}

void CEnterFrameDlg::OnOK() {
    const std::string text = m_pFrame ? m_pFrame->text().left(11).toStdString() : std::string();
    // Empty text reads as 0, and reading stops at the first character that is not a digit, so
    // "12x" gives 12.
    long number = std::strtol(text.c_str(), nullptr, 10);
    // The maximum itself is allowed: with 99, an entry of 99 passes, while 100 shows message 498
    // with the limit and leaves the dialog open.
    if (number > m_nMaximum) {
        char maximum[24];
        std::snprintf(maximum, sizeof maximum, "%ld", m_nMaximum);
        ShowFormattedMessage(498, win::MB_ICONERROR, maximum);
        return;
    }
    // A scripted answer can be negative, since it bypasses the validator; it counts as frame 0.
    if (number < 0)
        number = 0;
    if (ViewerContext* ctx = Context())
        ctx->FrameNumber = static_cast<std::int32_t>(number);
    m_bAccepted = true;
    EndDialog(win::IDOK);
}

int CEnterFrameDlg::Run() {
    m_bAccepted = false;
    const int pressed = DoModal(Owner());
    SetActive(nullptr);
    return pressed == win::IDOK && m_bAccepted ? 1 : 0;
}

CSelectSizeDlg::CSelectSizeDlg() : win::CDialog("Select Size") {}

win::BOOL CSelectSizeDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* column = new QVBoxLayout(dialog);
    auto* label = new QLabel("&Select size:", dialog);
    m_pList = new QListWidget(dialog);
    SetDlgCtrlID(m_pList, kIdList);
    // The order matters: OnOK derives the resolution number from the row, so a line moved or
    // inserted here changes what each choice means.
    for (const char* line : {"128 x 192", "256 x 384", "512 x 768", "1024 x 1536", "2048 x 3072", "4096 x 6144"})
        m_pList->addItem(line);
    // Tall enough for all six lines without scrolling; the factor must follow the number of lines
    // above.
    m_pList->setFixedHeight(m_pList->sizeHintForRow(0) * 6 + 2 * m_pList->frameWidth() + 4);
    label->setBuddy(m_pList);
    column->addWidget(label);
    column->addWidget(m_pList);
    column->addLayout(MakeOkCancelRow(dialog));
    SetActive(m_hWnd);
    return win::TRUE;
}

void CSelectSizeDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (!values.empty() && m_pList)
        m_pList->setCurrentRow(std::atoi(values[0].c_str()));
}

void CSelectSizeDlg::OnOK() {
    const int row = m_pList ? m_pList->currentRow() : -1;
    if (ViewerContext* ctx = Context())
        ctx->PcdResolution = row >= 0 ? row + 1 : 1;
    EndDialog(win::IDOK);
}

int CSelectSizeDlg::Run() {
    const int pressed = DoModal(Owner());
    SetActive(nullptr);
    return pressed == win::IDOK ? 1 : 0;
}

CConfirmReplaceDlg::CConfirmReplaceDlg(std::string source, std::string destination)
    : win::CDialog("Confirm File Replace"), m_source(std::move(source)), m_destination(std::move(destination)) {}

win::BOOL CConfirmReplaceDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* column = new QVBoxLayout(dialog);
    auto* grid = new QGridLayout;
    // Places a value in the grid under its control id. The text can be selected with the mouse, so
    // a path can be copied.
    auto text = [&](int id, const std::string& value, int row, int col) {
        auto* label = new QLabel(QString::fromStdString(value), dialog);
        SetDlgCtrlID(label, id);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, col);
    };
    grid->addWidget(new QLabel("Replace:", dialog), 0, 0);
    // The file to be overwritten comes first, with its size and date below it, then the file that
    // replaces it, so the two can be compared.
    text(3151, m_destination, 0, 1);
    text(3153, SizeDateTime(m_destination.c_str()), 1, 1);
    grid->addWidget(new QLabel("With:", dialog), 2, 0);
    text(3152, m_source, 2, 1);
    text(3154, SizeDateTime(m_source.c_str()), 3, 1);
    column->addLayout(grid);
    auto* row = new QHBoxLayout;
    // The id is also the dialog's result: Yes gives IDOK, Yes to All 3143, No 3144. Callers have
    // to tell these apart, not just test for IDOK.
    const struct {
        const char* label;
        int id;
    } buttons[] = {{"&Yes", win::IDOK}, {"Yes to &All", 3143}, {"&No", 3144}, {"&Cancel", win::IDCANCEL}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.label, dialog);
        SetDlgCtrlID(button, b.id);
        // The handler runs after this loop has ended, so it captures the id by value.
        const int id = b.id;
        QObject::connect(button, &QPushButton::clicked, dialog, [this, id] { EndDialog(id); });
        row->addWidget(button);
        if (id == win::IDOK)
            button->setDefault(true);
    }
    column->addLayout(row);
    if (ViewerContext* ctx = Context())
        ctx->ActiveDialog = m_hWnd;
    return win::TRUE;
}

} // namespace lumen
