// REruChmod: asks for the permission value of a "SITE chmod" command. Nine
// check boxes (read, write, execute for user, group and world) make three
// octal digits in the edit box, which the user may also type over (three
// typed digits tick the boxes); the caller may start the boxes at the
// file's mode; OK keeps the boxes' states in the profile section
// "ftp permission" for next time.
//
// Threads: GUI thread only. DoModal passes the modal gate with the caption
// below; after IDOK the caller reads Permission.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class REruChmod : public win::CDialog {
public:
    explicit REruChmod(win::HWND parent);

    // IDOK or IDCANCEL.
    int DoModal();

    static constexpr int kTemplateId = 371;
    static constexpr const char* kCaption = "Change File Permission";
    static constexpr const char* kSection = "ftp permission";
    // Check boxes in the order user, group, world; read, write, execute.
    static constexpr std::array<int, 9> kBoxIds = {1339, 1340, 1476, 1341, 1342, 1477, 1343, 1344, 1478};
    static constexpr std::array<const char*, 9> kKeys = {"read u", "write u", "execute u", "read g", "write g",
                                                         "execute g", "read w", "write w", "execute w"};
    // rwxr-xr-x: the owner may write (755).
    static constexpr std::array<int, 9> kDefaults = {1, 1, 1, 1, 0, 1, 1, 0, 1};
    static constexpr int kPermissionEdit = 1306;

    // Three octal digits from the nine values.
    static std::string PermissionOf(const std::array<int, 9>& checks);
    // The nine values of a listing's mode text ("-rw-r--r--" or "rw-r--r--";
    // s, t and their capitals count as execute where they stand for it) or
    // of three octal digits; false when the text is neither.
    static bool ChecksOf(const std::string& text, std::array<int, 9>& checks);
    // Starts the boxes at a file's mode as listed instead of the last ones
    // kept; a text that is no mode leaves them.
    void StartFromMode(const std::string& text) { ChecksOf(text, m_nChecks); }

    std::string Permission; // the result
    std::array<int, 9> m_nChecks{};

protected:
    win::BOOL OnInitDialog() override;
    // A scripted answer's first value is the typed permission.
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    void OnCheckClicked();
    void OnPermissionEdited(const std::string& text);
    void OnOK() override;

    win::HWND m_hParent = nullptr;
};
