// CPrintDlg, the modeless "Print Files" dialog a preview opens for its print
// command: it edits the print settings of the shared context record for the
// preview's mode (1 text, 2 image or drawing, 3 spreadsheet) and prints the
// files of its CF_HDROP block, with progress and a stop between files.
// "Print" prints what the owner (the preview window) shows through the
// viewer library. "Application Print" prints each file by its own type: no
// desktop has a general print action for files, so the library's printers
// serve every file. When the dialog closes it frees the block, posts
// WM_PRINTDLG_DONE (lParam: the dialog) to its owner and destroys its window;
// the owner deletes the object then.
//
// Threads: GUI thread only; printing runs inside the button's handler.
#pragma once

#include <string>

#include <QPointer>

#include "platform/ui/dialog.h"

struct ViewerContext;

class CPrintDlg : public win::CDialog {
public:
    // Takes the block. The settings start from the context record
    // (g_pViewerContext); copies start at 1.
    CPrintDlg(win::HWND owner, win::HGLOBAL files, int mode);
    ~CPrintDlg() override;

    // Makes the window from its template and shows it.
    win::BOOL Create();

    static constexpr int kTemplateId = 3992;
    static constexpr const char* kTemplateCaption = "Print Files";
    enum : int {
        kIdTabs = 1283,
        kIdCopiesLabel = 1289,
        kIdCopies = 3714,
        kIdUseActiveX = 1251,
        kIdHeaders = 3615,
        kIdFontLabel = 3619,
        kIdFont = 3612,
        kIdTabLabel = 3620,
        kIdTab = 3613,
        kIdPaperLabel = 1296,
        kIdPaper = 3614,
        kIdLayoutLabel = 1024,
        kIdLayout = 3616,
        kIdBestFit = 3701, // to kIdScale = 3704: the print option's own values
        kIdStretch = 3702,
        kIdMargins = 3703,
        kIdScale = 3704,
        kIdTopLabel = 3862,
        kIdTop = 3858,
        kIdBottomLabel = 3863,
        kIdBottom = 3859,
        kIdLeftLabel = 3864,
        kIdLeft = 3860,
        kIdRightLabel = 3865,
        kIdRight = 3861,
        kIdXLabel = 3705,
        kIdX = 3706,
        kIdYLabel = 3707,
        kIdY = 3708,
        kIdRangeGroup = 3147,
        kIdAllSheets = 3870,
        kIdSheetNumber = 3871,
        kIdSheet = 3986,
        kIdStatus = 1025,
        kIdProgress = 1017,
        kIdPrint = 1022,
        kIdApplicationPrint = 1023,
        kIdSetup = 3712,
        kIdHelp = 57670,
    };

    int Mode() const { return m_nMode; }
    bool IsPrinting() const { return m_bPrinting; }
    // The owner the dialog reports to.
    win::HWND Owner() const { return m_hOwner; }
    // Shows page `index` of the mode's pages (0 "General").
    void SelectPage(int index);

protected:
    win::BOOL OnInitDialog() override;
    // Enter does not print; Cancel stops a print or closes.
    void OnOK() override {}
    void OnCancel() override;
    // One file of a print run (index in list order): "Print" hands the
    // owner to the library, "Application Print" the file.
    virtual void PrintOneFile(int index, const std::string& path, bool application);

private:
    void FillFontList(ViewerContext& context);
    void WriteSettings(ViewerContext& context);
    void RunPrint(bool application);
    void OnSetup();
    void OnHelp();
    void OnOptionChosen();
    void EnableSettings(bool enable);
    void Close();

    win::HWND m_hOwner;
    // The window's widget outlives the window (a child of the owner's); the
    // object deletes it.
    QPointer<QDialog> m_pDialog;
    win::HGLOBAL m_hFiles;
    int m_nMode;
    bool m_bPrinting = false;
    // The edited settings.
    int m_nCopies = 1;
    int m_bUseActiveX = 0;
    int m_bHeader = 0;
    int m_nFontIndex = 0;
    int m_nTab = 8;
    int m_nPaperSize = 0;
    int m_nLayout = 0;
    int m_nOption = 0; // radio index 0 to 3
    float m_fTop = 0, m_fBottom = 0, m_fLeft = 0, m_fRight = 0;
    short m_nScaleX = 100, m_nScaleY = 100;
    int m_nSheet = 1;
    int m_bAllSheets = 1;
};
