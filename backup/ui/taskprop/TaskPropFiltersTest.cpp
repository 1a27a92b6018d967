/*
 * Lists what a task's filters let through in a modal window, filling a table while a second thread
 * walks the folders. The first show event arms a one-shot timer; its tick snapshots the task,
 * starts the thread and a repeating drain timer. Each drain takes one batch from the walk, appends
 * its rows to the model and refreshes the labels, and the batch marked done stops the polling and
 * joins the thread. The walk object is the meeting point of the two threads; model and widgets
 * stay on the main thread. Closing asks for a stop and joins, so the thread never outlives the
 * walk it points to.
 */
#include "backup/ui/taskprop/TaskPropFiltersTest.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/core/LocaleText.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr int kStartDelay = 300;    // the scan starts once the window shows
constexpr int kDrainInterval = 100;  // rows move into the list this often

// The order is the order on screen. ColumnCount has to stay last, since columnCount() returns it.
enum Column { ImageColumn, NameColumn, SizeColumn, TypeColumn, DateColumn, ColumnCount };

QLabel* boldLabel(QWidget* parent, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* plainLabel(QWidget* parent, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

// ---- The rows ----

TFiltersTestModel::TFiltersTestModel(QObject* parent) : QAbstractTableModel(parent)
{
    images_ = {QIcon(":/icons/filters/ICON_TaskFiltersTestImageList_0"),
               QIcon(":/icons/filters/ICON_TaskFiltersTestImageList_1")};
}

// Rows are only ever added at the end, so an index once shown keeps its meaning. An empty batch
// returns before beginInsertRows, which would otherwise get a last row below the first.
void TFiltersTestModel::Append(std::vector<TFiltersTestRow> rows)
{
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    // The range is inclusive: with 10 rows present and 3 arriving, rows 10 to 12 are announced.
    // The vectors may change only between this call and endInsertRows, or the view would work with
    // a stale count.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // The type cache grows in step with the rows, so data() can index it with any row it accepts;
    // new slots start empty.
    types_.resize(rows_.size());
    endInsertRows();
}

int TFiltersTestModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFiltersTestModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Answers the view cell by cell. A role or column without a value gives an empty QVariant, which
// is how the picture column stays without text.
QVariant TFiltersTestModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const TFiltersTestRow& item = rows_[row];
    if (role == Qt::DecorationRole && index.column() == ImageColumn)
        return images_[item.Origin == ftoDestination ? 0 : 1];
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case NameColumn: return QString::fromStdString(item.Path);
    case SizeColumn:
        // A folder's row carries size 0, so its cell is left blank rather than showing a zero byte
        // count.
        return item.Folder ? QString() : QString::fromStdString(FormatByteCount(static_cast<std::int64_t>(item.Size)));
    case TypeColumn:
        if (item.Folder) return QStringLiteral("Folder");
        // The type name is looked up when the cell is first drawn and then kept. A view asks for
        // the rows it shows, so a long list does not cost one lookup per file up front.
        if (!types_[row]) types_[row] = QString::fromStdString(GetFileTypeName(item.Path));
        return *types_[row];
    case DateColumn: {
        const platform::TDateTime local = FileTimeToLocalDateTime(item.LastWriteTime);
        // A negative local time counts as no time to show, and the cell stays blank.
        if (local < 0) return QString();
        return QString::fromStdString(platform::formatLocalDate(local) + " " + platform::formatLocalTime(local));
    }
    default: return {};
    }
}

QVariant TFiltersTestModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole && section == SizeColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case NameColumn: return QStringLiteral("Name");
    case SizeColumn: return QStringLiteral("Size");
    case TypeColumn: return QStringLiteral("Type");
    case DateColumn: return QStringLiteral("Date Modified");
    default: return QString();
    }
}

// ---- The window ----

TTaskFiltersTestForm::TTaskFiltersTestForm(TTask& task, QWidget* parent) : QDialog(parent), task_(task)
{
    setObjectName("TaskFiltersTestForm");
    setWindowTitle("Task Filters Test Output");
    setWindowFlags((windowFlags() | Qt::Dialog) & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        plainLabel(this, "TopLabel", "List of files and folders matching the current File Filters settings:"));

    model_ = new TFiltersTestModel(this);
    listView_ = new QTreeView(this);
    listView_->setObjectName("ListView");
    listView_->setModel(model_);
    listView_->setRootIsDecorated(false);
    listView_->setItemsExpandable(false);
    // Equal heights let the view measure one row instead of all of them, which matters when a scan
    // adds many thousands.
    listView_->setUniformRowHeights(true);
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->setSortingEnabled(false);
    listView_->setAllColumnsShowFocus(true);
    listView_->header()->setSectionsClickable(false);
    listView_->header()->setStretchLastSection(false);
    listView_->setColumnWidth(ImageColumn, 26);
    listView_->setColumnWidth(NameColumn, 400);
    listView_->setColumnWidth(SizeColumn, 90);
    listView_->setColumnWidth(TypeColumn, 150);
    listView_->setColumnWidth(DateColumn, 150);
    layout->addWidget(listView_, 1);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->addWidget(plainLabel(this, "CurrentTitleLabel", "Current:"), 0, 0);
    currentLabel_ = boldLabel(this, "CurrentLabel", "");
    currentLabel_->setMinimumWidth(100);
    // With the Ignored policy a long path cannot widen the window through its size hint. The label
    // takes the width the grid leaves, and showCurrent() shortens the path to that.
    currentLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(currentLabel_, 0, 1);
    grid->addWidget(plainLabel(this, "StatusTitleLabel", "Status:"), 1, 0);
    auto* status = new QHBoxLayout;
    workingLabel_ = boldLabel(this, "StatusWorkingLabel", "Working");
    doneLabel_ = boldLabel(this, "StatusDoneLabel", "Done");
    doneLabel_->hide();
    status->addWidget(workingLabel_);
    status->addWidget(doneLabel_);
    status->addStretch(1);
    grid->addLayout(status, 1, 1);
    grid->addWidget(plainLabel(this, "TotalsTitleLabel", "Totals:"), 2, 0);
    // This text is a template, not something to show: FormCreate() keeps it and hides the label
    // until the scan starts.
    totalsLabel_ = boldLabel(this, "TotalsTextLabel", "Files: %d; Folders: %d; Size: %s bytes.");
    grid->addWidget(totalsLabel_, 2, 1);
    layout->addLayout(grid);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton("&Close", this);
    close->setObjectName("ButtonClose");
    close->setDefault(true);
    auto* help = new QPushButton("&Help", this);
    help->setObjectName("ButtonHelp");
    help->setAutoDefault(false);
    buttons->addWidget(close);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { ButtonCloseClick(); });
    connect(help, &QPushButton::clicked, this, [this] { ButtonHelpClick(); });

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer");
    timer_->setInterval(kStartDelay);
    // One shot is enough, as the timer only delays the start; drainTimer_ is the repeating one.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
    drainTimer_ = new QTimer(this);
    drainTimer_->setInterval(kDrainInterval);
    connect(drainTimer_, &QTimer::timeout, this, [this] { drain(); });

    resize(900, 480);
    FormCreate();
}

TTaskFiltersTestForm::~TTaskFiltersTestForm()
{
    stopWalk();
}

// TranslateForms comes first so that the template kept here is the text it leaves in the label. A
// copy is needed because each drain overwrites the label with filled-in figures.
void TTaskFiltersTestForm::FormCreate()
{
    TranslateForms(this);
    totalsFormat_ = totalsLabel_->text().toStdString();
    totalsLabel_->hide();
}

void TTaskFiltersTestForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The scan starts once the window is on the screen.
    if (!shown_) {
        // A window hidden and shown again gets another show event. Without the flag a second scan
        // would replace walk_ while the first thread may still be using it.
        shown_ = true;
        timer_->start();
    }
}

void TTaskFiltersTestForm::TimerTimer()
{
    timer_->stop();
    StartScan();
}

void TTaskFiltersTestForm::StartScan()
{
    totalsLabel_->show();
    // Everything the walk reads is taken here, on the task's thread.
    walk_ = std::make_unique<TFiltersTestWalk>(TFiltersTestSnapshot::Of(task_));
    // The hook has to be in place before the thread starts, since the walk reads it without a
    // lock.
    walk_->EntryHook = WalkEntryHook;
    // The thread gets a bare pointer, so walk_ must stay alive until the join. The stop token is
    // the one jthread passes in by itself.
    thread_ = std::jthread([walk = walk_.get()](std::stop_token stop) { walk->Run(std::move(stop)); });
    drainTimer_->start();
    drain();
}

// Moves one batch into the window, on the main thread. The walk sets Done after its last row and
// under the same lock, so a batch with Done also holds all the rows still pending, and polling can
// end without losing one.
void TTaskFiltersTestForm::drain()
{
    if (!walk_) return;
    TFiltersTestWalk::Batch batch = walk_->Take();
    model_->Append(std::move(batch.Rows));
    showCurrent(batch.Current);
    totalsLabel_->setText(QString::fromStdString(FormatText(
        totalsFormat_, {std::to_string(batch.Totals.Files), std::to_string(batch.Totals.Folders),
                        FormatByteCount(static_cast<std::int64_t>(batch.Totals.Size))})));
    errors_.insert(errors_.end(), batch.Errors.begin(), batch.Errors.end());
    if (!batch.Done) return;
    drainTimer_->stop();
    // Setting Done is the last step of the walk, so this join is short. From here on Scanning()
    // reports false.
    if (thread_.joinable()) thread_.join();
    workingLabel_->hide();
    doneLabel_->show();
    // What could not be read is told once, so the list is not taken for complete.
    if (!errors_.empty()) {
        std::string text;
        // The messages are put one to a line: "A" and "B" become "A\nB", with no break before the
        // first.
        for (const std::string& error : errors_) text += (text.empty() ? "" : "\n") + error;
        errors_.clear();
        platform::ui::showMessage(GetLangString("Error", "strError"), text, platform::ui::MessageIcon::Error);
    }
}

// Skips the work when the path has not moved since the last drain. The label shows the path with
// its middle cut out to fit, and the tooltip holds it whole.
void TTaskFiltersTestForm::showCurrent(const std::string& path)
{
    if (path == current_) return;
    current_ = path;
    const QString text = QString::fromStdString(path);
    currentLabel_->setToolTip(text);
    currentLabel_->setText(currentLabel_->fontMetrics().elidedText(text, Qt::ElideMiddle, currentLabel_->width()));
}

// Can be called more than once, since a joined thread is no longer joinable; reject() and the
// destructor both rely on that. Stopping timer_ first also keeps a scan from starting when the
// window closes within the start delay. The join may wait for the folder listing in progress, as
// the walk tests for a stop only between entries.
void TTaskFiltersTestForm::stopWalk()
{
    timer_->stop();
    drainTimer_->stop();
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void TTaskFiltersTestForm::ButtonCloseClick()
{
    reject();
}

void TTaskFiltersTestForm::reject()
{
    // The walk stops at its next entry; nothing reaches the list afterwards.
    if (thread_.joinable()) thread_.request_stop();
    // The stop is requested before the window hides and the join comes after, so any wait falls
    // when the window is already gone from the screen.
    QDialog::reject();
    stopWalk();
}

void TTaskFiltersTestForm::ButtonHelpClick()
{
    PostHelpKey(this);
}

void ShowTaskFiltersTest(TTask& task)
{
    // The form lives on the stack, so its destructor has joined the thread by the time the caller
    // regains control of the task.
    TTaskFiltersTestForm form(task, QApplication::activeModalWidget());
    form.exec();
}
