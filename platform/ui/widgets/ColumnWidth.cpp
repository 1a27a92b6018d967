#include "platform/ui/widgets/ColumnWidth.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace platform::ui {

int ColumnWidthForTexts(const QTreeView& view, int column, const QStringList& texts, const QFont& font)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    // The item delegate keeps this margin on either side of the text.
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    const int needed = widest + 2 * margin + 4;  // and the grid line with a little air
    if (view.isHeaderHidden()) return needed;
    return std::max(needed, view.header()->sectionSizeHint(column));
}

int ColumnWidthForTexts(const QTreeView& view, int column, const QStringList& texts)
{
    return ColumnWidthForTexts(view, column, texts, view.font());
}

}  // namespace platform::ui
