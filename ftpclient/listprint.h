// Printing of the FTP client's own lists (the session views): the rows of
// a Qt item view go into a hidden list of the file lists' base for the one
// job, so that they print exactly as the file lists do (title and date,
// column headers, rows with the first column's icon, "Page %d").
//
// Threads: GUI thread only.
#pragma once

#include <string>

class QTreeWidget;

// The print dialog (or the preview) and the pages; false when cancelled or
// nothing could be printed.
bool PrintTreeWidgetRows(const QTreeWidget& list, const std::string& title, bool preview);
