// The properties of local items as the shell context menu shows them: one
// item's name, type, location, size, dates, permissions and owner, or for
// several items their count and summed size. ReadItemProperties gathers
// the values from the file system (folders counted and summed through
// their whole contents, links not followed); CPropertiesDlg shows them.
//
// Threads: GUI thread (the dialog); ReadItemProperties on any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

struct ItemProperties {
    int count = 0;          // items given that exist
    std::string name;       // one item: its name; several: "3 items"
    std::string type;       // one item: the type's description
    std::string mimeType;   // one item
    std::string location;   // the common folder, else "Various folders"
    std::uint64_t bytes = 0;    // files' sizes summed, contents of folders included
    std::uint64_t files = 0;    // files within (the items themselves included)
    std::uint64_t folders = 0;  // folders within (the items themselves included)
    std::string linkTarget;     // one symbolic link
    std::int64_t modified = 0;  // one item, seconds since 1970
    std::int64_t accessed = 0;
    std::int64_t created = 0;   // 0 where the file system keeps no birth time
    unsigned mode = 0;          // one item: permission bits
    std::string owner;          // one item: user name (or number)
    std::string group;
};

ItemProperties ReadItemProperties(const std::vector<std::string>& paths);
// "rwxr-x---" and the octal "(0750)".
std::string PermissionsText(unsigned mode);

class CPropertiesDlg : public win::CDialog {
public:
    CPropertiesDlg(const std::vector<std::string>& paths, win::HWND parent);
    int DoModal();

    static constexpr const char* kCaption = "Properties";
    // The value fields, in the order of the rows.
    static constexpr int kName = 1001;
    static constexpr int kType = 1002;
    static constexpr int kLocation = 1003;
    static constexpr int kSize = 1004;
    static constexpr int kContains = 1005;
    static constexpr int kCreated = 1006;
    static constexpr int kModified = 1007;
    static constexpr int kAccessed = 1008;
    static constexpr int kPermissions = 1009;
    static constexpr int kOwner = 1010;
    static constexpr int kLinkTarget = 1011;

    const ItemProperties& Properties() const { return m_props; }

protected:
    win::BOOL OnInitDialog() override;

private:
    std::vector<std::string> m_paths;
    ItemProperties m_props;
    win::HWND m_hParent = nullptr;
};
