#pragma once

// The filter test window: lists the files and folders that the task's
// current filters let through, with running totals. The walk runs on a
// thread of its own (TaskPropFiltersTestWalk.h); a main-thread timer moves
// its rows into the list in batches, so the window stays responsive.

#include <QAbstractTableModel>
#include <QDialog>
#include <QIcon>

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "backup/ui/taskprop/TaskPropFiltersTestWalk.h"

class QLabel;
class QPushButton;
class QTimer;
class QTreeView;
class TTask;

// The rows of the list: picture, name, size, type, date modified.
class TFiltersTestModel : public QAbstractTableModel {
public:
    explicit TFiltersTestModel(QObject* parent);

    void Append(std::vector<TFiltersTestRow> rows);
    const std::vector<TFiltersTestRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TFiltersTestRow> rows_;
    // The type names asked for when a row first shows.
    mutable std::vector<std::optional<QString>> types_;
    std::array<QIcon, 2> images_;  // destination, source
};

class TTaskFiltersTestForm : public QDialog {
public:
    TTaskFiltersTestForm(TTask& task, QWidget* parent);
    ~TTaskFiltersTestForm() override;

    // ---- Handlers ----
    void FormCreate();
    void TimerTimer();
    void StartScan();
    void ButtonCloseClick();
    void ButtonHelpClick();

    // Esc and the close box end up here, as Close does.
    void reject() override;

    TFiltersTestModel* Model() const { return model_; }
    QTimer* Timer() const { return timer_; }
    // Whether the walk's thread is still there.
    bool Scanning() const { return thread_.joinable(); }
    // Tests hold the walk with it; set before the scan starts.
    std::function<void(const std::stop_token&)> WalkEntryHook;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Moves what the walk has produced into the window.
    void drain();
    void stopWalk();
    void showCurrent(const std::string& path);

    TTask& task_;
    TFiltersTestModel* model_ = nullptr;
    QTreeView* listView_ = nullptr;
    QLabel* currentLabel_ = nullptr;
    QLabel* workingLabel_ = nullptr;
    QLabel* doneLabel_ = nullptr;
    QLabel* totalsLabel_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer* drainTimer_ = nullptr;
    std::string totalsFormat_;
    std::string current_;
    std::vector<std::string> errors_;  // folders that could not be listed
    std::unique_ptr<TFiltersTestWalk> walk_;
    bool shown_ = false;
    std::jthread thread_;
};

// Shows the filter test for the task modally.
void ShowTaskFiltersTest(TTask& task);
