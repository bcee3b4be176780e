// The session log view: rows, their icons and colours, following the end,
// appending to the session log files and saving the list.
#include "ftpclient/statusview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "core/programlog.h"
#include "platform/ui/desktopfont.h"
#include "ftpclient/listprint.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"

namespace {

// Shows a session log as a four-column list and copies its rows to files. The Add methods turn
// engine events into a kind, a name, a code or time and a text, and hand them to AddRow, which
// takes label, icon and colour from Look. The list widget is the row store, so counting, reading
// back, saving and printing all work from its items. Create must succeed before rows are kept,
// since AddRow drops them while there is no list. m_appended remembers how many leading rows went
// to a file, and Clear resets it along with the rows.
constexpr int kDefaultWidths[4] = {100, 100, 100, 400};
constexpr int kIconSize = 16;

// How one kind of row looks. A colour of 0 means no colour of its own: AddRow then leaves the
// list's default text colour in place.
struct KindLook {
    const char* type;
    int icon; // -1: none
    win::COLORREF colour;
};

// The first text goes to column 0. Error shares the label and icon of Status and differs by colour
// alone, while ReplyMore has neither label nor icon, so that follow-on lines read as part of the
// reply above them.
KindLook Look(StatusRowKind kind) {
    switch (kind) {
    case StatusRowKind::Reply: return {"Receive", 0, 0};
    case StatusRowKind::ReplyMore: return {"", -1, 0};
    case StatusRowKind::Command: return {"Send", 1, 0};
    case StatusRowKind::Status: return {"Status", 1, kStatusBlue};
    case StatusRowKind::Error: return {"Status", 1, kStatusRed};
    case StatusRowKind::Connected: return {"Connected", 3, 0};
    case StatusRowKind::Connecting: return {"Connecting", 2, 0};
    case StatusRowKind::ConnectFail: return {"Connect Fail", 4, kStatusRed};
    case StatusRowKind::Disconnected: return {"Disconnected", 5, kStatusBlue};
    case StatusRowKind::Gap: return {"", 0, 0};
    }
    return {"", -1, 0};
}

// The six row icons: reply, sent, connecting, connected, failed, disconnected.
QIcon RowIcon(int index) {
    // Each icon is drawn on first use and kept for the rest of the run. The index is not checked
    // here and must be 0 to 5; AddRow filters out the -1 of rows without an icon.
    static QIcon icons[6];
    if (icons[index].isNull()) {
        QImage image(kIconSize, kIconSize, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so it has to be filled before anything is painted
        // on it.
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colours[6] = {QColor(0, 120, 0), QColor(0, 70, 200), QColor(200, 140, 0),
                                   QColor(0, 150, 0), QColor(210, 0, 0),  QColor(90, 90, 90)};
        p.setPen(QPen(colours[index], 2));
        switch (index) {
        case 0: // an arrow in
            p.drawLine(2, 8, 13, 8);
            p.drawLine(2, 8, 6, 4);
            p.drawLine(2, 8, 6, 12);
            break;
        case 1: // an arrow out
            p.drawLine(2, 8, 13, 8);
            p.drawLine(13, 8, 9, 4);
            p.drawLine(13, 8, 9, 12);
            break;
        case 2: p.drawEllipse(3, 3, 10, 10); break;
        case 3:
            p.setBrush(colours[index]);
            p.drawEllipse(3, 3, 10, 10);
            break;
        case 4:
            p.drawLine(3, 3, 13, 13);
            p.drawLine(13, 3, 3, 13);
            break;
        default: p.drawRect(3, 5, 10, 6); break;
        }
        icons[index] = QIcon(QPixmap::fromImage(image));
    }
    return icons[index];
}

// A COLORREF keeps red in the lowest byte and blue in the third. kStatusBlue, 0xFF0000, therefore
// gives red 0, green 0 and blue 255; reading it as a usual RRGGBB value would turn it red.
QColor ToColor(win::COLORREF colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

// Strips blanks and line ends from both ends. For " 220 ready" the first kept position is 1 and
// the last is 9, so 9 - 1 + 1 = 9 characters remain. Text of nothing but blanks gives an empty
// string.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "head;name" into its two parts; without ";" both are empty.
void SplitHead(const std::string& text, std::string& head, std::string& name) {
    // Only the first semicolon splits: "220;a;b" gives "220" and "a;b", so a name may itself
    // contain semicolons.
    const std::size_t semicolon = text.find(';');
    if (semicolon == std::string::npos) {
        head.clear();
        name.clear();
        return;
    }
    head = text.substr(0, semicolon);
    name = text.substr(semicolon + 1);
}

// Fills a format that must hold two %u conversions. Kind 1 and column 3 turn "status tab%u %u"
// into "status tab1 3", so the two kinds of list keep separate widths.
std::string ProfileKey(const char* format, int kind, int column) {
    char key[64];
    std::snprintf(key, sizeof key, format, static_cast<unsigned>(kind), static_cast<unsigned>(column));
    return key;
}

} // namespace

std::string StatusTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[96];
    // strftime returns 0 when the result does not fit, and the buffer is then undefined, so an
    // empty text is returned instead.
    return std::strftime(text, sizeof text, "%x %X ", &local) ? text : "";
}

CStatusView::CStatusView(int kind) : m_kind(kind) {}

CStatusView::~CStatusView() {
    // Destroying an open view goes through DestroyWindow so that the column widths are still
    // saved. Inside a destructor the call reaches this class's own version, even for a derived
    // object.
    if (GetSafeHwnd())
        DestroyWindow();
}

// Builds the list, its menu and its column widths. It refuses to run a second time while a window
// exists, and when Attach fails it deletes the new list and leaves m_pList null, so the other
// methods see a view without a list.
win::BOOL CStatusView::Create(QWidget* parent) {
    if (GetSafeHwnd())
        return win::FALSE;
    m_pList = new QTreeWidget(parent);
    if (!Attach(m_pList)) {
        delete m_pList;
        m_pList = nullptr;
        return win::FALSE;
    }
    m_pList->setRootIsDecorated(false);
    // Lets Qt take one row's height for all rows instead of measuring each, which matters for a
    // log that keeps growing. It holds because rows are single lines with icons of one size.
    m_pList->setUniformRowHeights(true);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setIconSize(QSize(kIconSize, kIconSize));
    m_pList->setColumnCount(4);
    m_pList->setHeaderLabels({"Type", m_kind == 1 ? "Account" : "Queue", "Code/Command/Time", "Message"});
    m_pList->header()->setSectionsClickable(false); // no sort header
    m_pList->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_pList->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // Its context menu (menu 10177).
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list is the context object of the connection, so the handler goes away with the list.
    QObject::connect(m_pList, &QWidget::customContextMenuRequested, m_pList, [this](const QPoint& at) {
        QMenu menu(m_pList);
        QAction* clear = menu.addAction("&Clear");
        menu.addSeparator();
        QAction* preview = menu.addAction("P&rint List Preview");
        QAction* print = menu.addAction("&Print List...");
        QAction* save = menu.addAction("&Save List...");
        for (QAction* action : {clear, preview, print, save})
            action->setEnabled(GetRowCount() > 0);
        // exec returns null when the menu is dismissed. That matches none of the actions below, so
        // nothing happens.
        QAction* chosen = menu.exec(m_pList->viewport()->mapToGlobal(at));
        if (chosen == clear)
            Clear();
        else if (chosen == preview || chosen == print)
            OnPrintList(chosen == preview);
        else if (chosen == save)
            OnSaveList();
    });
    const std::string section = DefaultSectionName();
    for (int column = 0; column < 4; ++column) {
        // The stored width wins; the built-in one, widened for the desktop font, is used when
        // nothing is stored. The key must be formed as in DestroyWindow, which writes these
        // values.
        m_columnWidths[column] = static_cast<int>(TheApp().GetProfileInt(
            section.c_str(), ProfileKey("status tab%u %u", m_kind, column).c_str(),
            win::WidenForDesktopFont(kDefaultWidths[column])));
        m_pList->setColumnWidth(column, m_columnWidths[column]);
    }
    return win::TRUE;
}

win::BOOL CStatusView::DestroyWindow() {
    // m_pList is a QPointer and turns null when the parent deletes the list first. There are then
    // no widths left to read, and the stored ones stay as they were.
    if (m_pList) {
        const std::string section = DefaultSectionName();
        for (int column = 0; column < 4; ++column)
            TheApp().WriteProfileInt(section.c_str(), ProfileKey("status tab%u %u", m_kind, column).c_str(),
                                     m_pList->columnWidth(column));
    }
    m_pList = nullptr;
    return CWnd::DestroyWindow();
}

// Needs a list; AddRow checks that before calling. When all rows fit, the scroll bar's value and
// maximum are equal, which also counts as being at the end.
bool CStatusView::AtEnd() const {
    const QScrollBar* bar = m_pList->verticalScrollBar();
    return !bar || bar->value() >= bar->maximum();
}

void CStatusView::AddRow(StatusRowKind kind, const std::string& name, const std::string& code,
                         const std::string& text) {
    if (!m_pList)
        return;
    // Has to be asked before the row is added: the new row can raise the scroll bar's maximum, and
    // a view that was at the end would then look scrolled back.
    const bool follow = AtEnd();
    const KindLook look = Look(kind);
    auto* row = new QTreeWidgetItem(
        {QString::fromStdString(look.type), QString::fromStdString(name), QString::fromStdString(code),
         QString::fromStdString(text)});
    if (look.icon >= 0)
        row->setIcon(0, RowIcon(look.icon));
    // The raw colour is kept as item data so that GetRowColour can return it exactly, including
    // the 0 of rows that are given no foreground.
    row->setData(0, Qt::UserRole, static_cast<unsigned>(look.colour));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (look.colour)
        for (int column = 0; column < 4; ++column)
            row->setForeground(column, ToColor(look.colour));
    m_pList->addTopLevelItem(row);
    // A list the user scrolled back stays where it is.
    if (follow)
        m_pList->scrollToItem(row);
}

// Splits a server reply into one row per line. The first row carries the session name and the
// code, later ones only their text. For "220;Site" and "Hello\r\nWelcome" this gives a Reply row
// with code 220 and "Hello", then a ReplyMore row with "Welcome".
void CStatusView::AddReceiveLines(const std::string& codeAndName, const std::string& text) {
    std::string code, name;
    SplitHead(codeAndName, code, name);
    // An absent or non-numeric code becomes 0 and is shown as "0".
    const long number = code.empty() ? 0 : std::strtol(code.c_str(), nullptr, 10);
    // The line end added here closes the last line, so the loop meets each line at a separator. A
    // blank text becomes a lone "\n" and yields no row.
    const std::string reply = Trimmed(text) + "\n";
    int count = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= reply.size(); ++at) {
        if (at < reply.size() && reply[at] != '\r' && reply[at] != '\n')
            continue;
        const std::string piece = reply.substr(start, at - start);
        start = at + 1;
        if (at == reply.size())
            break;
        ++count;
        // CR LF counts as two separators, with an empty piece between them that is skipped here,
        // as are blank lines. The first piece is empty only for a blank reply, because the text
        // was trimmed.
        if (piece.empty())
            continue;
        if (count == 1)
            AddRow(StatusRowKind::Reply, name, std::to_string(number), piece);
        else
            AddRow(StatusRowKind::ReplyMore, std::string(), std::string(), piece);
    }
}

void CStatusView::AddSendLine(const std::string& wordAndName, const std::string& line) {
    std::string word, name;
    SplitHead(wordAndName, word, name);
    AddRow(StatusRowKind::Command, name, word, line);
}

void CStatusView::AddStatusLine(const std::string& name, const std::string& text) {
    AddRow(StatusRowKind::Status, name, StatusTimeText(), text);
}

// Same as AddStatusLine, but with the kind that is drawn in red.
void CStatusView::AddStatusLine1(const std::string& name, const std::string& text) {
    AddRow(StatusRowKind::Error, name, StatusTimeText(), text);
}

void CStatusView::AddConnectedLine(const std::string& host, int port, const std::string& user,
                                   const std::string& name) {
    AddRow(StatusRowKind::Connected, name, StatusTimeText(),
           "Connected to " + host + " port " + std::to_string(port) + " as " + user);
}

void CStatusView::AddConnectingLine(const std::string& host, int port, const std::string& user,
                                    const std::string& name) {
    // Each attempt starts after a gap.
    if (GetRowCount() > 0) {
        // These are real rows: they count in GetRowCount and reach a log file as lines of three
        // blanks.
        AddRow(StatusRowKind::Gap, std::string(), std::string(), std::string());
        AddRow(StatusRowKind::Gap, std::string(), std::string(), std::string());
    }
    AddRow(StatusRowKind::Connecting, name, StatusTimeText(),
           "Attempting to connect to " + host + " port " + std::to_string(port) + " as " + user);
}

void CStatusView::AddConnectFailLine(const std::string& name) {
    AddRow(StatusRowKind::ConnectFail, name, StatusTimeText(), std::string());
}

void CStatusView::AddDisconnectedLine(const std::string& name) {
    AddRow(StatusRowKind::Disconnected, name, StatusTimeText(), std::string());
}

int CStatusView::GetRowCount() const {
    return m_pList ? m_pList->topLevelItemCount() : 0;
}

// A row outside the list, or no list at all, reads as an empty text, because topLevelItem returns
// null for an index out of range.
std::string CStatusView::GetCellText(int row, int column) const {
    const QTreeWidgetItem* item = m_pList ? m_pList->topLevelItem(row) : nullptr;
    return item ? item->text(column).toStdString() : std::string();
}

// 0 stands both for a row without a colour and for a row that does not exist.
win::COLORREF CStatusView::GetRowColour(int row) const {
    const QTreeWidgetItem* item = m_pList ? m_pList->topLevelItem(row) : nullptr;
    return item ? item->data(0, Qt::UserRole).toUInt() : 0;
}

void CStatusView::Clear() {
    if (m_pList)
        m_pList->clear();
    // Rows are numbered from 0 again after a clear. If 50 stayed here, three new rows would lie
    // below that mark and the next append would skip them.
    m_appended = 0;
}

// Writes rows from the starting point to the end of the list. With 10 rows and m_appended at 6, a
// call with -1 writes rows 6 to 9 and leaves m_appended at 10. With nothing to write it returns
// true without opening the file.
bool CStatusView::AppendToLogFile(const std::string& path, int first) {
    int row = first < 0 ? m_appended : first;
    const int count = GetRowCount();
    if (row >= count)
        return true;
    // An existing file only: its header line made it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = true;
    for (; row < count; ++row) {
        const std::string line = GetCellText(row, 0) + " " + GetCellText(row, 1) + " " + GetCellText(row, 2) + " " +
                                 GetCellText(row, 3) + "\r\n";
        std::size_t done = 0;
        // write may take only part of the line, so the rest is offered again. An interrupted call
        // is repeated, while another error or a count of 0 ends the attempt.
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (done < line.size()) {
            written = false;
            break;
        }
        // Moves forward only after the whole line is out, so after a failure the count stops at
        // the row that failed.
        m_appended = row + 1;
    }
    // Some file systems report a delayed write error only on close, so that also makes the result
    // false.
    if (::close(fd) != 0)
        written = false;
    return written;
}

void CStatusView::OnSaveList() {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = GetSafeHwnd();
    spec.title = "Get List";
    spec.filter = "List (*.lst)|*.lst|All files (*.*)|*.*|";
    spec.defaultExtension = "lst";
    spec.fileName = TheApp().GetProfileString("Status", "Name", "MyFTPStatusList.lst");
    spec.initialFolder = TheApp().GetProfileString("Status", "Dir", GetListsFolder().c_str());
    spec.flags = win::OFN_HIDEREADONLY | win::OFN_EXPLORER | win::OFN_OVERWRITEPROMPT;
    if (!win::RunFileDialog(spec))
        return;
    const std::string& path = spec.fileName;
    // The file is removed only on Yes. With any other answer it stays, and the list is added after
    // its present content.
    if (::access(path.c_str(), F_OK) == 0 &&
        win::AfxMessageBox("The log file exists.  Do you want to erase the contents first?",
                           win::MB_YESNO | win::MB_ICONQUESTION) == win::IDYES)
        std::remove(path.c_str());
    // Has to come before the rows: AppendToLogFile opens without O_CREAT, so the header line is
    // what brings a new file into being.
    AppendLogLine(path, m_kind == 1 ? 179 : 180);
    if (!AppendToLogFile(path, 0))
        win::AfxMessageBox(("The file '" + path + "' doesn't exist or could not be opened").c_str(),
                           win::MB_OK | win::MB_ICONSTOP);
    // Splits the path so that the next dialog opens with the same name and folder:
    // "/home/lists/a.lst" is stored as "a.lst" and "/home/lists".
    const std::size_t slash = path.find_last_of('/');
    TheApp().WriteProfileString("Status", "Name", path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
    TheApp().WriteProfileString("Status", "Dir", slash == std::string::npos ? "" : path.substr(0, slash).c_str());
}

bool CStatusView::OnPrintList(bool preview) {
    if (!m_pList || GetRowCount() == 0)
        return false;
    return PrintTreeWidgetRows(*m_pList, "FTP Status Report", preview);
}
