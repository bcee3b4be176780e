// A session log on screen (CStatusView): one row per event of an FTP
// connection (connecting, commands, replies, status and error lines), in
// the queue bar's "Browse Session" and "Transfer Session" tabs. Rows are only
// appended; Clear removes them all. The view follows the end while its last
// row is in view, and appends the rows not yet written to a session log file.
//
// Threads: GUI thread only; the engine's lines reach it through the main
// window's handlers of the session-log messages.
#pragma once

#include <string>

#include <QPointer>
#include <QTreeWidget>

#include "platform/ui/wnd.h"

// The kinds of row: column 0 text, icon and colour.
enum class StatusRowKind { Reply, ReplyMore, Command, Status, Error, Connected, Connecting, ConnectFail, Disconnected, Gap };

inline constexpr win::COLORREF kStatusRed = 0x0000FF;  // RGB(255, 0, 0)
inline constexpr win::COLORREF kStatusBlue = 0xFF0000; // RGB(0, 0, 255)

class CStatusView : public win::CWnd {
public:
    // kind 1: the browse list, 0: the transfer list (column 1 "Account" or
    // "Queue", its own column widths).
    explicit CStatusView(int kind);
    ~CStatusView() override;

    // The window (a details list of four columns) with the widths from
    // "Default"/"status tab%u %u".
    win::BOOL Create(QWidget* parent);
    win::BOOL DestroyWindow() override;
    QTreeWidget* List() const { return m_pList; }

    // The engine's lines; the first texts of replies and commands are
    // "code;session" and "word;session".
    void AddReceiveLines(const std::string& codeAndName, const std::string& text);
    void AddSendLine(const std::string& wordAndName, const std::string& line);
    void AddStatusLine(const std::string& name, const std::string& text);
    void AddStatusLine1(const std::string& name, const std::string& text);
    void AddConnectedLine(const std::string& host, int port, const std::string& user, const std::string& name);
    void AddConnectingLine(const std::string& host, int port, const std::string& user, const std::string& name);
    void AddConnectFailLine(const std::string& name);
    void AddDisconnectedLine(const std::string& name);

    int GetRowCount() const;
    std::string GetCellText(int row, int column) const;
    win::COLORREF GetRowColour(int row) const;
    void Clear();

    // Appends rows from first on (-1: those not written yet) to an existing
    // file, one "%s %s %s %s" line each with CR LF. A row counts as written
    // only once its line is; rows a failed write left go with the next call.
    // False when not every row got written.
    bool AppendToLogFile(const std::string& path, int first = -1);
    int AppendedRows() const { return m_appended; }
    // "&Save List...": the save dialog, the header line, every row.
    void OnSaveList();
    // "&Print List..." (the print dialog) and "P&rint List Preview", titled
    // "FTP Status Report"; false when cancelled or the list is empty.
    bool OnPrintList(bool preview);

private:
    void AddRow(StatusRowKind kind, const std::string& name, const std::string& code, const std::string& text);
    bool AtEnd() const;

    int m_kind;
    int m_appended = 0;
    int m_columnWidths[4] = {};
    QPointer<QTreeWidget> m_pList; // null once its parent took it down
};

// The row's date and time column: "%x %X " of the local time.
std::string StatusTimeText();
