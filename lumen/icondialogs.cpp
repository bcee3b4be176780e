// The icon choosers: a list, Extract and Cancel, and the picture strip.
#include "lumen/icondialogs.h"

#include <cstdio>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/modal.h"
#include "platform/gdi/icon.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// The handle lives only for this call: it is rendered over light grey (240, 240, 240) and
// destroyed, and the caller keeps just the picture. An image that makes no icon gives a null
// QImage, which ShowSelected turns into an empty strip.
QImage PictureOf(const IconImageEntry& image) {
    win::HICON icon = IconHandleOf(image);
    if (!icon)
        return QImage();
    QImage picture = win::gdi::IconImage(icon, qRgb(0xF0, 0xF0, 0xF0));
    win::DestroyIcon(icon);
    return picture;
}

win::HWND Owner() {
    ViewerContext* ctx = State().context;
    return ctx ? ctx->OwnerWindow : nullptr;
}

} // namespace

CIconChooser::CIconChooser(std::string title, std::vector<std::string> lines)
    : win::CDialog(std::move(title)), m_lines(std::move(lines)) {}

// Builds the list on the left and the buttons with the strip on the right. The strip exists before
// the selection signal is connected, since the handler draws into it.
win::BOOL CIconChooser::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* row = new QHBoxLayout(dialog);
    m_pList = new QListWidget(dialog);
    SetDlgCtrlID(m_pList, kIdList);
    for (const std::string& line : m_lines)
        m_pList->addItem(QString::fromUtf8(line.c_str()));
    m_pList->setMinimumSize(180, 160);
    row->addWidget(m_pList, 1);
    auto* side = new QVBoxLayout;
    auto* extract = new QPushButton("Extract", dialog);
    auto* cancel = new QPushButton("Cancel", dialog);
    SetDlgCtrlID(extract, win::IDOK);
    SetDlgCtrlID(cancel, win::IDCANCEL);
    extract->setDefault(true);
    // The click goes through the virtual OnOK, not straight to EndDialog, so that the check for an
    // empty selection applies.
    QObject::connect(extract, &QPushButton::clicked, dialog, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    side->addWidget(extract);
    side->addWidget(cancel);
    // The strip below Cancel shows the selected picture, centred.
    m_pStrip = new QLabel(dialog);
    m_pStrip->setAlignment(Qt::AlignCenter);
    m_pStrip->setMinimumSize(72, 72);
    side->addWidget(m_pStrip, 1);
    row->addLayout(side);
    QObject::connect(m_pList, &QListWidget::currentRowChanged, dialog, [this](int line) {
        m_nSelected = line;
        ShowSelected();
    });
    if (!m_lines.empty())
        m_pList->setCurrentRow(0);
    // Set directly as well, so the state is right for an empty list too, where no row change is
    // signalled; ShowSelected then clears the strip.
    m_nSelected = m_lines.empty() ? -1 : 0;
    ShowSelected();
    return win::TRUE;
}

void CIconChooser::ShowSelected() {
    if (!m_pStrip)
        return;
    const QImage picture = m_nSelected >= 0 ? Picture(m_nSelected) : QImage();
    m_pStrip->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

// The first value is a zero-based line. With three lines, "2" selects the last and "3" selects
// none, so a following OnOK is refused. Text that is not a number reads as 0 and selects the first
// line.
void CIconChooser::SetAnswerValues(const std::vector<std::string>& values) {
    if (values.empty() || !m_pList)
        return;
    const int line = std::atoi(values[0].c_str());
    m_pList->setCurrentRow(line >= 0 && line < static_cast<int>(m_lines.size()) ? line : -1);
    if (line < 0 || line >= static_cast<int>(m_lines.size()))
        m_nSelected = -1;
}

// Without a selection the user gets message 461 and the dialog stays open, so IDOK from here
// implies a valid line.
void CIconChooser::OnOK() {
    if (m_nSelected < 0) {
        ShowErrorMessage(461);
        return;
    }
    EndDialog(win::IDOK);
}

// Keeps a reference to the list, not a copy, so the list must outlive the dialog. The base starts
// with no lines; they are added here, before OnInitDialog reads them. One line per image in order
// makes the line number the image's index.
CExtractImageDlg::CExtractImageDlg(const IconList& list) : CIconChooser("Extract Image", {}), m_list(list) {
    for (const IconImageEntry& image : list.images) {
        char line[96];
        std::snprintf(line, sizeof line, GetResString(613), image.width, image.height, image.colourBits);
        m_lines.push_back(line);
    }
}

QImage CExtractImageDlg::Picture(int line) const {
    return line >= 0 && line < static_cast<int>(m_list.images.size()) ? PictureOf(m_list.images[std::size_t(line)])
                                                                      : QImage();
}

int CExtractImageDlg::Run() {
    return DoModal(Owner()) == win::IDOK ? Selected() : -1;
}

// "#12" is shown through string 611 with the number 12, any other name through string 612. It is
// static because the constructor calls it before the members exist.
std::vector<std::string> CExtractIconDlg::Lines(const std::vector<std::string>& groups) {
    std::vector<std::string> lines;
    for (const std::string& group : groups) {
        char line[300];
        if (!group.empty() && group[0] == '#')
            std::snprintf(line, sizeof line, GetResString(611), std::atoi(group.c_str() + 1));
        else
            std::snprintf(line, sizeof line, GetResString(612), group.c_str());
        lines.push_back(line);
    }
    return lines;
}

// The base class is initialised first, so Lines reads `groups` before it is moved into the member.
CExtractIconDlg::CExtractIconDlg(std::string program, std::vector<std::string> groups)
    : CIconChooser("Extract Icon", Lines(groups)), m_strProgram(std::move(program)), m_groups(std::move(groups)) {}

QImage CExtractIconDlg::Picture(int line) const {
    if (line < 0 || line >= static_cast<int>(m_groups.size()))
        return QImage();
    // The program is opened again for each selected line, so nothing is kept between previews.
    std::optional<IconImageEntry> best = BestGroupImage(m_strProgram.c_str(), m_groups[std::size_t(line)]);
    return best ? PictureOf(*best) : QImage();
}

std::string CExtractIconDlg::Run() {
    // A program without icon groups closes the chooser at once.
    if (m_groups.empty())
        return {};
    // Lines and m_groups run in parallel, so the selected line indexes the original name,
    // including its "#" form, and not the text shown.
    return DoModal(Owner()) == win::IDOK && Selected() >= 0 ? m_groups[std::size_t(Selected())] : std::string();
}

} // namespace lumen
