#pragma once

// The program's log window in the main frame's status bar: a drop-down list
// whose newest line is the first row and the selected one. Lines are kept in
// arrival order and shown reversed, so a line costs the same however many
// came before; the list is never trimmed.

#include <QAbstractListModel>
#include <QComboBox>

#include <string>
#include <vector>

namespace recovery::ui {

class LogLinesModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Inserts the line as row 0.
    void AddLine(QString line);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<QString> lines_;  // oldest first
};

class CLogView final : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kPopupRows = 20;

    explicit CLogView(QWidget* parent = nullptr);

    // The line as the log formatted it becomes row 0 and the current one.
    void AddLine(const std::string& line);
    LogLinesModel& Lines() { return *lines_; }

protected:
    bool event(QEvent* event) override;

private:
    LogLinesModel* lines_;
};

}  // namespace recovery::ui
