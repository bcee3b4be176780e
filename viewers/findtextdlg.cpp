// The search dialog, built in code with its control ids.
#include "viewers/findtextdlg.h"

#include <cstdio>

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/app.h"
#include "platform/base/modal.h"
#include "shared/viewercontext.h"

CFindTextDlg::CFindTextDlg(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {}

// Folds the base dialog's result into two values: IDOK stays IDOK, and a close by another route or
// a failure code becomes IDCANCEL, so callers can test for one value.
int CFindTextDlg::DoModal() {
    return win::CDialog::DoModal(m_hParent) == win::IDOK ? win::IDOK : win::IDCANCEL;
}

// Builds the controls first and then sets their state from the shared context. The control ids
// matter: SetAnswerValues and OnOK find the controls again by id, not by pointer. Without a
// context the text starts empty, both boxes are clear and Exact match is chosen.
win::BOOL CFindTextDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    const ViewerContext* ctx = g_pViewerContext;
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Fi&nd what:"), dialog);
    auto* edit = new QLineEdit(dialog);
    edit->setMaxLength(255);
    edit->setMinimumWidth(240);
    // The length is bounded by the array, so a text that fills SearchText without a zero byte is
    // still read within it.
    if (ctx)
        edit->setText(QString::fromLatin1(ctx->SearchText,
                                          static_cast<int>(qstrnlen(ctx->SearchText, sizeof ctx->SearchText))));
    SetDlgCtrlID(edit, kTextEdit);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit);
    layout->addLayout(row);

    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    auto* matchCase = new QCheckBox(QStringLiteral("Match &case"), dialog);
    auto* wholeWord = new QCheckBox(QStringLiteral("Match &whole word"), dialog);
    SetDlgCtrlID(matchCase, kMatchCase);
    SetDlgCtrlID(wholeWord, kWholeWord);
    checks->addWidget(matchCase);
    checks->addWidget(wholeWord);
    checks->addStretch();
    options->addLayout(checks);
    auto* kind = new QGroupBox(QStringLiteral("Match"), dialog);
    auto* kindLayout = new QVBoxLayout(kind);
    auto* exact = new QRadioButton(QStringLiteral("&Exact match"), kind);
    auto* best = new QRadioButton(QStringLiteral("&Best match"), kind);
    SetDlgCtrlID(exact, kExactMatch);
    SetDlgCtrlID(best, kBestMatch);
    kindLayout->addWidget(exact);
    kindLayout->addWidget(best);
    options->addWidget(kind);
    layout->addLayout(options);
    layout->addLayout(MakeOkCancelRow(dialog, "&Find", "Cancel"));

    matchCase->setChecked(ctx && ctx->MatchCase);
    wholeWord->setChecked(ctx && ctx->WholeWord);
    const bool approximate = ctx && ctx->ApproxMatch;
    (approximate ? best : exact)->setChecked(true);
    // Set by hand once, because the connection below is made after the radio buttons got their
    // first state and so does not report it.
    wholeWord->setEnabled(!approximate);
    QObject::connect(best, &QRadioButton::toggled, wholeWord, [wholeWord](bool on) { wholeWord->setEnabled(!on); });
    edit->setFocus();
    edit->selectAll();
    return win::TRUE;
}

// Fills the controls as a user would and leaves the storing to OnOK. Missing values leave their
// controls unchanged: "abc" and "1" set the text and Match case and nothing else.
void CFindTextDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kTextEdit)); edit && !values.empty())
        edit->setText(QString::fromStdString(values[0]));
    const int boxes[] = {kMatchCase, kWholeWord};
    for (std::size_t i = 0; i < 2 && i + 1 < values.size(); ++i)
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(boxes[i])))
            box->setChecked(values[i + 1] == "1");
    // Checking one button unchecks the other in the group; the toggled signal then updates Match
    // whole word.
    if (values.size() > 3)
        if (auto* radio = qobject_cast<QRadioButton*>(GetDlgItem(values[3] == "1" ? kBestMatch : kExactMatch)))
            radio->setChecked(true);
}

// Stores before EndDialog, so that the context is current by the time DoModal returns. snprintf
// cuts the text to the size of SearchText and ends it with a zero byte.
void CFindTextDlg::OnOK() {
    if (ViewerContext* ctx = g_pViewerContext) {
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kTextEdit)))
            std::snprintf(ctx->SearchText, sizeof ctx->SearchText, "%s", edit->text().toLatin1().constData());
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kMatchCase)))
            ctx->MatchCase = box->isChecked();
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(kWholeWord)))
            ctx->WholeWord = box->isChecked();
        if (auto* radio = qobject_cast<QRadioButton*>(GetDlgItem(kBestMatch)))
            ctx->ApproxMatch = radio->isChecked();
    }
    EndDialog(win::IDOK);
}
