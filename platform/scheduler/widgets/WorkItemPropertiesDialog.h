#pragma once

#include <QDialog>

#include <vector>

#include "platform/scheduler/WorkItem.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform::scheduler {

// The property dialog of a work item: its description and command (read
// only) and its triggers, which the user adds, edits and removes. Trigger
// lines the dialog did not write are listed as they stand; they can be
// removed but not edited.
class WorkItemPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    WorkItemPropertiesDialog(const WorkItem& item, QWidget* parent = nullptr);

    // The triggers as the list stands.
    const std::vector<TimerTrigger>& triggers() const { return triggers_; }

    QListWidget* triggerList() const { return list_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* removeButton() const { return remove_; }

public slots:
    void addTrigger();
    void editTrigger();
    void removeTrigger();

private:
    void fillList(int current);
    void updateButtons();

    std::vector<TimerTrigger> triggers_;
    QLabel* description_ = nullptr;
    QLineEdit* command_ = nullptr;
    QListWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
};

}  // namespace platform::scheduler
