#pragma once

// The log panel's pieces that need no window: the row colours (shared with
// the preferences' log display sample), the search, the copy text, the save
// name, the virtual row model and the find dialog.

#include <QAbstractTableModel>
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QPalette>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/model/widgets/LogColors.h"
#include "backup/runner/log/TaskLogger.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct TGlobalSettings;

// The row of `items` whose text holds `text`, searching from the row after
// `startRow` (before it upwards); with no start row (-1) from the first row
// downwards or the last upwards. -1 when none matches.
int DoFindText(const TLogItems& items, const std::string& text, int startRow, bool matchCase,
               bool wholeWord, bool down);

// "date time: event" of each row, CRLF between them.
std::string LogCopyText(const TLogItems& items, const std::vector<int>& rows);

// The save dialog's filters; a name typed without extension takes the one of
// the filter chosen (none for all files).
std::string LogSaveFilterList();
std::string CompleteLogFileName(const std::string& name, int filterIndex);

// The rows of the current task's in-memory log. The row count is the
// model's own: only Refresh changes it.
class TLogViewModel : public QAbstractTableModel {
public:
    using Source = std::function<const TLogItems*()>;
    explicit TLogViewModel(Source source, QObject* parent = nullptr);

    // Follows the source: appended rows are inserted, fewer rows or another
    // list reset the model. True when the count changed.
    bool Refresh();
    void SetRowIcon(const QIcon& icon) { icon_ = icon; }
    void SetPalette(const QPalette& palette) { palette_ = palette; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::optional<TLogItem> item(int row) const;

    Source source_;
    const TLogItems* shown_ = nullptr;
    int rows_ = 0;
    QIcon icon_;
    QPalette palette_;
};

// The log's find dialog (not modal): text, whole word, case, direction.
class LogFindDialog : public QDialog {
public:
    explicit LogFindDialog(QWidget* parent = nullptr);
    std::string FindText() const;
    bool WholeWord() const;
    bool MatchCase() const;
    bool Down() const;
    void SetFindText(const std::string& text);
    void SetOptions(bool wholeWord, bool matchCase, bool down);
    // Called at each press of "Find Next".
    std::function<void()> OnFind;

private:
    QLineEdit* text_;
    QCheckBox* wholeWord_;
    QCheckBox* matchCase_;
    QRadioButton* up_;
    QRadioButton* down_;
    QPushButton* findNext_;
};
