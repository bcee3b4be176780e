// Viewer and interface pages of the Default Options sheet (see viewpages.h).
#include "core/viewpages.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/appservicesui.h"
#include "core/options.h"
#include "core/textutil.h"
#include "editors/services.h"
#include "filemanager/viewoptions.h"
#include "platform/base/commondialogs.h"
#include "platform/base/memory.h"
#include "platform/gdi/fonts.h"
#include "shared/viewercontext.h"

namespace {

// Four pages of the options sheet, each editing a copy of the program's option globals. A
// constructor copies the globals into members, DoDataExchange moves the members to and from the
// controls, and OnOK writes them back, so the exchange has to save the controls before OnOK runs.
// The preview and view window pages also write some values to the profile themselves. Fonts are
// held as pending copies on the preview page and reach the editors and the shared viewer record in
// OnOK. Control ids count per page only: 1019 is a font list on one and a button on another.
std::string FaceName(const win::LOGFONTA& font) {
    return std::string(font.lfFaceName, strnlen(font.lfFaceName, sizeof font.lfFaceName));
}

// The field is cleared first and at most its size less one is copied, so it always ends in a zero.
// With the usual 32-byte field a 40-byte name is cut to 31 bytes.
void SetFaceName(win::LOGFONTA& font, const std::string& name) {
    std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
    std::memcpy(font.lfFaceName, name.data(), std::min(name.size(), sizeof font.lfFaceName - 1));
}

// The sizes are compared first, since std::equal would otherwise read past the end of a shorter b.
// The casts matter because tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Falls back to 96, the customary screen density, when there is no GUI application or no primary
// screen.
int ScreenPixelsPerInchY() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* screen = app->primaryScreen())
            return static_cast<int>(screen->logicalDotsPerInchY());
    return 96;
}

// Rounds to the nearest whole number, with halves going away from zero for either sign. The
// product is 64 bits wide so that it can't overflow before the division. The denominator must be
// positive.
int MulDiv(int number, int numerator, int denominator) {
    long long product = static_cast<long long>(number) * numerator;
    long long half = denominator / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

// Passes the list position, not the text, so the order in which items are added is part of the
// stored value. With nothing selected the index comes back as -1, and the caller has to cope with
// that. A missing combo leaves the index unchanged.
void DDX_CBIndex(win::CDataExchange* dx, int id, int& index) {
    dx->m_idLastControl = id;
    auto* combo = qobject_cast<QComboBox*>(dx->m_pDlgWnd->GetDlgItem(id));
    if (!combo)
        return;
    if (dx->m_bSaveAndValidate)
        index = combo->currentIndex();
    else
        combo->setCurrentIndex(index);
}

} // namespace

// Builds the font from TextLogFont, so callers change that record first. The old font is deleted
// before its handle is overwritten, which would otherwise leak it. Without a shared record there
// is nothing to do.
void RecreateViewerTextFont() {
    if (!g_pViewerContext)
        return;
    if (g_pViewerContext->TextFont)
        win::DeleteObject(g_pViewerContext->TextFont);
    g_pViewerContext->TextFont = win::CreateFontIndirectA(&g_pViewerContext->TextLogFont);
}

// ---- General::Preview ----

CViewOptions::CViewOptions() : CPropertyPage(IDD_VIEW_OPTIONS, "General::Preview") {
    // The value is the position in the radio group: 0 is "Fit video to window", 1 is "Keep video
    // size".
    m_nVideo = g_optViewResizeAviWindow ? 1 : 0;
    m_bSoundOff = g_optViewSoundOff;
    m_bWrap = g_optViewWrap;
    m_bTextWrap = g_optViewTextWrap;
    // The option is stored as a negative, so the check box shows its opposite; OnOK turns it round
    // again.
    m_bSingleClick = g_optViewNoFtpPreview == 0 ? 1 : 0;
}

void CViewOptions::CreateControls() {
    AddRadio(3406, "Fit &video to window", win::TRUE);
    AddRadio(3407, "&Keep video size");
    AddCheck(1265, "Sound &off");
    AddCheck(1266, "Fit image to window");
    AddCheck(1040, "&Word wrapping");
    AddCheck(1366, "&Single click and view");
    QComboBox* fonts = AddCombo(1019, "&Font:", win::FALSE);
    // The order decides what ChosenFont means: position 0 is the editor font and position 1 the
    // viewers' text font.
    fonts->addItem(QString::fromUtf8(LoadText(165)));
    fonts->addItem(QString::fromUtf8(LoadText(166)));
    // Nothing is chosen until the user picks which font to change; say so
    // rather than show a blank box.
    fonts->setPlaceholderText(QStringLiteral("Choose which font to change"));
    // This must come after the items are added, because Qt selects the first item put into an
    // empty combo box.
    fonts->setCurrentIndex(-1);
    AddEdit(3764);
    AddButton(3765, "...");
    AddButton(3814, "D&efault");
}

void CViewOptions::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Radio(dx, 3406, m_nVideo);
    win::DDX_Check(dx, 1265, m_bSoundOff);
    // Despite its name, m_bWrap belongs to "Fit image to window"; word wrapping is m_bTextWrap.
    win::DDX_Check(dx, 1266, m_bWrap);
    win::DDX_Check(dx, 1040, m_bTextWrap);
    win::DDX_Check(dx, 1366, m_bSingleClick);
}

win::BOOL CViewOptions::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // The name edit and both buttons act on the chosen font, so they stay disabled until OnCommand
    // sees a choice in 1019.
    for (int id : {3764, 3765, 3814})
        EnableDlgItem(id, win::FALSE);
    return win::TRUE;
}

// -1 means that nothing is chosen, and also that the combo doesn't exist.
int CViewOptions::ChosenFont() const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(1019));
    return combo ? combo->currentIndex() : -1;
}

// A pending copy wins over the font in use, so choosing or resetting twice builds on the user's
// last change. An empty face name marks a copy as unused, and OnOK applies the same test.
win::LOGFONTA CViewOptions::CurrentFont(int which) const {
    const win::LOGFONTA& copy = which == 0 ? m_editorFont : m_textFont;
    if (copy.lfFaceName[0])
        return copy;
    if (which == 0)
        return Editors().GetEditorFont();
    return g_pViewerContext ? g_pViewerContext->TextLogFont : win::LOGFONTA{};
}

void CViewOptions::OnCommand(win::UINT id) {
    // Read afresh on each command, as all the font controls depend on it. A negative value makes
    // each of the three cases return without touching a font.
    const int which = ChosenFont();
    switch (id) {
    case 1019:
        if (which < 0)
            return;
        for (int control : {3764, 3765, 3814})
            EnableDlgItem(control, win::TRUE);
        SetDlgItemText(3764, FaceName(CurrentFont(which)));
        break;
    case 3765: {
        if (which < 0)
            return;
        win::LOGFONTA font = CurrentFont(which);
        // The dialog edits a local copy, so cancelling leaves the pending font as it was.
        if (ChooseFontDialog(GetSafeHwnd(), font, which == 0 ? win::TRUE : win::FALSE)) {
            (which == 0 ? m_editorFont : m_textFont) = font;
            SetDlgItemText(3764, FaceName(font));
            SetModified(win::TRUE);
        }
        break;
    }
    case 3814: {
        if (which < 0)
            return;
        win::LOGFONTA& copy = which == 0 ? m_editorFont : m_textFont;
        // Starts from the current font so that everything but height and face, such as weight and
        // character set, is kept.
        copy = CurrentFont(which);
        // Eight points in pixels: at 96 dots per inch 8 * 96 = 768, plus half of 72 is 804, and
        // 804 / 72 gives 11. The minus sign tells the font mapper that this is the character
        // height, not the cell height.
        copy.lfHeight = -MulDiv(8, ScreenPixelsPerInchY(), 72);
        SetFaceName(copy, LoadText(which == 0 ? 65514 : 65513));
        SetDlgItemText(3764, FaceName(copy));
        SetModified(win::TRUE);
        break;
    }
    default: break;
    }
}

void CViewOptions::OnOK() {
    // 1
    g_optViewSoundOff = m_bSoundOff;
    g_optViewTextWrap = m_bTextWrap;
    g_optViewResizeAviWindow = m_nVideo == 1 ? 1 : 0;
    // 2: the viewers rebuild the current image's DIB.
    if (g_pViewerContext && g_pViewerContext->CurrentDib) {
        win::GlobalFree(g_pViewerContext->CurrentDib);
        // The record lives on after the page, so a handle left here would be freed a second time
        // by the next OK.
        g_pViewerContext->CurrentDib = nullptr;
    }
    // 3: a face name typed for the text font. Only while that font is the
    // one chosen and the edit holds a name: the edit shows the editor font's
    // name otherwise, and nothing before a font is chosen.
    const std::string typed = GetDlgItemText(3764);
    // Case is ignored in the comparison, so retyping the same name in other letters doesn't
    // rebuild the font.
    if (g_pViewerContext && ChosenFont() == 1 && !typed.empty() &&
        !EqualNoCase(typed, FaceName(g_pViewerContext->TextLogFont))) {
        SetFaceName(g_pViewerContext->TextLogFont, typed);
        RecreateViewerTextFont();
    }
    // 4
    g_optViewNoPreview = g_optViewNoFtpPreview = m_bSingleClick ? 0 : 1;
    g_optViewWrap = m_bWrap;
    CBriskBApp& app = TheApp();
    const std::string section = DefaultSectionName();
    app.WriteProfileInt(section.c_str(), "no preview", g_optViewNoPreview);
    app.WriteProfileInt(section.c_str(), "no ftp preview", g_optViewNoFtpPreview);
    app.WriteProfileInt(section.c_str(), "wrap", g_optViewWrap);
    // 5, 6
    if (m_editorFont.lfFaceName[0])
        Editors().SetEditorFont(m_editorFont);
    if (m_textFont.lfFaceName[0] && g_pViewerContext) {
        // The whole record is replaced, not just the face, and it has to be in place before the
        // font is rebuilt from it.
        g_pViewerContext->TextLogFont = m_textFont;
        RecreateViewerTextFont();
    }
}

// ---- General::View Windows ----

CViewWindowOptions::CViewWindowOptions() : CPropertyPage(IDD_VIEW_WINDOW_OPTIONS, "General::View Windows") {
    m_bLimit = g_optViewLimit;
    m_nSize = g_optViewSize;
    m_nUnit = g_optViewUnit;
    m_bSkipType = g_optViewSkipType;
    m_strSkipFile = g_optViewSkipFile;
    m_bEditorLimit = g_optViewEditorLimit;
    // The count is kept as a signed 16-bit value, and the cast brings large ones back: 40000 is
    // stored as -25536 and shown as 40000 again.
    m_nNumberOfView = static_cast<std::uint16_t>(g_optViewNumberOfView);
}

void CViewWindowOptions::CreateControls() {
    AddCheck(3408, "&Skip file size over");
    AddEdit(3304);
    QComboBox* units = AddCombo(3302, {}, win::FALSE);
    // The position in this list is stored as the unit and picks the factor in OnOK, so a new order
    // here needs the same order there.
    for (win::UINT id : {65491u, 65492u, 65493u})
        units->addItem(QString::fromUtf8(LoadText(id)));
    AddCheck(1362, "Skip the following file t&ypes or files (\";\" as delimiter)");
    AddEdit(1218);
    AddCheck(1422, "Limit the number of view &windows");
    AddSpinEdit(3753, 1009, {}, 1, 65535);
}

void CViewWindowOptions::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 3408, m_bLimit);
    win::DDX_Text(dx, 3304, m_nSize);
    // Each range check comes straight after its own field's exchange, because a failed check
    // refers to the last control exchanged.
    win::DDV_MinMaxInt(dx, m_nSize, 0, 65535);
    DDX_CBIndex(dx, 3302, m_nUnit);
    win::DDX_Check(dx, 1362, m_bSkipType);
    win::DDX_Text(dx, 1218, m_strSkipFile);
    win::DDX_Check(dx, 1422, m_bEditorLimit);
    win::DDX_Text(dx, 3753, m_nNumberOfView);
    win::DDV_MinMaxInt(dx, m_nNumberOfView, 1, 65535);
}

win::BOOL CViewWindowOptions::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    UpdateEnabling();
    return win::TRUE;
}

// Each check box governs the fields next to it. The window limit has two controls, the edit 3753
// and its spin button 1009, which have to change together.
void CViewWindowOptions::UpdateEnabling() {
    EnableDlgItem(3304, IsDlgButtonChecked(3408));
    EnableDlgItem(3302, IsDlgButtonChecked(3408));
    EnableDlgItem(1218, IsDlgButtonChecked(1362));
    EnableDlgItem(3753, IsDlgButtonChecked(1422));
    EnableDlgItem(1009, IsDlgButtonChecked(1422));
}

void CViewWindowOptions::OnCommand(win::UINT id) {
    // The other ids need nothing here, since only these three boxes change what is enabled.
    if (id == 3408 || id == 1362 || id == 1422)
        UpdateEnabling();
}

void CViewWindowOptions::OnOK() {
    g_optViewSkipType = m_bSkipType;
    // The list of types is taken over only while the box is checked; otherwise the stored one
    // stays, here and in the profile.
    if (m_bSkipType)
        g_optViewSkipFile = m_strSkipFile;
    // Zero becomes 1, so at least one view window is allowed.
    g_optViewNumberOfView = static_cast<std::int16_t>(m_nNumberOfView == 0 ? 1 : m_nNumberOfView);
    g_optViewSize = m_nSize;
    // An empty unit selection is -1 and becomes 0, which also keeps it from being a negative index
    // into the factors below.
    g_optViewUnit = m_nUnit < 0 ? 0 : m_nUnit;
    g_optViewLimit = m_bLimit;
    g_optViewEditorLimit = m_bEditorLimit;
    if (m_bLimit && m_nSize != 0) {
        static const std::int64_t kFactor[3] = {1000, 1, 1000000};
        // 500 with unit 0 gives 500,000 and with unit 2 gives 500,000,000. A unit above 2 is
        // treated as 0. The size is widened before multiplying, as 65535 * 1,000,000 doesn't fit
        // in 32 bits.
        g_viewOpenSizeLimit = static_cast<std::int64_t>(m_nSize) * kFactor[g_optViewUnit > 2 ? 0 : g_optViewUnit];
    }
    CBriskBApp& app = TheApp();
    const std::string section = DefaultSectionName();
    const char* s = section.c_str();
    app.WriteProfileInt(s, "view limit", g_optViewLimit);
    // Written as unsigned so that the profile shows 40000 and not -25536.
    app.WriteProfileInt(s, "number of view", static_cast<std::uint16_t>(g_optViewNumberOfView));
    app.WriteProfileInt(s, "view unit", g_optViewUnit);
    app.WriteProfileInt(s, "view size", g_optViewSize);
    app.WriteProfileInt(s, "skip type", g_optViewSkipType);
    app.WriteProfileInt(s, "editor limit", g_optViewEditorLimit);
    if (m_bSkipType)
        app.WriteProfileString(s, "skip file", g_optViewSkipFile.c_str());
}

// ---- Interface ----

CInternetOption::CInternetOption() : CPropertyPage(IDD_INTERNET_OPTION, "Interface") {
    m_bStatus = g_optFtpStatus;
    m_bDump = g_optFtpDump;
    m_nDumpData = g_optFtpDumpData;
    // The options say "silent" while the boxes say "show", so both progress values are inverted
    // here and again in OnOK.
    m_bProgress = g_optFtpSilent ? 0 : 1;
    m_bProgressPreview = g_optFtpSilentPreview ? 0 : 1;
    m_bFtpSave = g_optViewFtpSave;
    m_bRemoveQueue = g_optFtpRemoveQueue;
}

void CInternetOption::CreateControls() {
    AddCheck(1357, "Show &status window");
    AddCheck(1339, "Show received &raw data");
    AddRadio(980, "Show first &512 bytes of received data", win::TRUE);
    AddRadio(981, "Show &all data");
    AddRadio(982, "Show &control data only");
    AddCheck(1359, "Show progress &bar");
    AddCheck(1362, "Show &progress bar for Preview/Open");
    AddCheck(1360, "S&ave FTP Neighborhood");
    AddCheck(1363, "Remove Queue item when transfer completes successfully");
}

void CInternetOption::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 1357, m_bStatus);
    win::DDX_Check(dx, 1339, m_bDump);
    // Only the first button's id is given; the value is the position in the group, 0 for 980 up to
    // 2 for 982.
    win::DDX_Radio(dx, 980, m_nDumpData);
    win::DDX_Check(dx, 1359, m_bProgress);
    win::DDX_Check(dx, 1362, m_bProgressPreview);
    win::DDX_Check(dx, 1360, m_bFtpSave);
    win::DDX_Check(dx, 1363, m_bRemoveQueue);
}

void CInternetOption::OnOK() {
    g_optFtpStatus = m_bStatus;
    g_optFtpDump = m_bDump;
    // No selected button gives -1, which is stored as 0, the first choice.
    g_optFtpDumpData = m_nDumpData < 0 ? 0 : m_nDumpData;
    g_optFtpSilent = m_bProgress ? 0 : 1;
    g_optFtpSilentPreview = m_bProgressPreview ? 0 : 1;
    g_optViewFtpSave = m_bFtpSave;
    g_optFtpRemoveQueue = m_bRemoveQueue;
}

// ---- Interface::Sound ----

CSoundPage::CSoundPage() : CPropertyPage(IDD_SOUND_PAGE, "Interface::Sound") {
    m_bConnect = g_optFtpConnectSound;
    m_strConnectWave = g_optFtpConnectSoundWave;
    m_bEnd = g_optFtpEndSound;
    m_strEndWave = g_optFtpEndSoundWave;
}

void CSoundPage::CreateControls() {
    AddCheck(1015, "&Connected");
    AddEdit(1306);
    AddButton(1018, "Browse...");
    AddCheck(30003, "&Transfer ended");
    AddEdit(1307);
    AddButton(1019, "Browse...");
}

void CSoundPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 1015, m_bConnect);
    win::DDX_Text(dx, 1306, m_strConnectWave);
    win::DDX_Check(dx, 30003, m_bEnd);
    win::DDX_Text(dx, 1307, m_strEndWave);
}

// Puts the chosen path into the edit only; the member gets it at the next exchange and the option
// in OnOK. The folder, by contrast, is remembered at once, even if the sheet is cancelled later.
void CSoundPage::Browse(int editId) {
    CBriskBApp& app = TheApp();
    std::string documents;
    GetSpecialFolderPath(CSIDL_PERSONAL, documents);
    win::FileDialogSpec spec;
    spec.owner = GetSafeHwnd();
    spec.title = LoadTextString(575);
    spec.filter = LoadTextString(584);
    spec.fileName = "*.wav";
    // The last folder used comes first, and the user's documents folder serves when none is
    // stored.
    spec.initialFolder = app.GetProfileString("Sound", "Dir", documents.c_str());
    spec.flags = win::OFN_FILEMUSTEXIST | win::OFN_PATHMUSTEXIST;
    if (!win::RunFileDialog(spec))
        return;
    SetDlgItemText(editId, spec.fileName);
    SetModified(win::TRUE);
    std::size_t slash = spec.fileName.rfind('/');
    // The slash is dropped unless it is the root: "/music/ding.wav" stores "/music", while
    // "/ding.wav" has its slash at 0 and stores "/".
    if (slash != std::string::npos)
        app.WriteProfileString("Sound", "Dir", spec.fileName.substr(0, slash == 0 ? 1 : slash).c_str());
}

// Each button fills the edit beside it: 1018 the connect sound, 1019 the end sound.
void CSoundPage::OnCommand(win::UINT id) {
    if (id == 1018)
        Browse(1306);
    else if (id == 1019)
        Browse(1307);
}

void CSoundPage::OnOK() {
    g_optFtpConnectSound = m_bConnect;
    g_optFtpConnectSoundWave = m_strConnectWave;
    g_optFtpEndSound = m_bEnd;
    g_optFtpEndSoundWave = m_strEndWave;
}
