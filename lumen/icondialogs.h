// The two choosers of the icon services, built in code with their control
// ids: EXTRACTICON (an icon group of a program) and EXTRACTIMAGE (an image
// of an icon file). Each lists its items in list 1120, selects the first
// and shows the selected picture in the strip below Cancel. Both are
// modal and pass the modal gate; a scripted answer's one value is the
// line to select before its button is pressed.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "lumen/icons.h"
#include "platform/ui/dialog.h"

class QLabel;
class QListWidget;

namespace lumen {

class CIconChooser : public win::CDialog {
public:
    static constexpr int kIdList = 1120;
    void OnOK() override;
    // The selected line, -1 for none.
    int Selected() const { return m_nSelected; }
    // The preview image drawn for a line (tests, screenshots).
    virtual QImage Picture(int line) const = 0;

protected:
    CIconChooser(std::string title, std::vector<std::string> lines);
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void ShowSelected();
    std::vector<std::string> m_lines;
    int m_nSelected = -1;
    QListWidget* m_pList = nullptr;
    QLabel* m_pStrip = nullptr;
};

// EXTRACTIMAGE: the chosen index, -1 for Cancel.
class CExtractImageDlg : public CIconChooser {
public:
    explicit CExtractImageDlg(const IconList& list);
    QImage Picture(int line) const override;
    int Run();

private:
    const IconList& m_list;
};

// EXTRACTICON: the chosen group's name, empty for Cancel or a program
// without groups.
class CExtractIconDlg : public CIconChooser {
public:
    CExtractIconDlg(std::string program, std::vector<std::string> groups);
    QImage Picture(int line) const override;
    std::string Run();

private:
    static std::vector<std::string> Lines(const std::vector<std::string>& groups);
    std::string m_strProgram;
    std::vector<std::string> m_groups;
};

} // namespace lumen
