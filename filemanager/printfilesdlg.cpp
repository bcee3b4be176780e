// The Print Files dialog, built in code with its control ids.
#include "filemanager/printfilesdlg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/fileclass.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/printrecords.h"
#include "platform/base/winini.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fontfiles.h"
#include "platform/gdi/printer.h"
#include "platform/ui/printdlg.h"
#include "shared/viewercontext.h"

namespace {

// Shows a modeless print dialog for a list of files and runs the printing from it. The constructor
// loads the settings from the shared viewer context, OnInitDialog builds a General page plus a
// Text page for mode 1 or a Graphics page for mode 2, and RunPrint writes the settings back before
// it goes through the files. m_bPrinting marks a run in progress: it locks the settings, and
// Cancel clears it to stop the loop. Every run ends in Close, which frees the file list, notifies
// the owner and destroys the window, while the object itself is left for others to delete.
constexpr int kMaxFonts = 64;
constexpr const char* kPaperSizes[] = {"Letter", "A4"};
constexpr const char* kLayouts[] = {"One page per sheet (Portrait)", "One page per sheet (Landscape)",
                                    "Two pages per sheet (Landscape)"};

QString Text(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// %g drops trailing zeros, so a margin of 1.0 shows as "1" and 0.75 as "0.75".
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

template <class T>
T* Item(const win::CDialog& dialog, int id) {
    return qobject_cast<T*>(dialog.GetDlgItem(id));
}

// Passed through the enumeration's LPARAM: seen filters out repeated names, and count is both the
// next free row of names and the final number of fonts.
struct FontNames {
    std::set<std::string> seen;
    char (*names)[32];
    int count = 0;
};

// The return value steers the enumeration: 1 goes on, also past a font that was skipped, and 0
// stops it.
int AddFixedPitchFamily(const win::LOGFONTA* font, const win::TEXTMETRICA*, win::DWORD, win::LPARAM data) {
    auto* list = reinterpret_cast<FontNames*>(data);
    if ((font->lfPitchAndFamily & 3) != 1) // FIXED_PITCH
        return 1;
    // The length is bounded by the array, so a face name that fills it without a NUL is still read
    // correctly.
    const std::string name(font->lfFaceName, strnlen(font->lfFaceName, sizeof font->lfFaceName));
    if (name.empty() || !list->seen.insert(name).second)
        return 1;
    std::snprintf(list->names[list->count], 32, "%.31s", name.c_str());
    // The 64th name makes count equal to kMaxFonts and returns 0, so the row index never goes
    // beyond 63.
    return ++list->count < kMaxFonts ? 1 : 0;
}

} // namespace

// Takes ownership of files. Without a viewer context the members keep their own defaults.
CPrintDlg::CPrintDlg(win::HWND owner, win::HGLOBAL files, int mode)
    : win::CDialog(kTemplateCaption), m_hOwner(owner), m_hFiles(files), m_nMode(mode) {
    if (ViewerContext* context = g_pViewerContext) {
        m_bUseActiveX = context->UseActiveXPrint;
        m_bHeader = context->PrintHeader;
        // Margins, option and scale are taken over only for graphics; in the other modes these
        // members have no controls and are not written back.
        if (m_nMode == 2) {
            m_fTop = context->MarginTop;
            m_fBottom = context->MarginBottom;
            m_fLeft = context->MarginLeft;
            m_fRight = context->MarginRight;
            // The context stores the chosen option as a control id, the member as an index from 0:
            // kIdBestFit + 2 becomes 2, the Margins button. An id outside the four falls back to
            // 0, best fit.
            m_nOption = context->PrintOption >= kIdBestFit && context->PrintOption <= kIdScale
                            ? context->PrintOption - kIdBestFit
                            : 0;
            m_nScaleX = context->PrintScaleX;
            m_nScaleY = context->PrintScaleY;
        }
        m_nFontIndex = context->PrintFontIndex;
        m_nTab = context->PrintTab;
        m_nLayout = context->PrintLayout;
        m_nPaperSize = context->PaperSize;
    }
}

// Close sets m_hFiles to null after freeing it, so the handle is freed here only for a dialog that
// never closed itself. The window is destroyed before the QDialog behind it is deleted.
CPrintDlg::~CPrintDlg() {
    if (m_hFiles)
        win::GlobalFree(m_hFiles);
    DestroyWindow();
    delete m_pDialog.data();
}

win::BOOL CPrintDlg::Create() {
    // On failure the object still owns its file list; the caller deletes the object, and that
    // frees the list.
    if (!CreateModeless(m_hOwner))
        return win::FALSE;
    QDialog* dialog = Dialog();
    FixSizeUnlessResizable();
    dialog->adjustSize();
    if (QWidget* owner = dialog->parentWidget()) {
        // move sets the top left corner, so half the dialog's size is taken off: an owner centred
        // at 500, 400 and a dialog of 300 by 200 give 350, 300. adjustSize has to come first, or
        // the size would not be final.
        const QPoint centre = owner->geometry().center();
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->show();
    dialog->raise();
    return win::TRUE;
}

win::BOOL CPrintDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    // Kept for the destructor, which deletes the QDialog through it.
    m_pDialog = dialog;
    dialog->setModal(false);
    dialog->setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    ViewerContext scratch{};
    ViewerContext& context = g_pViewerContext ? *g_pViewerContext : scratch;

    auto* outer = new QHBoxLayout(dialog);
    auto* left = new QVBoxLayout;
    outer->addLayout(left, 1);

    auto* tabs = new QTabBar(dialog);
    SetDlgCtrlID(tabs, kIdTabs);
    tabs->setExpanding(false);
    // SelectPage finds a page by comparing the tab's text with the page's object name. The two
    // must stay the same string, so a renamed or translated tab needs the same change in
    // setObjectName.
    tabs->addTab("General");
    if (m_nMode == 1)
        tabs->addTab("Text");
    else if (m_nMode == 2)
        tabs->addTab("Graphics");
    left->addWidget(tabs);

    auto* frame = new QGroupBox(dialog);
    auto* pages = new QVBoxLayout(frame);
    left->addWidget(frame, 1);
    // Makes a label with its control id and ties it to a field, so that the letter after the &
    // moves the focus there.
    auto label = [&](QWidget* page, int id, const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, page);
        SetDlgCtrlID(l, id);
        l->setBuddy(buddy);
        return l;
    };

    // General.
    auto* general = new QWidget(frame);
    general->setObjectName("General");
    {
        auto* grid = new QGridLayout(general);
        auto* copies = new QLineEdit(general);
        SetDlgCtrlID(copies, kIdCopies);
        // A validator still lets an unfinished entry, such as an empty field, stand while typing,
        // so WriteSettings clamps the number again.
        copies->setValidator(new QIntValidator(1, 9999, copies));
        copies->setText(QString::number(m_nCopies));
        copies->setMaximumWidth(80);
        grid->addWidget(label(general, kIdCopiesLabel, "&Copies:", copies), 0, 0);
        grid->addWidget(copies, 0, 1, Qt::AlignLeft);
        auto* activeX = new QCheckBox("&Use ActiveX", general);
        SetDlgCtrlID(activeX, kIdUseActiveX);
        activeX->setChecked(m_bUseActiveX != 0);
        grid->addWidget(activeX, 1, 0, 1, 2);
        auto* headers = new QCheckBox("Print &headers", general);
        SetDlgCtrlID(headers, kIdHeaders);
        headers->setChecked(m_bHeader != 0);
        grid->addWidget(headers, 2, 0, 1, 2);
        // The print range stays hidden: a sheet prints with "All", sheet 1.
        auto* range = new QGroupBox("Print range", general);
        // The hidden controls must exist all the same: in mode 3 WriteSettings reads the sheet
        // number and the "All" choice from them.
        SetDlgCtrlID(range, kIdRangeGroup);
        auto* rangeLayout = new QHBoxLayout(range);
        auto* all = new QRadioButton("&All", range);
        SetDlgCtrlID(all, kIdAllSheets);
        all->setChecked(m_bAllSheets != 0);
        auto* number = new QRadioButton("&Sheet number", range);
        SetDlgCtrlID(number, kIdSheetNumber);
        number->setChecked(m_bAllSheets == 0);
        auto* sheet = new QLineEdit(QString::number(m_nSheet), range);
        SetDlgCtrlID(sheet, kIdSheet);
        sheet->setValidator(new QIntValidator(1, 65535, sheet));
        rangeLayout->addWidget(all);
        rangeLayout->addWidget(number);
        rangeLayout->addWidget(sheet);
        range->hide();
        grid->addWidget(range, 3, 0, 1, 2);
        grid->setRowStretch(4, 1);
        grid->setColumnStretch(1, 1);
    }
    pages->addWidget(general);

    if (m_nMode == 1) {
        auto* text = new QWidget(frame);
        text->setObjectName("Text");
        auto* grid = new QGridLayout(text);
        auto* font = new QComboBox(text);
        SetDlgCtrlID(font, kIdFont);
        // Must run before the loop below, which reads the names and the count it leaves in the
        // context.
        FillFontList(context);
        for (int i = 0; i < context.PrinterFontCount && context.PrinterFonts; ++i)
            font->addItem(QString::fromLatin1(context.PrinterFonts[i]));
        // A stored index that no longer fits the printer's fonts is ignored, and the box stays on
        // its first entry.
        if (m_nFontIndex >= 0 && m_nFontIndex < font->count())
            font->setCurrentIndex(m_nFontIndex);
        auto* tab = new QComboBox(text);
        SetDlgCtrlID(tab, kIdTab);
        tab->setEditable(true);
        tab->addItems({"4", "8"});
        // 4 and 8 select their list entries; any other stored length, such as 6, goes into the
        // editable field as text.
        if (m_nTab == 4 || m_nTab == 8)
            tab->setCurrentIndex(m_nTab == 4 ? 0 : 1);
        else
            tab->setEditText(QString::number(m_nTab));
        auto* paper = new QComboBox(text);
        SetDlgCtrlID(paper, kIdPaper);
        for (const char* name : kPaperSizes)
            paper->addItem(name);
        paper->setCurrentIndex(m_nPaperSize ? 1 : 0);
        auto* layout = new QComboBox(text);
        SetDlgCtrlID(layout, kIdLayout);
        for (const char* name : kLayouts)
            layout->addItem(name);
        layout->setCurrentIndex(m_nLayout >= 0 && m_nLayout < 3 ? m_nLayout : 0);
        grid->addWidget(label(text, kIdFontLabel, "&Font type:", font), 0, 0);
        grid->addWidget(font, 0, 1);
        grid->addWidget(label(text, kIdTabLabel, "&Tab length (in spaces):", tab), 1, 0);
        grid->addWidget(tab, 1, 1);
        grid->addWidget(label(text, kIdPaperLabel, "&Paper size:", paper), 2, 0);
        grid->addWidget(paper, 2, 1);
        grid->addWidget(label(text, kIdLayoutLabel, "&Layout:", layout), 3, 0);
        grid->addWidget(layout, 3, 1);
        grid->setRowStretch(4, 1);
        grid->setColumnStretch(1, 1);
        // Only General is left visible while the dialog is built; SelectPage swaps the pages from
        // then on.
        text->hide();
        pages->addWidget(text);
    } else if (m_nMode == 2) {
        auto* graphics = new QWidget(frame);
        graphics->setObjectName("Graphics");
        auto* grid = new QGridLayout(graphics);
        auto* group = new QButtonGroup(graphics);
        const char* options[] = {"&Best fit", "Stretch to &page", "&Margins", "&Scale"};
        for (int i = 0; i < 4; ++i) {
            auto* radio = new QRadioButton(options[i], graphics);
            // Relies on the ids of the four option buttons being consecutive, in the order of the
            // texts above; OnOptionChosen and WriteSettings count on the same order.
            SetDlgCtrlID(radio, kIdBestFit + i);
            group->addButton(radio, i);
            radio->setChecked(i == m_nOption);
            grid->addWidget(radio, i, 0);
        }
        // idClicked is sent for a user's click but not for the setChecked calls above, so the
        // starting state of the fields needs the separate OnOptionChosen call further down.
        QObject::connect(group, &QButtonGroup::idClicked, dialog, [this](int) { OnOptionChosen(); });
        struct Field {
            int labelId, id;
            const char* text;
            std::string value;
        } margins[] = {{kIdTopLabel, kIdTop, "&Top:", Number(m_fTop)},
                       {kIdBottomLabel, kIdBottom, "B&ottom:", Number(m_fBottom)},
                       {kIdLeftLabel, kIdLeft, "&Left:", Number(m_fLeft)},
                       {kIdRightLabel, kIdRight, "&Right:", Number(m_fRight)}};
        auto* marginBox = new QGridLayout;
        for (int i = 0; i < 4; ++i) {
            auto* edit = new QLineEdit(Text(margins[i].value), graphics);
            SetDlgCtrlID(edit, margins[i].id);
            edit->setValidator(new QDoubleValidator(0, 100, 3, edit));
            edit->setMaximumWidth(70);
            // Two fields to a row, each with its label before it: Top takes columns 0 and 1 of row
            // 0, Bottom columns 2 and 3, and Left and Right follow in row 1.
            marginBox->addWidget(label(graphics, margins[i].labelId, margins[i].text, edit), i / 2, (i % 2) * 2);
            marginBox->addWidget(edit, i / 2, (i % 2) * 2 + 1);
        }
        // Row 2 is that of the Margins button, so its fields stand beside it; the scale fields
        // join the Scale button in row 3 the same way.
        grid->addLayout(marginBox, 2, 1, 1, 1);
        auto* scaleBox = new QHBoxLayout;
        struct Scale {
            int labelId, id;
            const char* text;
            short value;
        } scales[] = {{kIdXLabel, kIdX, "&X axis:", m_nScaleX}, {kIdYLabel, kIdY, "&Y axis:", m_nScaleY}};
        for (const Scale& s : scales) {
            auto* edit = new QLineEdit(QString::number(s.value), graphics);
            SetDlgCtrlID(edit, s.id);
            edit->setValidator(new QIntValidator(-32768, 32767, edit));
            edit->setMaximumWidth(70);
            scaleBox->addWidget(label(graphics, s.labelId, s.text, edit));
            scaleBox->addWidget(edit);
        }
        scaleBox->addStretch(1);
        grid->addLayout(scaleBox, 3, 1);
        grid->setRowStretch(4, 1);
        graphics->hide();
        pages->addWidget(graphics);
    }
    // Every page takes the room of the largest, so a page change keeps the size.
    QSize room;
    // Direct children only: these are the pages, while a deeper search would also give each edit
    // field and label the size of a whole page.
    for (QWidget* page : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        room = room.expandedTo(page->sizeHint());
    for (QWidget* page : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        page->setMinimumSize(room);
    // Connected only now because adding the first tab already sends currentChanged, at a time when
    // the pages do not exist yet. The first page is chosen by the SelectPage call at the end.
    QObject::connect(tabs, &QTabBar::currentChanged, dialog, [this](int index) { SelectPage(index); });

    auto* status = new QLabel("Ready", dialog);
    SetDlgCtrlID(status, kIdStatus);
    status->setMinimumWidth(320);
    // With the Ignored policy the width of a long path does not count in the layout, so the window
    // does not grow with the file being printed; the minimum of 320 keeps the line readable.
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // File names may hold characters such as '<', which must not be taken for markup.
    status->setTextFormat(Qt::PlainText);
    left->addWidget(status);
    auto* progress = new QProgressBar(dialog);
    SetDlgCtrlID(progress, kIdProgress);
    // A range of 0 to 0 would make Qt show a busy bar, so an idle bar gets 0 to 1.
    progress->setRange(0, 1);
    progress->setValue(0);
    progress->setTextVisible(false);
    left->addWidget(progress);

    auto* buttons = new QVBoxLayout;
    outer->addLayout(buttons);
    struct Button {
        int id;
        const char* text;
    } list[] = {{kIdPrint, "Print"},    {kIdApplicationPrint, "Application Print"}, {kIdSetup, "Setup..."},
                {kIdHelp, "Help"},      {win::IDCANCEL, "Cancel"}};
    for (const Button& b : list) {
        auto* button = new QPushButton(b.text, dialog);
        SetDlgCtrlID(button, b.id);
        // Qt makes push buttons in a dialog auto-default, so Enter in a field could otherwise
        // press one and start printing.
        button->setAutoDefault(false);
        buttons->addWidget(button);
        // Copied so that the lambda holds the value; the list it comes from is gone when the
        // button is clicked.
        const int id = b.id;
        QObject::connect(button, &QPushButton::clicked, dialog, [this, id] {
            switch (id) {
            case kIdPrint: RunPrint(false); break;
            case kIdApplicationPrint: RunPrint(true); break;
            case kIdSetup: OnSetup(); break;
            case kIdHelp: OnHelp(); break;
            default: OnCancel(); break;
            }
        });
    }
    buttons->addStretch(1);

    if (m_nMode == 2)
        OnOptionChosen();
    SelectPage(0);
    return win::TRUE;
}

// Lists the fixed-pitch families of the default printer in the context, for the font box of the
// Text page.
void CPrintDlg::FillFontList(ViewerContext& context) {
    if (!context.PrinterFontList) {
        // Allocated when the context has no list yet and left locked, because PrinterFonts points
        // into it. 64 names of 32 bytes make 2048 bytes, so this size and the limit in
        // AddFixedPitchFamily have to change together.
        context.PrinterFontList = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, kMaxFonts * 32);
        context.PrinterFonts =
            context.PrinterFontList ? static_cast<char(*)[32]>(win::GlobalLock(context.PrinterFontList)) : nullptr;
    }
    // Reset first, so that a failure further down leaves an empty list and not the count of an
    // earlier printer.
    context.PrinterFontCount = 0;
    char device[129] = {};
    win::GetProfileStringA("windows", "device", "", device, sizeof device);
    // "name,driver,port"
    std::string text(device);
    // "Office,winspool,LPT1:" gives the name "Office" and the driver "winspool". Without a comma
    // the whole text is the name and the driver stays empty; an empty text means no default
    // printer, and no device context is made.
    const std::size_t first = text.find(',');
    const std::string name = text.substr(0, first);
    std::string driver, port;
    if (first != std::string::npos) {
        const std::size_t second = text.find(',', first + 1);
        driver = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos)
            port = text.substr(second + 1);
    }
    win::HDC dc = name.empty() ? nullptr : win::CreateDCA(driver.c_str(), name.c_str(), nullptr, nullptr);
    if (dc && context.PrinterFonts) {
        FontNames list{{}, context.PrinterFonts, 0};
        win::LOGFONTA any{};
        // With this character set and no face name the enumeration covers all families, and it may
        // report one family several times, once per character set; the seen set keeps one of each.
        any.lfCharSet = 1; // DEFAULT_CHARSET
        win::EnumFontFamiliesExA(dc, &any, &AddFixedPitchFamily, reinterpret_cast<win::LPARAM>(&list), 0);
        context.PrinterFontCount = list.count;
    }
    if (dc)
        win::DeleteDC(dc);
    if (!dc || context.PrinterFontCount == 0)
        context.PrintOutput = 1;
}

void CPrintDlg::SelectPage(int index) {
    auto* tabs = Item<QTabBar>(*this, kIdTabs);
    if (!tabs || index < 0 || index >= tabs->count())
        return;
    // The change calls this function again with the same index, which now matches and goes on to
    // the pages; the outer call then repeats the same visibility, which changes nothing.
    if (tabs->currentIndex() != index)
        tabs->setCurrentIndex(index); // comes back through currentChanged
    const QString name = tabs->tabText(index);
    for (const char* page : {"General", "Text", "Graphics"})
        if (auto* widget = Dialog()->findChild<QWidget*>(page))
            widget->setVisible(name == page);
}

// Enables the margin fields only for option 2 and the scale fields only for option 3, and neither
// while printing. Controls that do not exist in the current mode are passed over.
void CPrintDlg::OnOptionChosen() {
    int option = 0;
    for (int i = 0; i < 4; ++i)
        if (auto* radio = Item<QRadioButton>(*this, kIdBestFit + i); radio && radio->isChecked())
            option = i;
    for (int id : {kIdTopLabel, kIdTop, kIdBottomLabel, kIdBottom, kIdLeftLabel, kIdLeft, kIdRightLabel, kIdRight})
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(option == 2 && !m_bPrinting);
    for (int id : {kIdXLabel, kIdX, kIdYLabel, kIdY})
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(option == 3 && !m_bPrinting);
}

// Reads the controls into the members and from there into the context. Only the settings of the
// current mode are written, besides the copies, headers and ActiveX choices common to all modes,
// so the values of the other modes stay as they were.
void CPrintDlg::WriteSettings(ViewerContext& context) {
    // A missing control reads as an empty text, which the number conversions below turn into 0.
    auto text = [this](int id) {
        if (auto* edit = Item<QLineEdit>(*this, id))
            return edit->text().toStdString();
        return std::string();
    };
    if (m_nMode == 2) {
        m_fTop = std::strtof(text(kIdTop).c_str(), nullptr);
        m_fBottom = std::strtof(text(kIdBottom).c_str(), nullptr);
        m_fLeft = std::strtof(text(kIdLeft).c_str(), nullptr);
        m_fRight = std::strtof(text(kIdRight).c_str(), nullptr);
        for (int i = 0; i < 4; ++i)
            if (auto* radio = Item<QRadioButton>(*this, kIdBestFit + i); radio && radio->isChecked())
                m_nOption = i;
        // Clamped before the cast: 40000 becomes 32767, where a bare cast to short would turn it
        // into -25536.
        m_nScaleX = static_cast<short>(std::clamp(std::atoi(text(kIdX).c_str()), -32768, 32767));
        m_nScaleY = static_cast<short>(std::clamp(std::atoi(text(kIdY).c_str()), -32768, 32767));
        context.MarginTop = m_fTop;
        context.MarginBottom = m_fBottom;
        context.MarginLeft = m_fLeft;
        context.MarginRight = m_fRight;
        // Back to a control id, the form the constructor expects when it loads the option again.
        context.PrintOption = static_cast<std::int16_t>(kIdBestFit + m_nOption);
        context.PrintScaleX = m_nScaleX;
        context.PrintScaleY = m_nScaleY;
    } else if (m_nMode == 1) {
        // An empty box has the current index -1, which is stored as 0; the layout and paper boxes
        // are treated alike.
        if (auto* font = Item<QComboBox>(*this, kIdFont))
            m_nFontIndex = std::max(0, font->currentIndex());
        if (auto* tab = Item<QComboBox>(*this, kIdTab))
            m_nTab = std::atoi(tab->currentText().toStdString().c_str());
        // A length out of range is replaced and not clamped: both "abc", which reads as 0, and
        // "33" give 8.
        if (m_nTab < 1 || m_nTab > 32)
            m_nTab = 8;
        if (auto* layout = Item<QComboBox>(*this, kIdLayout))
            m_nLayout = std::max(0, layout->currentIndex());
        if (auto* paper = Item<QComboBox>(*this, kIdPaper))
            m_nPaperSize = std::max(0, paper->currentIndex());
        context.PrintFontIndex = m_nFontIndex;
        context.PrintTab = m_nTab;
        context.PrintLayout = m_nLayout;
        context.PaperSize = m_nPaperSize;
    } else if (m_nMode == 3) {
        if (auto* sheet = Item<QLineEdit>(*this, kIdSheet))
            m_nSheet = std::clamp(std::atoi(sheet->text().toStdString().c_str()), 1, 65535);
        if (auto* all = Item<QRadioButton>(*this, kIdAllSheets))
            m_bAllSheets = all->isChecked() ? 1 : 0;
        context.PrintSheet = m_nSheet;
        context.PrintAllSheets = m_bAllSheets;
    }
    // An empty field reads as 0 and becomes 1 copy; the upper limit of 9999 also fits the 16-bit
    // field of the context.
    m_nCopies = std::clamp(std::atoi(text(kIdCopies).c_str()), 1, 9999);
    if (auto* headers = Item<QCheckBox>(*this, kIdHeaders))
        m_bHeader = headers->isChecked() ? 1 : 0;
    if (auto* activeX = Item<QCheckBox>(*this, kIdUseActiveX))
        m_bUseActiveX = activeX->isChecked() ? 1 : 0;
    context.Copies = static_cast<std::int16_t>(m_nCopies);
    context.PrintHeader = m_bHeader;
    context.UseActiveXPrint = m_bUseActiveX;
}

// Cancel is left out of the list on purpose to stay usable, since it is the way to stop a run.
void CPrintDlg::EnableSettings(bool enable) {
    const int settings[] = {kIdTabs,        kIdCopies,  kIdCopiesLabel, kIdUseActiveX, kIdHeaders, kIdFont,
                            kIdFontLabel,   kIdTab,     kIdTabLabel,    kIdPaper,      kIdPaperLabel,
                            kIdLayout,      kIdLayoutLabel, kIdBestFit, kIdStretch,    kIdMargins, kIdScale,
                            kIdPrint,       kIdApplicationPrint, kIdSetup, kIdHelp};
    for (int id : settings)
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(enable);
    // The margin and scale fields are not in the list above, as their state also depends on the
    // chosen option and on m_bPrinting.
    OnOptionChosen();
}

// Does nothing while a run is in progress or without a viewer context. Otherwise the dialog closes
// at the end, whether the files were printed, failed or were cut short by Cancel.
void CPrintDlg::RunPrint(bool application) {
    if (m_bPrinting || !g_pViewerContext)
        return;
    WriteSettings(*g_pViewerContext);
    // The index 0xFFFFFFFF asks for the number of files in place of a name.
    const win::UINT count = win::DragQueryFileA(m_hFiles, 0xFFFFFFFFu, nullptr, 0);
    auto* progress = Item<QProgressBar>(*this, kIdProgress);
    auto* status = Item<QLabel>(*this, kIdStatus);
    if (progress) {
        // At least 1, so that an empty list does not turn the bar into a busy indicator.
        progress->setRange(0, static_cast<int>(std::max<win::UINT>(count, 1)));
        progress->setValue(0);
    }
    // Must be set before EnableSettings, whose call to OnOptionChosen reads it; the other way
    // round, the margin or scale fields would stay open during the run.
    m_bPrinting = true;
    EnableSettings(false);
    for (win::UINT i = 0; i < count; ++i) {
        // The length comes back without the closing NUL, so the second call is given length + 1;
        // the extra byte lands on the string's own terminator.
        const win::UINT length = win::DragQueryFileA(m_hFiles, i, nullptr, 0);
        std::string path(length, '\0');
        win::DragQueryFileA(m_hFiles, i, path.data(), length + 1);
        if (status) {
            // A long path is shortened in its middle; the tip holds it whole.
            status->setToolTip(Text(path));
            status->setText(status->fontMetrics().elidedText(Text(path), Qt::ElideMiddle, status->width()));
        }
        PrintOneFile(static_cast<int>(i), path, application);
        if (progress)
            progress->setValue(static_cast<int>(i + 1));
        // OnCancel clears the flag while a file is being printed; the remaining files are then
        // left out.
        if (!m_bPrinting)
            break;
    }
    m_bPrinting = false;
    Close();
}

// Plain printing passes the owner window to the library, while application printing passes the
// path and reports a failure in a message box. A failed file does not stop the run.
void CPrintDlg::PrintOneFile(int, const std::string& path, bool application) {
    if (!application) {
        if (auto print = lumen::Library::Get<19>())
            print(m_hOwner); // its result means nothing here
        return;
    }
    ViewerContext& context = *g_pViewerContext;
    // The preview's own type code comes back once the file is printed.
    const std::uint16_t shownType = context.FileType;
    ClassifyFileByName(path.c_str());
    // Stays false unless the library call returns 0, so a file that does not open, a path the
    // context does not take and a missing library function all end in the same message.
    bool printed = false;
    // A file that is gone or unreadable is reported, not handed on.
    if (std::FILE* file = std::fopen(path.c_str(), "rb"); !file)
        ;
    else if (std::fclose(file), SetViewerContextPath(context.FilePath, path.c_str()) &&
        SetViewerContextPath(context.DocumentPath, path.c_str())) {
        if (auto print = lumen::Library::Get<18>())
            printed = print(path.c_str()) == 0;
    }
    context.FileType = shownType;
    if (!printed) {
        const std::string text = "Error launching application for printing " + path + ".";
        win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}

void CPrintDlg::OnSetup() {
    if (!g_pViewerContext)
        return;
    ViewerContext& context = *g_pViewerContext;
    // Anything but IDOK leaves the orientation in the context as it was.
    if (win::RunPrintSetupDialog(m_hWnd, context.DevMode, context.DevNames) != win::IDOK)
        return;
    if (context.DevMode) {
        // The orientation is copied out because the settings block is locked only for this read; a
        // block that cannot be locked changes nothing.
        if (const auto* mode = static_cast<const win::DEVMODEA*>(win::GlobalLock(context.DevMode))) {
            context.Orientation = mode->dmOrientation;
            win::GlobalUnlock(context.DevMode);
        }
    }
}

void CPrintDlg::OnHelp() {
    win::AfxMessageBox("Print prints the previewed file as the preview shows it, with the settings of these pages.\n"
                       "Application Print prints each file by its own type.\n"
                       "Setup... chooses the printer. Cancel stops printing after the current file.",
                       win::MB_OK | win::MB_ICONINFORMATION);
}

// During a run this only asks for the stop, and RunPrint closes the dialog once its loop ends;
// closing here would free the file list the loop still reads.
void CPrintDlg::OnCancel() {
    if (m_bPrinting) {
        m_bPrinting = false; // the run stops after the current file
        return;
    }
    Close();
}

void CPrintDlg::Close() {
    if (m_hFiles) {
        win::GlobalFree(m_hFiles);
        // Cleared so that neither a second Close nor the destructor frees the handle again.
        m_hFiles = nullptr;
    }
    if (m_hOwner)
        win::PostMessage(m_hOwner, WM_PRINTDLG_DONE, 0, reinterpret_cast<win::LPARAM>(this));
    if (QDialog* dialog = Dialog())
        dialog->hide();
    DestroyWindow();
}
