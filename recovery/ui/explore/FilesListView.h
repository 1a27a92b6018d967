#pragma once

// The explorer's files list (and, made without columns, the find pane's
// results list): a flat view over FilesListModel with extended, full-row
// selection. Header clicks choose the order; typing finds a row by its
// first character; keys, focus, the current row and menu commands reach
// the owner (the explore view) through signals.

#include <QTreeView>

#include <memory>
#include <vector>

#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/explore/FilesListModel.h"

class QMenu;

namespace recovery::ui {

class CFilesListView : public QTreeView {
    Q_OBJECT
public:
    enum class Columns { Files, None };

    explicit CFilesListView(CLocalComputer& computer, Columns columns = Columns::Files, QWidget* parent = nullptr);
    ~CFilesListView() override;

    FilesListModel& Model() { return model_; }
    const FilesListModel& Model() const { return model_; }

    // A column by identifier (ListColumn), last, at the width.
    void AddColumn(int column, int width);

    void Reset(std::shared_ptr<CVolume> source = nullptr) { model_.Reset(std::move(source)); }
    void AddObject(FoundObject* object) { model_.AddObject(object); }
    void Commit() { model_.Commit(); }
    FoundObject* GetObjectAt(int row) const { return model_.GetObjectAt(row); }
    int RowOf(const FoundObject* object) const { return model_.RowOf(object); }
    int FindItem(const QString& text, int start) const { return model_.FindItem(text, start); }

    // Selects and focuses the row (others stay selected) and scrolls to it.
    void SelectItem(int row);
    // Every row as one range, the last one current and shown.
    void SelectAllRows();
    // The selected rows' objects, in row order.
    std::vector<FoundObject*> SelectedObjects() const;
    int CurrentRow() const;

    // As a header click on the section: one direction for all columns.
    void ClickHeader(int section);

    void SetMenuRunner(MenuRunner runner) { menuRunner_ = std::move(runner); }

    void keyboardSearch(const QString& search) override;

signals:
    void keyAction(int key);  // 13 Enter (also a double click), 8 Backspace
    void focusEntered();
    void currentObjectChanged(FoundObject* object);
    void commandChosen(int command);
    void contextMenuAboutToShow(QMenu* menu);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void showSortIndicator();
    QMenu* contextPopup();

    FilesListModel model_;
    MenuRunner menuRunner_;
    std::unique_ptr<QMenu> diskMenu_, fileMenu_;
};

}  // namespace recovery::ui
