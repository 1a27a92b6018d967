#pragma once

// The real folder tree and files lists as the explore view's panes: each
// pane interface over its widget, the widget's signals passed on as the
// view expects them, menu commands posted to the view as kMsgCommand with
// the view's command states applied to the menu first.

#include "recovery/ui/explore/ExplorePaneFactories.h"

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class CFilesListView;
class CFilesTreeView;

PaneParts<FilesTreePane> MakeTreePane(CLocalComputer& computer, QWidget* parent, QWidget* view);
PaneParts<FilesListPane> MakeFilesListPane(CLocalComputer& computer, QWidget* parent, QWidget* view);
// A results list for the find pane: a files list made without columns,
// with Name, In Folder, Size, Type and Date Modified (150, 180, 100, 100,
// 120 pixels; In Folder shows second).
PaneParts<FilesListPane> MakeResultsListPane(CLocalComputer& computer, QWidget* parent, QWidget* view);

// The widgets behind the parts made above.
CFilesTreeView* TreeViewOf(const PaneParts<FilesTreePane>& parts);
CFilesListView* ListViewOf(const PaneParts<FilesListPane>& parts);

// Registers the tree, files list and find pane factories for the explore views made
// from now on (over the computer, which must outlive them).
void RegisterExplorePanes(CLocalComputer& computer);

}  // namespace recovery::ui
