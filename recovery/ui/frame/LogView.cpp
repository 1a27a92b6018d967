/*
 * Keeps log lines in a list model and shows them in a combo box, newest on top. A line arrives as
 * a message or by a direct AddLine call, goes into the model, and is then selected.
 */
#include "recovery/ui/frame/LogView.h"

#include "recovery/ui/app/AppMessageEvent.h"

namespace recovery::ui {

void LogLinesModel::AddLine(QString line)
{
    // The views are told of a new row 0 although the vector grows at its end; data() does the
    // reversal.
    beginInsertRows({}, 0, 0);
    lines_.push_back(std::move(line));
    endInsertRows();
}

int LogLinesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // With three lines, row 0 reads entry 2 and row 2 reads entry 0.
    return lines_[lines_.size() - 1 - static_cast<std::size_t>(index.row())];
}

CLogView::CLogView(QWidget* parent) : QComboBox(parent), lines_(new LogLinesModel(this))
{
    setObjectName(QStringLiteral("LogView"));
    setEditable(false);
    setModel(lines_);
    setMaxVisibleItems(kPopupRows);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(10);
}

void CLogView::AddLine(const std::string& line)
{
    lines_->AddLine(QString::fromStdString(line));
    // An insertion above the current row pushes the selection down with its old line, so it is set
    // back to the top.
    setCurrentIndex(0);
}

bool CLogView::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgLogLine) {
        AddLine(message->text);
        return true;
    }
    return QComboBox::event(event);
}

}  // namespace recovery::ui
