// The hidden list behind a session view's print job.
#include "ftpclient/listprint.h"

#include <QPrinter>
#include <QTreeWidget>

#include "filemanager/baselistview.h"
#include "platform/gdi/imagelist.h"

namespace {

// Copies the rows of a Qt tree widget into a list view made for one print job. PrintTreeWidgetRows
// keeps that list on its stack, lets Fill build the columns, icons and texts, and then hands the
// printer to PrintOn. Only top-level items are copied, so nested ones would not reach the paper.
class CRowsPrintList final : public CBaseListView {
public:
    ~CRowsPrintList() override {
        // The window goes before the image list, because its control refers to that list until it
        // is destroyed.
        DestroyWindow();
        if (m_hIcons)
            win::ImageList_Destroy(m_hIcons);
    }

    bool Fill(const QTreeWidget& list, const std::string& title) {
        // Shared image lists: the icon list is ours to destroy, not the control's.
        if (!CreateView(win::LVS_REPORT | win::LVS_SHAREIMAGELISTS, nullptr, 0))
            return false;
        GetWidget()->setFont(list.font());
        SetPrintTitle(title);
        const QTreeWidgetItem* header = list.headerItem();
        for (int column = 0; column < list.columnCount(); ++column) {
            const Qt::Alignment align = Qt::Alignment(header->textAlignment(column));
            // Only right alignment is carried over; a centred or unset column prints left-aligned.
            const int format = align & Qt::AlignRight ? win::LVCFMT_RIGHT : win::LVCFMT_LEFT;
            InsertColumn(column, header->text(column).toUtf8().constData(), format, list.columnWidth(column));
        }
        m_hIcons = win::ImageList_Create(16, 16, 0, 8, 8);
        SetImageList(m_hIcons, win::LVSIL_SMALL);
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = list.topLevelItem(row);
            // An image of -1 means no icon. Images are numbered as they are added: with icons in
            // rows 0 and 2 only, the rows get 0, -1 and 1.
            int image = -1;
            if (!item->icon(0).isNull())
                image = win::ImageList_Add(m_hIcons, item->icon(0).pixmap(16, 16).toImage());
            const int index = InsertItem(row, item->text(0).toUtf8().constData(), image);
            for (int column = 1; column < list.columnCount(); ++column)
                SetItemText(index, column, item->text(column).toUtf8().constData());
        }
        return true;
    }

private:
    win::HIMAGELIST m_hIcons = nullptr;
};

} // namespace

bool PrintTreeWidgetRows(const QTreeWidget& list, const std::string& title, bool preview) {
    CRowsPrintList rows;
    if (!rows.Fill(list, title))
        return false;
    QPrinter printer(QPrinter::HighResolution);
    return rows.PrintOn(printer, preview ? win::TRUE : win::FALSE) != win::FALSE;
}
