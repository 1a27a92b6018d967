#pragma once

// The width a list column needs to show its usual texts in full.

#include <QStringList>

class QFont;
class QTreeView;

namespace platform::ui {

// The width `column` of `view` needs for the widest of `texts` in `font` and
// for its header caption, with the margins the view's style draws text with.
int ColumnWidthForTexts(const QTreeView& view, int column, const QStringList& texts, const QFont& font);
// The same in the view's own font.
int ColumnWidthForTexts(const QTreeView& view, int column, const QStringList& texts);

}  // namespace platform::ui
