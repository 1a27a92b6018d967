#pragma once

// How the volume explore view gets its panes: each pane's code registers a
// factory that makes its widget (a child of the view's splitter) together
// with the pane interface (ExploreSeams.h) and the signals through which the
// pane tells the view what the user did. Until a pane's code registers its
// factory, a placeholder stands in.

#include <QObject>

#include <functional>
#include <memory>

#include "recovery/ui/explore/ExploreSeams.h"

class QWidget;

namespace recovery::ui {

// What a tree or list pane tells the view. The view connects
// selectionChanged, itemExpanding and currentRowChanged directly (they are
// handled before the pane goes on), keyAction and focused queued (the
// panes post them).
class ExplorePaneSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The tree's selection moved to the item (0: none).
    void selectionChanged(recovery::TreeItemHandle item);
    // The tree is about to expand (kTreeExpand) or collapse (kTreeCollapse)
    // the item; the view may set *prevent.
    void itemExpanding(recovery::TreeItemHandle item, int action, bool* prevent);
    // A list's current row changed (once per change, not per selected row).
    void currentRowChanged(int row);
    // Enter (13, also a double click) or Backspace (8).
    void keyAction(int key);
    // The control got the focus.
    void focused();
};

// A pane's widget, its interface and its signals; all three live as long as
// the widget, which the splitter owns.
template <class Pane>
struct PaneParts {
    QWidget* widget = nullptr;
    Pane* pane = nullptr;
    ExplorePaneSignals* notifier = nullptr;
};

struct FindPaneParts {
    QWidget* criteria = nullptr;  // the "Search" pane with the criteria bar
    QWidget* results = nullptr;   // the find results list
    FindInFoundPane* pane = nullptr;
    ExplorePaneSignals* resultsNotifier = nullptr;
};

// Every factory gets the splitter as parent and the view, to which context
// menus send their commands (kMsgCommand events).
struct ExplorePaneFactories {
    std::function<PaneParts<FilesTreePane>(QWidget* parent, QWidget* view)> tree;
    std::function<PaneParts<FilesListPane>(QWidget* parent, QWidget* view)> filesList;
    std::function<FindPaneParts(QWidget* parent, QWidget* view)> findPane;
    std::function<QWidget*(QWidget* parent, QWidget* view)> recycleBin;
    std::function<QWidget*(QWidget* parent, QWidget* view)> myComputer;
};

// The factories of the process; a view made afterwards uses them.
ExplorePaneFactories& RegisteredExplorePaneFactories();

// The placeholders, for a pane whose factory is not registered.
PaneParts<FilesTreePane> MakePlaceholderTree(QWidget* parent);
PaneParts<FilesListPane> MakePlaceholderList(QWidget* parent, const QString& name);
FindPaneParts MakePlaceholderFindPane(QWidget* parent);

}  // namespace recovery::ui
