#pragma once

// The Trash item's pane: what the user's freedesktop.org trashes hold, one
// row per item, filled once when the pane is made. It only shows: restoring
// and emptying belong to the desktop, and this program writes nothing but
// its destination, so a right click opens no menu.

#include <QWidget>

#include <string>
#include <vector>

#include "platform/files/TrashListing.h"

class QTreeWidget;

namespace recovery::ui {

class CRecycleBinView final : public QWidget {
    Q_OBJECT
public:
    CRecycleBinView(QWidget* parent, const platform::files::TrashListing& listing);

    QTreeWidget* List() const { return list_; }

    // The columns, standing for the shell's details of the Recycle Bin.
    static const std::vector<std::string>& ColumnTitles();
    // One item's texts in the column order.
    static std::vector<std::string> RowTexts(const platform::files::TrashedItem& item);

private:
    void fill(const platform::files::TrashListing& listing);

    QTreeWidget* list_;
};

}  // namespace recovery::ui
