// The account manager's grid view ("Global View"): one row per account, 40
// columns, each column tied to one field of the row's SiteInfo copy by the
// table below.
#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>

#include "ftpclient/accountstree.h"
#include "ftpclient/addressparser.h"
#include "ftpclient/sitemanager.h"
#include "platform/ui/xlistctrl.h"
#include "shared/proxytypes.h"

namespace {

using Kind = win::CXListCtrl::CellKind;

// Code reaches a column through its entry in kColumns or through ColumnOf, never through the
// enumerator's number, so the order here carries no meaning. Each value appears in exactly one
// column.
enum class Field {
    Name, NoUpload, NoDownload, NoCommand, NoMenu, Default, Comment, Address, Protocol, Port, Passive, Utf8,
    Anonymous, User, Password, Save, Account, ProxyType, ProxyHost, ProxyPort, ProxyUser, ProxyPassword, ProxySave,
    SocksType, SocksHost, SocksPort, SocksUser, SocksPassword, SocksSave, SocksAuth, Retry, Delay, Timeout,
    Transmission, Extensions, FtpFolder, LocalFolder, Pattern, Accept, Reject
};

// The kind chooses both the cell and the helper that finds the value, so kind and field must
// agree. A Combo column needs a case in Choice and an Edit or Masked column one in Text, because
// FillGridRow dereferences their result without a test.
struct Column {
    const char* heading;
    Kind kind;
    Field field;
    // Gives the heading a tick box of its own, which also makes the column wider in BuildGrid.
    bool headerBox;
};

// The index in this table is the grid's column number. The loops and range checks below repeat the
// literal 40, so adding or removing a column means changing them as well; too few entries would
// leave blank columns with a null heading.
constexpr Column kColumns[40] = {
    {"Account Name", Kind::Text, Field::Name, false},
    {"No Upload", Kind::Check, Field::NoUpload, true},
    {"No Download", Kind::Check, Field::NoDownload, true},
    {"No Command", Kind::Check, Field::NoCommand, true},
    {"No Windows Menu", Kind::Check, Field::NoMenu, true},
    {"Default Account", Kind::Check, Field::Default, false},
    {"Comment", Kind::Edit, Field::Comment, false},
    {"Address", Kind::Edit, Field::Address, false},
    {"Protocol", Kind::Combo, Field::Protocol, false},
    {"Port", Kind::Decimal, Field::Port, false},
    {"Passive", Kind::Check, Field::Passive, true},
    {"UTF-8", Kind::Check, Field::Utf8, true},
    {"Anonymous", Kind::Check, Field::Anonymous, true},
    {"User", Kind::Edit, Field::User, false},
    {"Password", Kind::Masked, Field::Password, false},
    {"Save", Kind::Check, Field::Save, true},
    {"Account", Kind::Edit, Field::Account, false},
    {"Proxy", Kind::Combo, Field::ProxyType, false},
    {"Host", Kind::Edit, Field::ProxyHost, false},
    {"Port", Kind::Decimal, Field::ProxyPort, false},
    {"User", Kind::Edit, Field::ProxyUser, false},
    {"Password", Kind::Masked, Field::ProxyPassword, false},
    {"Save", Kind::Check, Field::ProxySave, true},
    {"Socks", Kind::Combo, Field::SocksType, false},
    {"Host", Kind::Edit, Field::SocksHost, false},
    {"Port", Kind::Decimal, Field::SocksPort, false},
    {"User", Kind::Edit, Field::SocksUser, false},
    {"Password", Kind::Masked, Field::SocksPassword, false},
    {"Save", Kind::Check, Field::SocksSave, true},
    {"Use User/Pass", Kind::Check, Field::SocksAuth, true},
    {"Retry", Kind::Decimal, Field::Retry, false},
    {"Delay", Kind::Decimal, Field::Delay, false},
    {"Timeout", Kind::Decimal, Field::Timeout, false},
    {"Transmission", Kind::Combo, Field::Transmission, false},
    {"Extensions", Kind::Edit, Field::Extensions, false},
    {"FTP Folder", Kind::Edit, Field::FtpFolder, false},
    {"Local Folder", Kind::Edit, Field::LocalFolder, false},
    {"Search Pattern", Kind::Edit, Field::Pattern, false},
    {"Accept Extensions", Kind::Edit, Field::Accept, false},
    {"Reject Extensions", Kind::Edit, Field::Reject, false},
};

// The position of a name in its list is the number kept in the record: FillGridRow selects by the
// stored value and StoreGridCell stores the selection back. Reordering a list would therefore
// change what existing accounts mean.
const std::vector<std::string>& ComboList(Field field) {
    static const std::vector<std::string> protocols = {"FTP", "Implicit SSL/TLS (FTPS)", "Explicit SSL/TLS (FTPES)"};
    // The grid calls the first kind "No proxy".
    static const std::vector<std::string> proxies = [] {
        // Works on a copy, so the renamed first entry stays local to the grid and the shared table
        // keeps its own wording. The lambda runs once, on first use.
        std::vector<std::string> names(std::begin(kProxyLogonTypeNames), std::end(kProxyLogonTypeNames));
        names[0] = "No proxy";
        return names;
    }();
    static const std::vector<std::string> socks = {"No proxy", "SOCKS4 proxy", "SOCKS4A proxy", "SOCKS5 proxy",
                                                   "HTTP 1.1 proxy"};
    static const std::vector<std::string> modes = {"Binary Mode", "ASCII Mode", "Auto Detect Mode"};
    switch (field) {
    case Field::Protocol: return protocols;
    case Field::ProxyType: return proxies;
    case Field::SocksType: return socks;
    default: return modes;
    }
}

// Any field without its own case yields the default-account bit, so callers ask Flag first and
// come here only when it returns null for a Check column.
std::uint32_t RightBit(Field field) {
    switch (field) {
    case Field::NoUpload: return kRightNoUpload;
    case Field::NoDownload: return kRightNoDownload;
    case Field::NoCommand: return kRightNoRawCommand;
    case Field::NoMenu: return kRightNoShellMenu;
    default: return kRightDefaultAccount;
    }
}

// A null result for a Check column means that its state is a bit in site.Rights instead of a field
// of its own. The pointer leads into the record passed in, so writing through it changes that
// account's copy.
std::int32_t* Flag(SiteInfo& site, Field field) {
    switch (field) {
    case Field::Passive: return &site.Passive;
    case Field::Utf8: return &site.Utf8;
    case Field::Anonymous: return &site.Anonymous;
    case Field::Save: return &site.SavePassword;
    case Field::ProxySave: return &site.SaveProxyPassword;
    case Field::SocksSave: return &site.SaveSocksPassword;
    case Field::SocksAuth: return &site.SocksUseAuth;
    default: return nullptr;
    }
}

std::int32_t* Choice(SiteInfo& site, Field field) {
    switch (field) {
    case Field::Protocol: return &site.Protocol;
    case Field::ProxyType: return &site.ProxyLogonType;
    case Field::SocksType: return &site.SocksType;
    case Field::Transmission: return &site.TransferMode;
    default: return nullptr;
    }
}

// Null for the name, check, combo and decimal fields. StoreGridCell relies on this to leave the
// account name alone, since that column is shown but not stored from the grid.
std::string* Text(SiteInfo& site, Field field) {
    switch (field) {
    case Field::Comment: return &site.Comment;
    case Field::Address: return &site.Address;
    case Field::User: return &site.User;
    case Field::Password: return &site.Password;
    case Field::Account: return &site.Account;
    case Field::ProxyHost: return &site.ProxyHost;
    case Field::ProxyUser: return &site.ProxyUser;
    case Field::ProxyPassword: return &site.ProxyPassword;
    case Field::SocksHost: return &site.SocksHost;
    case Field::SocksUser: return &site.SocksUser;
    case Field::SocksPassword: return &site.SocksPassword;
    case Field::Extensions: return &site.AsciiExtensions;
    case Field::FtpFolder: return &site.RemoteFolder;
    case Field::LocalFolder: return &site.LocalFolder;
    case Field::Pattern: return &site.Pattern;
    case Field::Accept: return &site.Accept;
    case Field::Reject: return &site.Reject;
    default: return nullptr;
    }
}

// Decimal fields as numbers; RetryLimit is unsigned in the record.
bool Number(SiteInfo& site, Field field, int* get, const int* set) {
    std::int32_t* value = nullptr;
    switch (field) {
    case Field::Port: value = &site.Port; break;
    case Field::ProxyPort: value = &site.ProxyPort; break;
    case Field::SocksPort: value = &site.SocksPort; break;
    case Field::Delay: value = &site.RetryDelay; break;
    case Field::Timeout: value = &site.Timeout; break;
    // The unsigned field cannot share the int32_t pointer used by the other cases, so it is read
    // and written here.
    case Field::Retry:
        if (get)
            *get = static_cast<int>(site.RetryLimit);
        // A negative entry becomes 0. Without the clamp, -3 would turn into 4294967293 retries in
        // the cast.
        if (set)
            site.RetryLimit = static_cast<std::uint32_t>(*set < 0 ? 0 : *set);
        // Must return here, because value is still null and the shared code below would
        // dereference it.
        return true;
    default: return false;
    }
    // Reading comes before writing, so a caller passing both pointers would get the old value.
    if (get)
        *get = *value;
    if (set)
        *value = *set;
    return true;
}

int ColumnOf(Field field) {
    for (int column = 0; column < 40; ++column)
        if (kColumns[column].field == field)
            return column;
    return -1;
}

// The anonymous rule of the tab view: the fixed user and password, shown in
// their cells so the grid never keeps a named logon under a ticked box.
void ApplyAnonymous(win::CXListCtrl& grid, int row, SiteInfo& site) {
    // Without the tick the logon stays as it is. Clearing the box therefore leaves the anonymous
    // user and password in place, as the earlier logon was overwritten and not kept.
    if (!site.Anonymous)
        return;
    // Record and cells are changed together; updating only one would let the grid show a logon
    // other than the one stored.
    site.User = "anonymous";
    site.Password = GetDefaultAnonymousPassword();
    grid.SetEdit(row, ColumnOf(Field::User), site.User, Kind::Edit);
    grid.SetEdit(row, ColumnOf(Field::Password), site.Password, Kind::Masked);
}

} // namespace

void CSiteManager::BuildGrid(QWidget* page) {
    m_pGrid = std::make_unique<win::CXListCtrl>();
    m_pGrid->Create(page, kIdGrid, m_hWnd);
    m_pGrid->SetEmptyText("There are no items in this view.");
    // Needs the table that Create has just made, since the width depends on the font its header
    // really uses.
    const QFontMetrics metrics(m_pGrid->Table()->horizontalHeader()->font());
    for (int column = 0; column < 40; ++column) {
        // 100 wide, or wider where the heading and its box would be cut.
        const int room = kColumns[column].headerBox ? 52 : 20;
        // A heading 90 pixels wide with a box gets 90 + 52 = 142; one of 40 without a box would
        // need 60 and so gets the minimum of 100.
        const int width = std::max(100, metrics.horizontalAdvance(kColumns[column].heading) + room);
        m_pGrid->InsertColumn(column, kColumns[column].heading, width);
        m_pGrid->SetHeaderCheckbox(column, kColumns[column].headerBox);
    }
    m_pGrid->Table()->setMouseTracking(true); // tooltips follow the pointer
    // Keeps m_nCurrent in step with the grid's selection. A row outside m_rows, such as -1, is
    // ignored, so the last valid account stays current.
    m_pGrid->onSelChanged = [this](int row) {
        if (row < 0 || row >= static_cast<int>(m_rows.size()))
            return;
        m_nCurrent = row;
        UpdateConnectButton();
    };
    // Only a double click in the name column connects; in the other columns this handler does
    // nothing.
    m_pGrid->onDblClk = [this](int row, int column) {
        if (column != 0 || row < 0 || row >= static_cast<int>(m_rows.size()))
            return;
        // OnConnect takes no row, so the clicked one has to become current first.
        m_nCurrent = row;
        OnConnect();
    };
}

// Rebuilds the whole list so that grid row n shows m_rows[n]. The callbacks and store functions
// index m_rows directly with the grid's row, so the two must keep the same order and length.
void CSiteManager::FillGrid() {
    m_pGrid->DeleteAllItems();
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        m_pGrid->InsertItem(row, RowText(m_rows[row]));
        FillGridRow(row);
    }
}

// Writes one record into its existing grid row, and StoreGridCell and OnGridCheck carry changes
// the other way. The reference is not const only because the helpers return writable pointers;
// nothing in the record changes here.
void CSiteManager::FillGridRow(int row) {
    SiteInfo& site = m_rows[row];
    for (int column = 0; column < 40; ++column) {
        const Column& c = kColumns[column];
        switch (c.kind) {
        case Kind::Text: m_pGrid->SetItemText(row, column, RowText(site)); break;
        case Kind::Check: {
            std::int32_t* flag = Flag(site, c.field);
            // Five of the Check columns have no field of their own and take the second branch,
            // which tests their bit in Rights.
            m_pGrid->SetCheckbox(row, column, flag ? *flag != 0 : (site.Rights & RightBit(c.field)) != 0);
            break;
        }
        case Kind::Combo: m_pGrid->SetComboBox(row, column, ComboList(c.field), *Choice(site, c.field)); break;
        case Kind::Decimal: {
            int value = 0;
            Number(site, c.field, &value, nullptr);
            m_pGrid->SetEdit(row, column, std::to_string(value), Kind::Decimal);
            break;
        }
        // Serves both Edit and Masked; passing the column's kind on is what keeps password cells
        // masked.
        default: m_pGrid->SetEdit(row, column, *Text(site, c.field), c.kind); break;
        }
    }
}

// Takes the content of one cell into its record. Check columns match none of the branches, because
// Text returns null for them; their changes go through OnGridCheck.
void CSiteManager::StoreGridCell(int row, int column) {
    if (row < 0 || row >= static_cast<int>(m_rows.size()) || column < 0 || column >= 40)
        return;
    SiteInfo& site = m_rows[row];
    const Column& c = kColumns[column];
    if (c.kind == Kind::Combo) {
        *Choice(site, c.field) = m_pGrid->GetComboSelection(row, column);
    } else if (c.kind == Kind::Decimal) {
        // Text that does not start with a number gives 0, and "21x" gives 21. No range is checked
        // at this point.
        const int value = std::atoi(m_pGrid->GetItemText(row, column).c_str());
        Number(site, c.field, nullptr, &value);
    } else if (std::string* text = Text(site, c.field)) {
        *text = m_pGrid->GetItemText(row, column);
        // The host follows the row's own address and folder.
        if (c.field == Field::Address || c.field == Field::FtpFolder)
            site.Host = HostFromAddressAndFolder(site.Address, site.RemoteFolder);
        // The typed text is already stored, but in a row with Anonymous ticked it is replaced at
        // once by the fixed logon, in both record and cell.
        if (c.field == Field::User || c.field == Field::Password)
            ApplyAnonymous(*m_pGrid, row, site);
    }
}

// Carries ticks from the grid into the records, for one row or, when the row is negative, for the
// whole column.
void CSiteManager::OnGridCheck(int row, int column) {
    if (column < 0 || column >= 40)
        return;
    const Column& c = kColumns[column];
    // With five accounts, row -1 covers 0 to 4 and row 2 covers 2 to 2. With no accounts the last
    // index is -1 and the loop does not run.
    const int first = row < 0 ? 0 : row;
    const int last = row < 0 ? static_cast<int>(m_rows.size()) - 1 : row;
    for (int r = first; r <= last && r < static_cast<int>(m_rows.size()); ++r) {
        SiteInfo& site = m_rows[r];
        // The state comes from each row's own cell, so for a whole column the cells must already
        // hold their new ticks when this is called.
        const bool on = m_pGrid->GetCheckbox(r, column);
        // Fields of their own take the state as 1 or 0. For the rest only the column's bit in
        // Rights is set or cleared, which keeps the account's other rights.
        if (std::int32_t* flag = Flag(site, c.field))
            *flag = on;
        else
            site.Rights = on ? site.Rights | RightBit(c.field) : site.Rights & ~RightBit(c.field);
        // Has to follow the store above, because ApplyAnonymous reads the flag just written to
        // decide whether to replace the logon.
        if (c.field == Field::Anonymous)
            ApplyAnonymous(*m_pGrid, r, site);
    }
}
