// TVellumkeepMainForm: the log panel (view, refresh, search, save, copy,
// clear).

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/ui/main/LogView.h"
#include "backup/ui/main/Main.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace {

// Answers null when there is no task or when its logger is not a TTaskLogger, and every caller
// tests for that. The pointer is borrowed from the logger, so it is fetched afresh for each use
// and never stored.
const TLogItems* logItemsOf(TTask* task)
{
    if (!task) return nullptr;
    const auto* logger = dynamic_cast<const TTaskLogger*>(task->Logger.get());
    return logger ? &logger->Items() : nullptr;
}

}  // namespace

void TVellumkeepMainForm::buildLogView()
{
    // The model gets a callback instead of a list: each call looks up the items of whichever task
    // FCurrentTask names at that moment, so switching tasks needs no new model.
    logModel_ = new TLogViewModel([this] { return logItemsOf(FCurrentTask); }, logView_);
    logView_->setModel(logModel_);
    logGrid_ = new TLogGridDelegate(logView_);
    logView_->setItemDelegate(logGrid_);
    logView_->setRootIsDecorated(false);
    logView_->setItemsExpandable(false);
    logView_->setUniformRowHeights(true);
    logView_->setAllColumnsShowFocus(true);
    logView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    logView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    logView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    logView_->header()->setSectionsClickable(false);
    logView_->header()->setSectionsMovable(false);
    logView_->setColumnWidth(0, kLogColumnDesignWidths[0]);
    QObject::connect(logView_, &QAbstractItemView::clicked, this, [this] { CheckState(); });
    // Has to follow setModel() above, which creates the selection model. Setting another model
    // later would leave this connection on the old selection model.
    QObject::connect(logView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { CheckState(); });
    logPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    logView_->setContextMenuPolicy(Qt::CustomContextMenu);
    const auto popup = [this](QWidget* origin) {
        return [this, origin](const QPoint& at) {
            if (QMenu* menu = PopupMenu("LogPopupMenu")) menu->popup(origin->mapToGlobal(at));
        };
    };
    QObject::connect(logPanel_, &QWidget::customContextMenuRequested, this, popup(logPanel_));
    // A scroll area reports the menu position in viewport coordinates, so the viewport does the
    // mapping. Mapping from the view itself would shift the menu by the height of the header.
    QObject::connect(logView_, &QWidget::customContextMenuRequested, this, popup(logView_->viewport()));
}

// Runs on each timer tick, so it compares before it changes anything and touches the view only
// where the settings differ from what is shown.
void TVellumkeepMainForm::applyLogDisplaySettings()
{
    TGlobalSettings& s = GlobalSettings();
    if (s.LogFontName.empty()) {
        s.LogFontName = "Tahoma";
        PublishSettings();
    }
    QFont font = logView_->font();
    const QString family = QString::fromStdString(s.LogFontName);
    if (font.family() != family || font.pointSize() != s.LogFontSize) {
        font.setFamily(family);
        // QFont accepts only positive point sizes; with zero or less the view keeps the size it
        // has.
        if (s.LogFontSize > 0) font.setPointSize(s.LogFontSize);
        logView_->setFont(font);
    }
    bool repaint = false;
    if (logGrid_->Grid() != s.LogGrid) {
        logGrid_->SetGrid(s.LogGrid);
        repaint = true;
    }
    // Colours are read as rows are drawn: a newly published set needs a repaint.
    const std::shared_ptr<const TGlobalSettings> published = CurrentSettings();
    // Comparing pointers is enough to notice a new set. The shared pointer kept in
    // logSettingsShown_ holds the old object alive, so a new one cannot turn up at the same
    // address.
    if (published != logSettingsShown_) {
        logSettingsShown_ = published;
        logModel_->SetPalette(logView_->palette());
        repaint = true;
    }
    if (repaint) logView_->viewport()->update();
}

void TVellumkeepMainForm::LogUpdateTimerTimer()
{
    // A tick that arrives while an earlier one is still at work returns at once.
    if (FLogUpdating) return;
    FLogUpdating = true;
    // The destructor clears the flag on every way out, including the early returns below and an
    // exception. A flag left set would stop the log from updating for good.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{FLogUpdating};
    applyLogDisplaySettings();
    if (!logModel_->Refresh()) return;
    const int rows = logModel_->rowCount();
    // With no rows there is no last row: rows - 1 would be -1.
    if (rows == 0) return;
    // The newest row becomes current and visible; the selection stays as it is.
    const QModelIndex last = logModel_->index(rows - 1, 0);
    // This also moves the starting point of the next search, since LogFindDialogFind begins at the
    // current row.
    logView_->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
    logView_->scrollTo(last);
}

// Brings FCurrentTask and the log panel into line with the list before returning, so a command
// works on the same task whose log is shown.
TTask* TVellumkeepMainForm::selectedListTask()
{
    // A view can have a current index while no row is selected, so the selection is tested first.
    if (selectedTaskRow() < 0) return nullptr;
    TTask* task = taskOfRow(tasksListView_->Details()->currentIndex());
    if (task && task != FCurrentTask) {
        FCurrentTask = task;
        LogDoChangeTask();
    }
    return task;
}

void TVellumkeepMainForm::actOtherLogSearchExecute()
{
    // Built on first use and then kept, so its text and options are still there for a repeated
    // search.
    if (!findDialog_) {
        findDialog_ = new LogFindDialog(this);
        findDialog_->OnFind = [this] { runCommand([this] { LogFindDialogFind(); }); };
    }
    findDialog_->show();
    findDialog_->raise();
    findDialog_->activateWindow();
}

void TVellumkeepMainForm::actOtherLogSearchAgainExecute()
{
    if (findDialog_ && !findDialog_->FindText().empty()) LogFindDialogFind();
}

void TVellumkeepMainForm::LogFindDialogFind()
{
    FLastSearchText = findDialog_->FindText();
    const TLogItems* items = logItemsOf(FCurrentTask);
    const QModelIndex current = logView_->currentIndex();
    const int row = items ? DoFindText(*items, FLastSearchText, current.isValid() ? current.row() : -1,
                                       findDialog_->MatchCase(), findDialog_->WholeWord(), findDialog_->Down())
                          : -1;
    // The hit is a position in the task's items, while the view shows the model's rows. A hit at
    // or beyond rowCount() has no row to select and ends in the message, as does no hit at all.
    if (row >= 0 && row < logModel_->rowCount()) {
        const QModelIndex found = logModel_->index(row, 0);
        logView_->selectionModel()->setCurrentIndex(
            found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        logView_->scrollTo(found);
    } else {
        platform::ui::showMessage(GetLangString("Information", "strInformation"),
                                  GetLangString("Search finished.", "strSearchFinished"),
                                  platform::ui::MessageIcon::Information);
    }
    // FLastSearchText is one of the inputs CheckState uses to work out the command states.
    CheckState();
}

void TVellumkeepMainForm::actOtherLogSaveAsExecute()
{
    TTask* task = selectedListTask();
    const TLogItems* items = logItemsOf(task);
    // Items that are not null prove that the task exists and its logger has the right type, so the
    // cast below needs no test.
    if (!items) return;
    const auto* logger = dynamic_cast<const TTaskLogger*>(task->Logger.get());

    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Save;
    request.title = "Save Activity Log";
    request.filters = platform::ui::parseFilterList(LogSaveFilterList());
    request.defaultName = "Vellumkeep.log";
    request.startPath = ResolveLogFileName("Vellumkeep.log").parent_path().string();
    request.confirmOverwrite = true;
    request.confirmCreate = true;
    request.existingFolderOnly = true;
    request.completeName = CompleteLogFileName;
    request.owner = platform::ui::windowHandle(this);
    const platform::ui::ChooserAnswer chosen = platform::ui::currentFileChooser()->chooseWithFilter(request);
    if (chosen.paths.empty()) return;
    const std::string& file = chosen.paths.front();

    // Written beside the target and renamed over it: a failure leaves the old file.
    QSaveFile out(QString::fromStdString(file));
    bool ok = out.open(QIODevice::WriteOnly);
    for (std::size_t i = 0; ok && i < items->size(); ++i) {
        // The file is opened without text translation, so these line ends reach the disk as
        // written: "abc" becomes five bytes.
        const std::string line = logger->GetLogItemText(i) + "\r\n";
        ok = out.write(line.data(), static_cast<qint64>(line.size())) == static_cast<qint64>(line.size());
    }
    // Only commit() replaces the target, and it is reached only when every line was written in
    // full.
    if (ok) ok = out.commit();
    if (!ok) {
        const std::string reason = out.errorString().toStdString();
        out.cancelWriting();
        platform::ui::showMessage(GetLangString("Error", "strError"), file + "\n" + reason,
                                  platform::ui::MessageIcon::Error);
    }
}

void TVellumkeepMainForm::LogMiSelectAllClick()
{
    logView_->selectAll();
}

void TVellumkeepMainForm::LogMiCopyClick()
{
    const TLogItems* items = logItemsOf(FCurrentTask);
    if (!items) return;
    std::vector<int> rows;
    for (const QModelIndex& index : logView_->selectionModel()->selectedRows()) rows.push_back(index.row());
    if (rows.empty()) return;
    // Selected rows need not come in display order: rows picked as 7, 2, 5 are copied as 2, 5, 7.
    std::sort(rows.begin(), rows.end());
    QGuiApplication::clipboard()->setText(QString::fromStdString(LogCopyText(*items, rows)));
}

void TVellumkeepMainForm::actOtherLogClearExecute()
{
    TTask* task = selectedListTask();
    if (!task) return;
    if (auto* logger = dynamic_cast<TTaskLogger*>(task->Logger.get())) logger->ClearLog();
    // The task is the same but its entries are gone, so the panel is reset even if
    // selectedListTask() has just done so.
    LogDoChangeTask();
}
