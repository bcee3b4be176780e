// CBrowseForFolderDlg, "Browse Folder": the program's own folder browser.
// A tree of the folders from the desktop down beside a path edit; the path
// typed or selected is the answer. With the flag word set the user may name
// a folder that does not exist yet (the caller creates it) and may create
// it here with the new-folder button.
//
// Threads: GUI thread only. DoModal passes the modal gate as "Browse
// Folder"; a scripted answer gives the path as its first value, then OK
// checks it as for a user.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/dialog.h"

inline constexpr const char* kSelectFolderCaption = "Select Folder";

class CBrowseForFolderDlg : public win::CDialog {
public:
    CBrowseForFolderDlg(const std::string& caption, const std::string& editText, const std::string& initialFolder,
                        win::DWORD flags, win::HWND parent);
    ~CBrowseForFolderDlg() override;

    static constexpr const char* kTemplateCaption = "Browse Folder";
    static constexpr int kIdTree = 1000, kIdPath = 1025, kIdNewFolder = 1002, kIdStatic = 1012;

    int DoModal();
    void OnOK() override;
    void OnCancel() override;
    // The new-folder button: every missing level of the typed path.
    void OnNewFolder();

    std::string m_strResult;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    struct Tree;
    void OnPathEdited();

    std::string m_strCaption;
    std::string m_strEditText;
    std::string m_strInitialFolder;
    win::DWORD m_dwFlags = 0;
    win::HWND m_hParent = nullptr;
    std::unique_ptr<Tree> m_tree;
};

// A root path: "/", a drive-style root ("C:", "C:\"), or a network root
// ("\\server" or "\\server\share" with at most one more backslash).
bool IsRootPath(const std::string& path);

// Runs the browser; the path on OK, empty on Cancel. The text lives in one
// process-wide buffer, overwritten by the next call.
const std::string& BrowseForFolder(const std::string& caption, const std::string& editText,
                                   const std::string& initialFolder, win::DWORD flags, win::HWND parent);
const std::string& BrowseForFolderFrom(win::HWND parent, const std::string& caption,
                                       const std::string& initialFolder, win::DWORD flags);
