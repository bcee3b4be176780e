/*
 * Reads a binary dialog template, plain or extended, into a DialogTemplate and builds Qt widgets
 * from it. ParseDialogTemplate takes the fields in order through Reader, whose failure flag stays
 * set, so the test at the end covers the reads before it. CTemplateDialog::CreateIndirect parses
 * first and then makes the modeless dialog, whose OnInitDialog measures the font and places the
 * controls. CreateTemplateControls takes any parent widget, and the base units passed to it must
 * come from that parent's font.
 */
#include "platform/ui/dlgtemplate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "platform/ui/windowclass.h"

namespace win {
namespace {

// A bounded reader of the template's words.
class Reader {
public:
    // The bytes are not copied, so they must outlive the reader.
    Reader(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool ok() const { return m_ok; }
    std::uint16_t U16() {
        if (!Need(2))
            return 0;
        // Low byte first, put together byte by byte, so the data needs no alignment: 34 12 reads
        // as 0x1234.
        std::uint16_t v = static_cast<std::uint16_t>(m_p[m_at] | m_p[m_at + 1] << 8);
        m_at += 2;
        return v;
    }
    std::uint32_t U32() {
        // The low half is read in a statement of its own, because the order of two calls within
        // one expression is not fixed.
        std::uint32_t lo = U16();
        return lo | static_cast<std::uint32_t>(U16()) << 16;
    }
    std::uint8_t U8() {
        if (!Need(1))
            return 0;
        return m_p[m_at++];
    }
    // A zero-ended UTF-16 text as UTF-8.
    std::string Text() {
        std::u16string s;
        // Ends at the zero or at the end of the data. In the second case the text read so far is
        // returned and ok() is false.
        for (;;) {
            std::uint16_t c = U16();
            if (!m_ok || c == 0)
                break;
            s += static_cast<char16_t>(c);
        }
        return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
    }
    // sz_Or_Ord: nothing, an ordinal after 0xFFFF, or a text.
    std::string TextOrOrdinal(std::uint16_t* ordinal = nullptr) {
        if (!Need(2))
            return std::string();
        // Looks at the word without moving on, because for a text it is the first character and
        // Text() has to read it again.
        std::uint16_t first = static_cast<std::uint16_t>(m_p[m_at] | m_p[m_at + 1] << 8);
        if (first == 0) {
            m_at += 2;
            return std::string();
        }
        if (first == 0xFFFF) {
            // The words 0xFFFF, 0x0080 give the ordinal 128 and the text "#128".
            m_at += 2;
            std::uint16_t v = U16();
            if (ordinal)
                *ordinal = v;
            return "#" + std::to_string(v);
        }
        return Text();
    }
    void AlignDword() {
        // Rounds up to a multiple of four counted from the start of the data: 22 becomes 24, and
        // 24 stays.
        m_at = (m_at + 3) & ~std::size_t(3);
        if (m_at > m_n)
            m_ok = false;
    }
    void Skip(std::size_t n) {
        if (Need(n))
            m_at += n;
    }

private:
    bool Need(std::size_t n) {
        // Compares with what is left instead of adding to m_at, so a huge n cannot wrap round.
        // Once false, m_ok stays false, and later U8 and U16 reads give 0.
        if (!m_ok || m_at > m_n || n > m_n - m_at)
            m_ok = false;
        return m_ok;
    }
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_at = 0;
    bool m_ok = true;
};

std::string ClassOfOrdinal(std::uint16_t ordinal) {
    switch (ordinal) {
    case 0x80: return "BUTTON";
    case 0x81: return "EDIT";
    case 0x82: return "STATIC";
    case 0x83: return "LISTBOX";
    case 0x84: return "SCROLLBAR";
    case 0x85: return "COMBOBOX";
    default: return "#" + std::to_string(ordinal);
    }
}

std::string Upper(std::string s) {
    // Changes ASCII letters alone, so the class comparison does not depend on the locale.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

bool ParseDialogTemplate(const void* data, std::size_t size, DialogTemplate* out) {
    if (!data || !out)
        return false;
    Reader r(static_cast<const std::uint8_t*>(data), size);
    DialogTemplate t;
    std::uint16_t first = r.U16(), second = r.U16();
    // In the plain form these two words are the low and high halves of the style, which is why
    // they are read before the form is known.
    t.extended = first == 1 && second == 0xFFFF;
    std::uint16_t count = 0;
    if (t.extended) {
        r.U32(); // help id
        t.exStyle = r.U32();
        t.style = r.U32();
    } else {
        // The plain form has the style before the extended style, and the extended form has them
        // the other way round; the items below differ in the same way.
        t.style = first | static_cast<DWORD>(second) << 16;
        t.exStyle = r.U32();
    }
    count = r.U16();
    // Coordinates are signed: 0xFFF6 is -10.
    t.x = static_cast<std::int16_t>(r.U16());
    t.y = static_cast<std::int16_t>(r.U16());
    t.cx = static_cast<std::int16_t>(r.U16());
    t.cy = static_cast<std::int16_t>(r.U16());
    t.menu = r.TextOrOrdinal();
    t.className = r.TextOrOrdinal();
    t.title = r.Text();
    // Without this style bit the font block is absent. The extended form has four more bytes
    // before the face name, and they must be read, or everything after them would be misplaced.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.U16();
        if (t.extended) {
            r.U16(); // weight
            r.U8();  // italic
            r.U8();  // character set
        }
        t.face = r.Text();
    }
    // The count comes from the data, so the loop also stops at the first failed read: a count of
    // 65535 over a short template does not add that many items.
    for (unsigned i = 0; i < count && r.ok(); ++i) {
        r.AlignDword();
        DialogItem item;
        if (t.extended) {
            r.U32(); // help id
            item.exStyle = r.U32();
            item.style = r.U32();
        } else {
            item.style = r.U32();
            item.exStyle = r.U32();
        }
        item.x = static_cast<std::int16_t>(r.U16());
        item.y = static_cast<std::int16_t>(r.U16());
        item.cx = static_cast<std::int16_t>(r.U16());
        item.cy = static_cast<std::int16_t>(r.U16());
        item.id = t.extended ? r.U32() : r.U16();
        std::uint16_t ordinal = 0;
        std::string cls = r.TextOrOrdinal(&ordinal);
        // Ordinal 0 means that no ordinal was given, and the class text is used.
        item.className = ordinal ? ClassOfOrdinal(ordinal) : cls;
        item.title = r.TextOrOrdinal();
        r.Skip(r.U16()); // creation data
        t.items.push_back(std::move(item));
    }
    // *out is written after this test, so a refused template leaves it as it was. Width and height
    // must be 1 to 4000 dialog units.
    if (!r.ok() || t.cx <= 0 || t.cy <= 0 || t.cx > 4000 || t.cy > 4000)
        return false;
    *out = std::move(t);
    return true;
}

CTemplateDialog::CTemplateDialog() : CDialog("") {
    // The size comes from the template in OnInitDialog, so the base class must not fix it from a
    // layout.
    m_bFixedSize = false;
}

int CTemplateDialog::UnitsX(int units) const {
    // Multiplying before dividing keeps the fraction until the end: 30 units at a base of 7 are
    // 210 / 4 = 52 pixels.
    return units * m_nBaseX / 4;
}

int CTemplateDialog::UnitsY(int units) const {
    return units * m_nBaseY / 8;
}

BOOL CTemplateDialog::CreateIndirect(const void* data, std::size_t size, HWND owner) {
    // Parsing and the title come before CreateModeless, which calls OnInitDialog, and that reads
    // both.
    if (!ParseDialogTemplate(data, size, &m_template))
        return FALSE;
    m_strTitle = m_template.title;
    if (!CreateModeless(owner))
        return FALSE;
    if (m_template.style & WS_VISIBLE)
        Dialog()->show();
    return TRUE;
}

void DialogBaseUnits(const QFont& font, int* x, int* y) {
    QFontMetrics fm(font);
    // Dialog units: a quarter of the average character width, an eighth of the height.
    // The average width of the 52 letters, rounded.
    const int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds letters / 52 in whole numbers: 340 / 26 = 13, and (13 + 1) / 2 = 7 for an average of
    // 6.5. Either pointer may be null.
    if (x)
        *x = std::max(1, (letters / 26 + 1) / 2);
    if (y)
        *y = std::max(1, fm.height());
}

void CreateTemplateControls(QWidget* parent, const DialogTemplate& t, int baseX, int baseY) {
    auto UnitsX = [baseX](int units) { return units * baseX / 4; };
    auto UnitsY = [baseY](int units) { return units * baseY / 8; };
    QWidget* dialog = parent;
    // Qt's tab order follows the order in which widgets are made, so the template's order becomes
    // the tab order.
    for (const DialogItem& item : t.items) {
        const QString text = QString::fromStdString(item.title);
        const std::string cls = Upper(item.className);
        QWidget* w = nullptr;
        if (cls == "BUTTON") {
            // The low four bits choose the kind of button. Values not listed, 0 and 1 among them,
            // become push buttons, and 1 is the default one.
            switch (item.style & 0x0F) {
            case 2: case 3: case 5: case 6: w = new QCheckBox(text, dialog); break;
            case 4: case 9: w = new QRadioButton(text, dialog); break;
            case 7: w = new QGroupBox(text, dialog); break;
            default: {
                auto* b = new QPushButton(text, dialog);
                b->setDefault((item.style & 0x0F) == 1);
                w = b;
                break;
            }
            }
        } else if (cls == "STATIC") {
            auto* label = new QLabel(text, dialog);
            // The low five bits choose the kind: 1 centres, 2 aligns right, and 4 to 9 get a box
            // around them.
            const unsigned kind = item.style & 0x1F;
            label->setAlignment((kind == 1 ? Qt::AlignHCenter : kind == 2 ? Qt::AlignRight : Qt::AlignLeft) |
                                Qt::AlignTop);
            if (kind >= 4 && kind <= 9)
                label->setFrameStyle(QFrame::Box | QFrame::Plain);
            w = label;
        } else if (cls == "EDIT") {
            if (item.style & 0x0004)
                w = new QPlainTextEdit(text, dialog);
            else
                w = new QLineEdit(text, dialog);
        } else if (cls == "LISTBOX") {
            w = new QListWidget(dialog);
        } else if (cls == "COMBOBOX") {
            auto* combo = new QComboBox(dialog);
            combo->setEditable((item.style & 0x03) == 2);
            w = combo;
        } else if (cls == "SCROLLBAR") {
            w = new QScrollBar((item.style & 0x01) ? Qt::Vertical : Qt::Horizontal, dialog);
        } else {
            // A class of another program: a frame that names it.
            auto* frame = new QLabel(QString::fromStdString(item.className), dialog);
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            frame->setAlignment(Qt::AlignCenter);
            frame->setObjectName("hrblUnknownControl");
            w = frame;
        }
        int height = UnitsY(item.cy);
        if (cls == "COMBOBOX")
            height = std::min(height, w->sizeHint().height()); // the list's height includes its drop-down
        w->setGeometry(UnitsX(item.x), UnitsY(item.y), UnitsX(item.cx), height);
        if (w->objectName() == "hrblUnknownControl") {
            // The class name whole: a smaller font where the frame is narrow,
            // cut with an ellipsis only below a legible size.
            auto* frame = static_cast<QLabel*>(w);
            QFont small = frame->font();
            // Leaves 6 pixels for the frame and keeps the width at 1 or more for a very narrow
            // control.
            const int room = std::max(1, w->width() - 6);
            // A font set in pixels has a point size of -1, so it is not shrunk and the text goes
            // straight to the ellipsis.
            while (QFontMetrics(small).horizontalAdvance(frame->text()) > room && small.pointSizeF() > 5)
                small.setPointSizeF(small.pointSizeF() - 0.5);
            frame->setFont(small);
            // Set before the text is cut, so the tool tip keeps the whole name.
            frame->setToolTip(frame->text());
            frame->setText(QFontMetrics(small).elidedText(frame->text(), Qt::ElideRight, room));
        }
        w->setEnabled(!(item.style & WS_DISABLED));
        // A child made visible in a hidden parent appears when the parent does.
        w->setVisible(item.style & WS_VISIBLE);
        w->setProperty("hrblClassName", QString::fromStdString(item.className));
        // The low 16 bits are taken as a signed number, so 0xFFFF from a plain template and
        // 0xFFFFFFFF from an extended one both become -1.
        CDialog::SetDlgCtrlID(w, static_cast<int>(static_cast<std::int16_t>(item.id)));
    }
}

BOOL CTemplateDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Not tested for null, because CreateModeless and DoModal call this after MakeDialog has
    // succeeded.
    QDialog* dialog = Dialog();
    const DialogTemplate& t = m_template;
    dialog->setWindowTitle(QString::fromStdString(t.title));
    QFont font = dialog->font();
    if (t.pointSize > 0)
        font.setPointSize(t.pointSize);
    dialog->setFont(font);
    // Must come before UnitsX and UnitsY are used, since they read these two members. The font is
    // set on the dialog first, so the controls inherit the one measured here.
    DialogBaseUnits(font, &m_nBaseX, &m_nBaseY);
    dialog->setFixedSize(UnitsX(t.cx), UnitsY(t.cy));
    CreateTemplateControls(dialog, t, m_nBaseX, m_nBaseY);
    return TRUE;
}

} // namespace win
