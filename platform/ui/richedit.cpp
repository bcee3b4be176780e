/*
 * Puts the rich-edit messages on top of a QTextEdit. A message enters through WindowProc, passes
 * the subclass procedure if one is set, and ends in ClassWindowProc, which does the work itself or
 * hands it to a helper. The QTextDocument holds the text; Text() and Runs() rebuild their results
 * from its blocks on every call, and streaming, copying and band layout build on those two. Qt
 * counts a paragraph end as one position and callers count two, so selections pass through
 * QtPosition and Position. Create has to succeed before the edit messages work; until then, and
 * once the widget is gone, messages fall to CWnd.
 */
#include "platform/ui/richedit.h"

#include <algorithm>
#include <cstring>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUtf8StringView>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"

namespace win {
namespace {

// The face as the document named it, kept beside the substituted family.
constexpr int kFaceProperty = QTextFormat::UserProperty + 1;
// The pitch and family byte that came with the face; FromQtFormat reads it just when the face
// property is there too.
constexpr int kPitchProperty = QTextFormat::UserProperty + 2;
// Pixels on each side of the text. ApplyLineWidth adds it twice to the wrap width and EM_GETRECT
// takes it off again, so all users have to share this value.
constexpr int kDocumentMargin = 2;
// Bytes offered to a stream callback per call.
constexpr LONG kStreamChunk = 4096;

// Goes by way of UTF-8, which is what QString reads from a std::string.
QString FromAnsi(const std::string& bytes) {
    return QString::fromStdString(AnsiToUtf8(bytes));
}

std::string ToAnsi(const QString& text) {
    return Utf8ToAnsi(text.toStdString());
}

// The state of a plain-text paragraph read as UTF-8: it is written back as
// UTF-8, every other one in the code page, so a file comes back as it was.
constexpr int kUtf8Paragraph = 1;
// A block Qt makes by itself has the state -1, which is neither constant; Text() then decides by
// m_bUtf8Text.
constexpr int kAnsiParagraph = 0;

// ASCII bytes read the same either way, so the choice between UTF-8 and the code page matters just
// for text that passes this test.
bool HasHighBytes(const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

// Pure ASCII passes as well, so callers pair this with HasHighBytes to find text that really needs
// UTF-8.
bool IsUtf8(const std::string& bytes) {
    return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// Text bytes with CR LF, lone CR or lone LF ends as Qt's paragraph breaks.
QString ParagraphsOf(const std::string& bytes) {
    // For example "a\r\n\rb" becomes "a\n\nb": the pair gives one break and the lone CR another.
    std::string unified;
    unified.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            unified += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            unified += bytes[i];
        }
    }
    return FromAnsi(unified);
}

// Rich text of runs: a font table of their faces, each run in a group of
// its own; bytes beyond ASCII as \'xx, paragraph ends as \par.
std::string WriteRtf(const std::vector<RtfRun>& runs) {
    // The index of a face in this list is its font number N in \fN, so entries are appended and
    // never reordered.
    std::vector<std::string> faces;
    auto faceIndex = [&faces](const std::string& face) {
        auto it = std::find(faces.begin(), faces.end(), face);
        if (it == faces.end()) {
            faces.push_back(face);
            return faces.size() - 1;
        }
        return static_cast<std::size_t>(it - faces.begin());
    };
    // The body is built before the header because the font table is complete only after the last
    // run has asked for its face.
    std::string body;
    static const char kHex[] = "0123456789abcdef";
    for (const RtfRun& run : runs) {
        // \fs counts half points, as the run does: a 10 point run writes \fs20.
        body += "{\\f" + std::to_string(faceIndex(run.face)) + "\\fs" + std::to_string(run.halfPoints);
        if (run.bold)
            body += "\\b";
        if (run.italic)
            body += "\\i";
        if (run.underline)
            body += "\\ul";
        // This space ends the last control word and is not part of the text. Without it a run
        // starting with "5" after \fs20 would read as \fs205.
        body += ' ';
        for (std::size_t i = 0; i < run.text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(run.text[i]);
            if (c == '\r' || c == '\n') {
                // A CR LF pair is one paragraph end, so its LF is skipped.
                if (c == '\r' && i + 1 < run.text.size() && run.text[i + 1] == '\n')
                    ++i;
                body += "\\par\r\n";
            } else if (c == '\t') {
                body += "\\tab ";
            } else if (c == '\\' || c == '{' || c == '}') {
                // These three characters are RTF syntax and need a backslash to stand for
                // themselves.
                body += '\\';
                body += static_cast<char>(c);
            } else if (c < 0x20 || c >= 0x80) {
                // Two hex digits, high half first: byte 0xE9 gives e (14) and 9, written as \'e9.
                body += "\\'";
                body += kHex[c >> 4];
                body += kHex[c & 15];
            } else {
                body += static_cast<char>(c);
            }
        }
        body += '}';
    }
    // \deff0 names font 0 as the default, which is the face of the first run.
    std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl";
    for (std::size_t i = 0; i < faces.size(); ++i)
        out += "{\\f" + std::to_string(i) + " " + faces[i] + ";}";
    out += "}\r\n" + body + "}";
    return out;
}

} // namespace

// A right press goes to the window procedure (and so to a subclass) and no
// further; the control has no menu of its own.
class CRichEditCtrl::MouseFilter : public QObject {
public:
    // The widget is the filter's parent and deletes it, so GetWidget() must already return the
    // edit: Create makes the filter after Attach.
    explicit MouseFilter(CRichEditCtrl* owner) : QObject(owner->GetWidget()), m_owner(owner) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton || !m_owner->m_pEdit)
            return false;
        // The filter sits on the viewport, but the message belongs to the control's window, so the
        // point is given in the edit's own coordinates.
        const QPoint at = m_owner->m_pEdit->mapFromGlobal(mouse->globalPosition().toPoint());
        SendMessage(m_owner->GetSafeHwnd(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(at.x(), at.y()));
        // Qt does not see the press, so it can't move the caret or drop the selection the user
        // clicked on.
        return true;
    }

private:
    CRichEditCtrl* m_owner;
};

// A null procedure answers 0 instead of being called.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// The format for text that brings none of its own: 200 twips, which is 10 points, with no effects.
// FromQtFormat also starts from it, so it has to be complete from here on.
CRichEditCtrl::CRichEditCtrl() {
    m_defaultFormat.cbSize = sizeof m_defaultFormat;
    m_defaultFormat.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_SIZE;
    m_defaultFormat.yHeight = 200;
    std::strcpy(m_defaultFormat.szFaceName, "MS Sans Serif");
}

// The connection goes first because its lambda writes to this object; a widget destroyed later
// must not run it. The base DestroyWindow is called by name, and just for a handle that is still a
// window.
CRichEditCtrl::~CRichEditCtrl() {
    QObject::disconnect(m_editGone);
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
}

// Builds the edit, attaches it to the window handle, then connects what depends on both. When
// Attach fails the edit is deleted and m_pEdit stays unset.
BOOL CRichEditCtrl::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    auto* edit = new QTextEdit(parent);
    m_dwStyle = style;
    // Pasted text comes in without its formats, and no undo history is kept.
    edit->setAcceptRichText(false);
    edit->setUndoRedoEnabled(false);
    edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    edit->setContextMenuPolicy(Qt::PreventContextMenu);
    edit->document()->setDocumentMargin(kDocumentMargin);
    // Tabs every half inch, as the formatting range places them.
    edit->setTabStopDistance(edit->logicalDpiX() / 2.0);
    if (style & ES_READONLY) {
        // setReadOnly picks interaction flags of its own, so the wanted ones are set after it:
        // text can still be selected with mouse and keyboard for copying.
        edit->setReadOnly(true);
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    edit->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // m_pEdit is still null here, so a message that arrives during the attach is handled by CWnd
    // and not by half-made edit code.
    if (!Attach(edit, parent ? WindowKind::MessageOnly : WindowKind::TopLevel, nullptr)) {
        delete edit;
        return FALSE;
    }
    m_pEdit = edit;
    // A Qt parent may delete the edit before this object goes; the null pointer is what the other
    // methods test for.
    m_editGone = QObject::connect(edit, &QObject::destroyed, [this] { m_pEdit = nullptr; });
    edit->setProperty("hrblCtrlId", static_cast<int>(id));
    edit->viewport()->installEventFilter(new MouseFilter(this));
    // Makes an empty document measure and show in the default format before any text is inserted.
    edit->document()->setDefaultFont(ToQtFormat(m_defaultFormat).font());
    ApplyLineWidth();
    if (style & WS_VISIBLE)
        edit->show();
    return TRUE;
}

// Setting the class procedure back clears the subclass, so a caller can restore the value it got
// earlier. Null clears it as well.
WNDPROC CRichEditCtrl::SetWindowProcedure(WNDPROC proc) {
    WNDPROC previous = GetWindowProcedure();
    m_pSubclass = proc == &CRichEditCtrl::ClassProcedure ? nullptr : proc;
    return previous;
}

// Never null, so a subclass can pass the result to CallWindowProcA without a test of its own.
WNDPROC CRichEditCtrl::GetWindowProcedure() const {
    return m_pSubclass ? m_pSubclass : &CRichEditCtrl::ClassProcedure;
}

// Goes straight to ClassWindowProc. Through WindowProc the message would reach the subclass again,
// which would pass it on again without end. A handle that is not one of these controls gives 0.
LRESULT CRichEditCtrl::ClassProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* ctrl = dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(hwnd));
    return ctrl ? ctrl->ClassWindowProc(message, wParam, lParam) : 0;
}

LRESULT CRichEditCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCDESTROY skips the subclass, so the window's last message is handled here whatever
    // procedure is set.
    if (m_pSubclass && message != WM_NCDESTROY)
        return m_pSubclass(m_hWnd, message, wParam, lParam);
    return ClassWindowProc(message, wParam, lParam);
}

// Turns a caller's position into Qt's by taking off one for each paragraph end before it. With
// "ab\r\ncd" the second block starts at 3 in Qt and at 4 for callers, so 5 becomes 4, between c
// and d. Positions out of range end up at the nearest end of the text.
int CRichEditCtrl::QtPosition(LONG position) const {
    QTextDocument* doc = m_pEdit->document();
    const int blocks = doc->blockCount();
    // The block whose first position (counting CR LF before it) is the
    // last one at or before `position`.
    int low = 0, high = blocks - 1;
    while (low < high) {
        // Rounds up, so that low = mid makes progress when just two blocks are left; rounding down
        // would loop forever.
        const int mid = (low + high + 1) / 2;
        if (doc->findBlockByNumber(mid).position() + mid <= position)
            low = mid;
        else
            high = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(low);
    // length() counts the paragraph separator, so length() - 1 is the end of the line. Position 3
    // in "ab\r\ncd", between CR and LF, is thus pulled back to 2, after the b.
    const int inBlock = std::clamp<int>(position - (block.position() + low), 0, block.length() - 1);
    return block.position() + inBlock;
}

// The way back from QtPosition: the block number is the count of paragraph ends before it, so Qt's
// 4 in "ab\r\ncd" gives 5. An invalid block has number -1, which max turns into no shift.
LONG CRichEditCtrl::Position(int qtPosition) const {
    const QTextBlock block = m_pEdit->document()->findBlock(qtPosition);
    return qtPosition + std::max(0, block.blockNumber());
}

// Plain text: a line that is valid UTF-8 reads as UTF-8, any other through
// the code page; each paragraph remembers which, for the way back.
void CRichEditCtrl::InsertPlainText(QTextCursor& cursor, const std::string& bytes) {
    // Three cases follow: text without high bytes or without any UTF-8 line goes in through the
    // code page, a mixture goes line by line, and text that is valid UTF-8 as a whole is inserted
    // at once at the end. The caller has emptied the document, so marking all its blocks marks
    // this text alone.
    const QTextCharFormat format = ToQtFormat(m_defaultFormat);
    m_bUtf8Text = false;
    if (!HasHighBytes(bytes) || !IsUtf8(bytes)) {
        // One insert for the common cases (no line of UTF-8, or all of it);
        // a mixed text goes line by line.
        bool mixed = false;
        if (HasHighBytes(bytes)) {
            // Looks for the first line that needs UTF-8. CR LF yields an extra empty line here,
            // which has no high bytes and changes nothing.
            std::size_t start = 0;
            while (start <= bytes.size() && !mixed) {
                std::size_t end = bytes.find_first_of("\r\n", start);
                if (end == std::string::npos)
                    end = bytes.size();
                const std::string line = bytes.substr(start, end - start);
                mixed = HasHighBytes(line) && IsUtf8(line);
                start = end + 1;
            }
        }
        if (!mixed) {
            cursor.insertText(ParagraphsOf(bytes), format);
            for (QTextBlock b = m_pEdit->document()->begin(); b.isValid(); b = b.next())
                b.setUserState(kAnsiParagraph);
            return;
        }
        // Paragraphs added later without a state of their own are then written as UTF-8 too.
        m_bUtf8Text = true;
        std::size_t start = 0;
        bool first = true;
        // The bound includes bytes.size(), so text ending in a line end gets its last empty
        // paragraph: "a\r\n" gives the blocks "a" and "", which Text() joins to "a\r\n" again.
        while (start <= bytes.size()) {
            std::size_t end = bytes.find_first_of("\r\n", start);
            const bool last = end == std::string::npos;
            if (last)
                end = bytes.size();
            const std::string line = bytes.substr(start, end - start);
            // An empty document already has one block, which takes the first line.
            if (!first)
                cursor.insertBlock();
            first = false;
            const bool utf8 = HasHighBytes(line) && IsUtf8(line);
            cursor.insertText(utf8 ? QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())) : FromAnsi(line),
                              format);
            // Set after the insert, while the cursor is still in the block the line went into.
            cursor.block().setUserState(utf8 ? kUtf8Paragraph : kAnsiParagraph);
            if (last)
                break;
            start = end + 1;
            // Steps over the LF of a CR LF pair, which would otherwise count as an empty line.
            if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n')
                ++start;
        }
        return;
    }
    m_bUtf8Text = true;
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Pairs have to be replaced before lone CRs, or each CR LF would turn into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    cursor.insertText(text, format);
    for (QTextBlock b = m_pEdit->document()->begin(); b.isValid(); b = b.next())
        b.setUserState(kUtf8Paragraph);
}

// CR LF stands between paragraphs and not after the last one. The string is built anew on each
// call, so even asking for the length walks the whole document.
std::string CRichEditCtrl::Text() const {
    std::string out;
    if (!m_pEdit)
        return out;
    for (QTextBlock b = m_pEdit->document()->begin(); b.isValid(); b = b.next()) {
        if (b != m_pEdit->document()->begin())
            out += "\r\n";
        // A new paragraph follows the text it was typed into.
        const bool utf8 = b.userState() == kUtf8Paragraph || (b.userState() != kAnsiParagraph && m_bUtf8Text);
        out += utf8 ? b.text().toStdString() : ToAnsi(b.text());
    }
    return out;
}

// Cuts the text where the character format changes, one run per Qt fragment, and puts paragraph
// ends into the runs as CR LF so that the layout sees them.
std::vector<gdi::FormattedRun> CRichEditCtrl::Runs() const {
    std::vector<gdi::FormattedRun> runs;
    if (!m_pEdit)
        return runs;
    CHARFORMATA format{};
    for (QTextBlock b = m_pEdit->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            FromQtFormat(fragment.charFormat(), &format);
            gdi::FormattedRun run;
            run.text = ToAnsi(fragment.text());
            run.face = format.szFaceName;
            // Ten twips are half a point: 200 twips give 20. At least 1, so a tiny height does not
            // become size 0.
            run.halfPoints = std::max(1, static_cast<int>(format.yHeight / 10));
            run.bold = format.dwEffects & CFE_BOLD;
            run.italic = format.dwEffects & CFE_ITALIC;
            run.underline = format.dwEffects & CFE_UNDERLINE;
            run.pitchAndFamily = format.bPitchAndFamily;
            runs.push_back(std::move(run));
        }
        // The paragraph end takes the format of the block's last character.
        FromQtFormat(b.charFormat(), &format);
        if (b.next().isValid()) {
            // length() counts the separator, so more than 1 means the block has text and the last
            // run is its own. An empty paragraph gets a run holding just its end, in the block's
            // format, so its line keeps a height.
            if (!runs.empty() && b.length() > 1) {
                runs.back().text += "\r\n";
            } else {
                gdi::FormattedRun end;
                end.text = "\r\n";
                end.face = format.szFaceName;
                end.halfPoints = std::max(1, static_cast<int>(format.yHeight / 10));
                end.pitchAndFamily = format.bPitchAndFamily;
                runs.push_back(std::move(end));
            }
        }
    }
    return runs;
}

// The font family is a substitute that exists here; the name asked for travels along as a
// property, so FromQtFormat can report it unchanged.
QTextCharFormat CRichEditCtrl::ToQtFormat(const CHARFORMATA& format) const {
    QTextCharFormat qt;
    // One byte longer than the record's field and zeroed, so a name that fills all 32 bytes still
    // ends.
    char face[sizeof format.szFaceName + 1] = {};
    std::memcpy(face, format.szFaceName, sizeof format.szFaceName);
    qt.setProperty(kFaceProperty, QString::fromLatin1(face));
    qt.setProperty(kPitchProperty, static_cast<int>(format.bPitchAndFamily));
    qt.setFontFamilies({QString::fromStdString(gdi::SubstituteFace(face, format.bPitchAndFamily))});
    // Twenty twips are a point, so 200 gives 10. Qt accepts only sizes above zero, hence the lower
    // limit.
    qt.setFontPointSize(std::max(1.0, format.yHeight / 20.0));
    qt.setFontWeight(format.dwEffects & CFE_BOLD ? QFont::Bold : QFont::Normal);
    qt.setFontItalic(format.dwEffects & CFE_ITALIC);
    qt.setFontUnderline(format.dwEffects & CFE_UNDERLINE);
    return qt;
}

// Starts from the default format and replaces what the Qt format states itself; a property that is
// missing there keeps the default's value.
void CRichEditCtrl::FromQtFormat(const QTextCharFormat& qt, CHARFORMATA* out) const {
    *out = m_defaultFormat;
    out->dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_SIZE;
    if (qt.hasProperty(kFaceProperty)) {
        const QByteArray face = qt.property(kFaceProperty).toString().toLatin1();
        std::memset(out->szFaceName, 0, sizeof out->szFaceName);
        // Copies at most 31 bytes into the zeroed field, which keeps the name terminated.
        std::memcpy(out->szFaceName, face.constData(),
                    std::min<std::size_t>(face.size(), sizeof out->szFaceName - 1));
        out->bPitchAndFamily = static_cast<BYTE>(qt.property(kPitchProperty).toInt());
    }
    // Adding 0.5 rounds to the nearest twip; a plain cast would lose one when the product falls
    // just below a whole number.
    if (qt.hasProperty(QTextFormat::FontPointSize))
        out->yHeight = static_cast<LONG>(qt.fontPointSize() * 20 + 0.5);
    // Collected aside because the tests below still read the default's effects from
    // out->dwEffects.
    DWORD effects = 0;
    if (qt.hasProperty(QTextFormat::FontWeight) ? qt.fontWeight() >= QFont::Bold : (out->dwEffects & CFE_BOLD))
        effects |= CFE_BOLD;
    if (qt.hasProperty(QTextFormat::FontItalic) ? qt.fontItalic() : (out->dwEffects & CFE_ITALIC))
        effects |= CFE_ITALIC;
    if (qt.hasProperty(QTextFormat::TextUnderlineStyle) ? qt.fontUnderline() : (out->dwEffects & CFE_UNDERLINE))
        effects |= CFE_UNDERLINE;
    out->dwEffects = effects;
}

// A twip is 1/1440 inch: 9360 twips at 96 dpi are 624 pixels. The product is taken in 64 bits so
// that a large width can't overflow. The result is 0 for a control that does not wrap, as well as
// for one that wraps to its window.
int CRichEditCtrl::LineWidthPixels() const {
    if (!m_pEdit || m_nTargetWidth <= 0)
        return 0;
    const int dpi = m_nTargetDpi > 0 ? m_nTargetDpi : m_pEdit->logicalDpiX();
    return static_cast<int>((static_cast<long long>(m_nTargetWidth) * dpi) / 1440);
}

// Brings the widget in line with m_nTargetWidth; to be called after each change of the width or
// its dpi.
void CRichEditCtrl::ApplyLineWidth() {
    if (!m_pEdit)
        return;
    if (m_nTargetWidth < 0) {
        m_pEdit->setLineWrapMode(QTextEdit::NoWrap);
    } else if (m_nTargetWidth == 0) {
        m_pEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    } else {
        // The document's width holds its margins besides the line.
        m_pEdit->setLineWrapMode(QTextEdit::FixedPixelWidth);
        // A line of 624 pixels needs a document of 628.
        m_pEdit->setLineWrapColumnOrWidth(LineWidthPixels() + 2 * kDocumentMargin);
    }
}

// Takes callers' positions. A negative first drops the selection, a negative last means the end of
// the text, so 0 and -1 select everything.
void CRichEditCtrl::SetSelection(LONG first, LONG last) {
    const LONG length = static_cast<LONG>(Text().size());
    if (first < 0) {
        // No selection: the caret stays where the selection ended.
        QTextCursor c = m_pEdit->textCursor();
        c.clearSelection();
        m_pEdit->setTextCursor(c);
        return;
    }
    if (last < 0 || last > length)
        last = length;
    first = std::min(first, length);
    QTextCursor c(m_pEdit->document());
    c.setPosition(QtPosition(first));
    // The anchor stays at first and the caret goes to last.
    c.setPosition(QtPosition(last), QTextCursor::KeepAnchor);
    m_pEdit->setTextCursor(c);
}

void CRichEditCtrl::GetSelection(LONG* first, LONG* last) const {
    // selectionStart is the lower end whichever way the user dragged, so first is never above
    // last.
    const QTextCursor c = m_pEdit->textCursor();
    *first = Position(c.selectionStart());
    *last = Position(c.selectionEnd());
}

// Replaces the whole text and returns its new length. All bytes are gathered before any is
// inserted, since the RTF reader and the UTF-8 test need the complete input. A callback error ends
// the reading and is left in dwError; what arrived before it is still inserted.
LRESULT CRichEditCtrl::StreamIn(WPARAM format, EDITSTREAM* stream) {
    if (!stream || !stream->pfnCallback)
        return 0;
    std::string bytes;
    std::vector<BYTE> chunk(kStreamChunk);
    stream->dwError = 0;
    for (;;) {
        LONG got = 0;
        DWORD error = stream->pfnCallback(stream->dwCookie, chunk.data(), kStreamChunk, &got);
        if (error) {
            stream->dwError = error;
            break;
        }
        if (got <= 0)
            break;
        // A callback that reports more than it was offered can't make this read past the chunk.
        bytes.append(reinterpret_cast<const char*>(chunk.data()),
                     static_cast<std::size_t>(std::min(got, kStreamChunk)));
    }
    QTextDocument* doc = m_pEdit->document();
    doc->clear();
    QTextCursor c(doc);
    if (format & SF_RTF) {
        RtfDocument rtf;
        // Input the reader turns down leaves the control empty, with the result 0.
        if (!ReadRtf(bytes, rtf))
            return 0;
        // From now on the text has formats of its own, so a new default format does not restyle
        // it.
        m_bPlainText = false;
        for (const RtfRun& run : rtf.runs) {
            CHARFORMATA f = m_defaultFormat;
            // Half points to twips: 24 becomes 240, which is 12 points.
            f.yHeight = run.halfPoints * 10;
            f.dwEffects =
                (run.bold ? CFE_BOLD : 0) | (run.italic ? CFE_ITALIC : 0) | (run.underline ? CFE_UNDERLINE : 0);
            if (!run.face.empty()) {
                // Cleared first, so the copy of at most 31 bytes stays terminated. The default's
                // pitch describes another face and is dropped with it.
                std::memset(f.szFaceName, 0, sizeof f.szFaceName);
                std::strncpy(f.szFaceName, run.face.c_str(), sizeof f.szFaceName - 1);
                f.bPitchAndFamily = 0;
            }
            c.insertText(ParagraphsOf(run.text), ToQtFormat(f));
        }
    } else {
        m_bPlainText = true;
        InsertPlainText(c, bytes);
    }
    m_pEdit->moveCursor(QTextCursor::Start);
    // Loading is not an edit by the user, so EM_GETMODIFY answers FALSE after it.
    doc->setModified(false);
    return static_cast<LRESULT>(Text().size());
}

// Returns the number of bytes the callback took. The text is copied once up front, so a callback
// that touches the control does not shift what is being written.
LRESULT CRichEditCtrl::StreamOut(WPARAM, EDITSTREAM* stream) {
    if (!stream || !stream->pfnCallback)
        return 0;
    const std::string text = Text();
    stream->dwError = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        // 10000 bytes go out as 4096, 4096 and 1808; an empty text never calls the callback.
        const LONG want = static_cast<LONG>(std::min<std::size_t>(kStreamChunk, text.size() - done));
        std::vector<BYTE> chunk(text.begin() + static_cast<long>(done), text.begin() + static_cast<long>(done) + want);
        LONG wrote = 0;
        DWORD error = stream->pfnCallback(stream->dwCookie, chunk.data(), want, &wrote);
        if (error) {
            stream->dwError = error;
            break;
        }
        // Clamped so that a wrong count can neither step back nor skip bytes that were not
        // offered.
        done += static_cast<std::size_t>(std::clamp<LONG>(wrote, 0, want));
        // A short write (a full disk) ends the stream instead of leaving gaps.
        if (wrote < want)
            break;
    }
    return static_cast<LRESULT>(done);
}

// Lays out one band and returns the position where the next one starts, which the caller puts into
// cpMin for the next call. A null range ends the job and forgets the measured band.
LRESULT CRichEditCtrl::FormatRange(BOOL render, FORMATRANGE* range) {
    if (!range) {
        m_bBandPending = false;
        return 0;
    }
    HDC dc = range->hdc ? range->hdc : range->hdcTarget;
    const gdi::TextBand band = gdi::LayoutTextBand(dc, Runs(), range->chrg.cpMin, range->chrg.cpMax, range->rc,
                                                   render != FALSE);
    // Kept so that EM_DISPLAYBAND draws exactly what was measured: the end is band.next and not
    // the caller's cpMax. The rectangle has to be saved here, before its bottom is overwritten
    // below.
    if (!render) {
        m_bBandPending = true;
        m_hBandDC = dc;
        m_bandRect = range->rc;
        m_bandRange = CHARRANGE{range->chrg.cpMin, band.next};
    }
    range->rc.bottom = band.bottomTwips;
    return band.next;
}

void CRichEditCtrl::Copy() {
    LONG first = 0, last = 0;
    GetSelection(&first, &last);
    // Without a selection the clipboard keeps what it has.
    if (first >= last)
        return;
    const std::string text = Text().substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first));
    // The selection's runs, cut from the whole text's runs.
    std::vector<RtfRun> runs;
    // Where the current run starts in the whole text.
    LONG at = 0;
    for (const gdi::FormattedRun& run : Runs()) {
        const LONG end = at + static_cast<LONG>(run.text.size());
        // The part of the run inside the selection: with 3 to 8 selected, a run from 5 to 12 gives
        // a = 5 and b = 8, its first three characters. A run outside gives a >= b and is left out.
        const LONG a = std::max(at, first), b = std::min(end, last);
        if (a < b) {
            RtfRun r;
            r.text = run.text.substr(static_cast<std::size_t>(a - at), static_cast<std::size_t>(b - a));
            r.bold = run.bold;
            r.italic = run.italic;
            r.underline = run.underline;
            r.halfPoints = run.halfPoints;
            r.face = run.face;
            runs.push_back(std::move(r));
        }
        at = end;
    }
    const std::string rtf = WriteRtf(runs);
    auto block = [](const std::string& bytes) {
        // One byte more for the terminating zero, which c_str() supplies to the copy.
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
        if (h) {
            auto* p = static_cast<char*>(GlobalLock(h));
            std::memcpy(p, bytes.c_str(), bytes.size() + 1);
            GlobalUnlock(h);
        }
        return h;
    };
    // Both forms are ready before the clipboard is opened, so it is held open just for the
    // handover.
    if (!OpenClipboard(m_hWnd))
        return;
    EmptyClipboard();
    // The clipboard owns a block it has accepted; one it refuses is still ours and has to be
    // freed.
    if (HGLOBAL h = block(text); h && !SetClipboardData(CF_TEXT, h))
        GlobalFree(h);
    if (HGLOBAL h = block(rtf); h && !SetClipboardData(RegisterClipboardFormat("Rich Text Format"), h))
        GlobalFree(h);
    CloseClipboard();
}

// The control's own answer to a message, reached directly or from a subclass through
// ClassProcedure. Once past the first test the cases can use m_pEdit without checking it.
LRESULT CRichEditCtrl::ClassWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_pEdit)
        return CWnd::WindowProc(message, wParam, lParam);
    switch (message) {
    case EM_STREAMIN:
        return StreamIn(wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case EM_STREAMOUT:
        return StreamOut(wParam, reinterpret_cast<EDITSTREAM*>(lParam));
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(Text().size());
    case WM_GETTEXT: {
        // wParam is the buffer's size with its zero: 5 copies four characters and returns 4. Size
        // 0 has to leave here, or wParam - 1 would wrap round to a huge count.
        if (!lParam || wParam == 0)
            return 0;
        const std::string text = Text();
        const std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
        std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
        reinterpret_cast<char*>(lParam)[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case EM_GETCHARFORMAT: {
        auto* out = reinterpret_cast<CHARFORMATA*>(lParam);
        // The size tells which version of the record the caller uses; any but the 60 byte one is
        // refused before it is written to.
        if (!out || out->cbSize != sizeof(CHARFORMATA))
            return 0;
        if (wParam == SCF_DEFAULT)
            *out = m_defaultFormat;
        else
            FromQtFormat(m_pEdit->textCursor().charFormat(), out);
        out->cbSize = sizeof(CHARFORMATA);
        return static_cast<LRESULT>(out->dwMask);
    }
    case EM_SETCHARFORMAT: {
        const auto* in = reinterpret_cast<const CHARFORMATA*>(lParam);
        if (!in || in->cbSize != sizeof(CHARFORMATA))
            return FALSE;
        // Takes over just the fields named in dwMask. The mask and effect bits have the same
        // values, so one works on the other: bold and italic (3) merged with mask bold (1) and no
        // effects leaves italic (2).
        auto merge = [in](CHARFORMATA& into) {
            const DWORD effects = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE;
            into.dwEffects = (into.dwEffects & ~(in->dwMask & effects)) | (in->dwEffects & in->dwMask & effects);
            if (in->dwMask & CFM_SIZE)
                into.yHeight = in->yHeight;
            if (in->dwMask & CFM_FACE) {
                std::memcpy(into.szFaceName, in->szFaceName, sizeof into.szFaceName);
                into.szFaceName[sizeof into.szFaceName - 1] = '\0';
                into.bPitchAndFamily = in->bPitchAndFamily;
            }
        };
        // SCF_DEFAULT is 0, so it has to be compared and can't be tested as a bit.
        if (wParam == SCF_DEFAULT || wParam == SCF_ALL) {
            merge(m_defaultFormat);
            m_pEdit->document()->setDefaultFont(ToQtFormat(m_defaultFormat).font());
        }
        // Text that has no formats of its own follows the default; that is
        // no change by the user.
        if (wParam == SCF_ALL || (wParam == SCF_DEFAULT && m_bPlainText)) {
            const bool modified = m_pEdit->document()->isModified();
            QTextCursor all(m_pEdit->document());
            all.select(QTextCursor::Document);
            all.setCharFormat(ToQtFormat(m_defaultFormat));
            // Text typed next at the caret follows the new format too.
            m_pEdit->setCurrentCharFormat(ToQtFormat(m_defaultFormat));
            if (wParam == SCF_DEFAULT)
                m_pEdit->document()->setModified(modified);
        } else if (wParam & SCF_SELECTION) {
            QTextCursor c = m_pEdit->textCursor();
            CHARFORMATA current{};
            FromQtFormat(c.charFormat(), &current);
            merge(current);
            if (c.hasSelection())
                c.setCharFormat(ToQtFormat(current));
            m_pEdit->setCurrentCharFormat(ToQtFormat(current));
            // The text may now hold a format of its own, which a later SCF_DEFAULT must not
            // overwrite.
            m_bPlainText = false;
        }
        return TRUE;
    }
    case EM_SETTARGETDEVICE:
        // Width 0 wraps to the window; no DC with width 1: no wrapping.
        m_nTargetWidth = (wParam == 0 && lParam == 1) ? -1 : static_cast<LONG>(lParam);
        // The width is in the target device's twips, measured at its resolution.
        m_nTargetDpi = wParam ? GetDeviceCaps(reinterpret_cast<HDC>(wParam), LOGPIXELSX) : 0;
        // Width and resolution have to be stored before this, as it computes the pixels from both.
        ApplyLineWidth();
        return TRUE;
    case EM_GETRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out)
            return 0;
        // From the control's own size (inside its frame, beside a vertical
        // scroll bar it may show), so it holds before the first layout too.
        QRect v = m_pEdit->contentsRect();
        if (m_pEdit->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            v.setRight(v.right() - m_pEdit->verticalScrollBar()->sizeHint().width());
        v.adjust(kDocumentMargin, kDocumentMargin, -kDocumentMargin, -kDocumentMargin);
        *out = RECT{v.left(), v.top(), v.left() + std::max(0, v.width()), v.top() + std::max(0, v.height())};
        return 0;
    }
    case EM_SETEVENTMASK: {
        const DWORD previous = m_dwEventMask;
        m_dwEventMask = static_cast<DWORD>(lParam);
        return static_cast<LRESULT>(previous);
    }
    case EM_GETEVENTMASK:
        return static_cast<LRESULT>(m_dwEventMask);
    case EM_SETMODIFY:
        m_pEdit->document()->setModified(wParam != 0);
        return 0;
    case EM_GETMODIFY:
        return m_pEdit->document()->isModified() ? TRUE : FALSE;
    case EM_SETSEL:
        // Going through int turns a 32-bit 0xFFFFFFFF into -1, which SetSelection takes as no
        // selection.
        SetSelection(static_cast<LONG>(static_cast<int>(wParam)), static_cast<LONG>(lParam));
        return 0;
    case EM_EXSETSEL: {
        const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
        if (!range)
            return 0;
        SetSelection(range->cpMin, range->cpMax);
        // Read back rather than taken from the request, so the answer is the end after clamping.
        LONG first = 0, last = 0;
        GetSelection(&first, &last);
        return last;
    }
    case EM_GETSEL:
    case EM_EXGETSEL: {
        LONG first = 0, last = 0;
        GetSelection(&first, &last);
        if (message == EM_EXGETSEL) {
            if (auto* range = reinterpret_cast<CHARRANGE*>(lParam))
                *range = CHARRANGE{first, last};
            return 0;
        }
        // Either pointer may be null; the caller then relies on the packed result.
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(first);
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(last);
        // Each half holds 16 bits, so positions beyond 65535 are reported as 65535 here; the
        // pointers and EM_EXGETSEL give the full values.
        return MAKELPARAM(std::min<LONG>(first, 0xFFFF), std::min<LONG>(last, 0xFFFF));
    }
    case EM_SCROLLCARET:
        m_pEdit->ensureCursorVisible();
        return 0;
    case EM_FORMATRANGE:
        return FormatRange(static_cast<BOOL>(wParam), reinterpret_cast<FORMATRANGE*>(lParam));
    case EM_DISPLAYBAND: {
        // Works only after an EM_FORMATRANGE that measured without drawing. The runs are built
        // again here, so the text must not change between the two messages and the DC must still
        // exist. The band stays pending and can be drawn again until a null range drops it.
        if (!m_bBandPending || !m_hBandDC)
            return FALSE;
        gdi::LayoutTextBand(m_hBandDC, Runs(), m_bandRange.cpMin, m_bandRange.cpMax, m_bandRect, true);
        return TRUE;
    }
    case WM_COPY:
        Copy();
        return 0;
    case WM_SETREDRAW:
        m_pEdit->setUpdatesEnabled(wParam != 0);
        // Nothing was painted while updates were off, so the view is redrawn once they are back
        // on.
        if (wParam)
            m_pEdit->viewport()->update();
        return 0;
    // The press sent by MouseFilter ends here when no subclass kept it; it does not go on to CWnd.
    case WM_RBUTTONDOWN:
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

} // namespace win
