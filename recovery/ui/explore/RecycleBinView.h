#pragma once

// The Trash item's pane: what the user's freedesktop.org trashes hold, one
// row per item, filled when the pane is made. A right click on a row opens
// the item's menu: restore it to where it was deleted from, or delete it for
// ever; either fills the list again.

#include <QWidget>

#include <string>
#include <vector>

#include "platform/files/TrashListing.h"
#include "recovery/ui/explore/ExploreMenus.h"

class QTreeWidget;

namespace recovery::ui {

class CRecycleBinView final : public QWidget {
    Q_OBJECT
public:
    CRecycleBinView(QWidget* parent, const platform::files::TrashListing& listing);

    QTreeWidget* List() const { return list_; }
    void SetMenuRunner(MenuRunner runner) { menuRunner_ = std::move(runner); }

    // The item menu's commands.
    enum Command : int { kRestore = 1, kDelete = 2 };
    void RunCommand(int command, std::size_t item);

    // The columns, standing for the shell's details of the Recycle Bin.
    static const std::vector<std::string>& ColumnTitles();
    // One item's texts in the column order.
    static std::vector<std::string> RowTexts(const platform::files::TrashedItem& item);

private:
    void fill();
    void showItemMenu(const QPoint& at);

    QTreeWidget* list_;
    platform::files::TrashListing listing_;
    std::vector<platform::files::TrashedItem> items_;  // as listed; each row holds its index
    MenuRunner menuRunner_;
};

}  // namespace recovery::ui
