/*
 * Builds the search pane and its results list, and moves found objects into that list in timed
 * passes while a search runs. Starting a search copies the criteria and starts the timer; each
 * pass then asks the results pane to commit rows and picks the next wake-up from three things:
 * whether the search still runs, whether rows are waiting and whether the list is busy preparing.
 */
#include "recovery/ui/explore/FindInFound.h"

#include <QWidget>

#include <cstdint>

#include "platform/ui/widgets/DialogScrollView.h"
#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/SearchBarView.h"

namespace recovery::ui {
namespace {

constexpr int kSearchTitleId = 163;
constexpr int kSearchButton = 1;

}  // namespace

CFindInFound::CFindInFound(QObject* owner) : QObject(owner)
{
    commitTimer_.setInterval(kCommitIntervalMs);
    connect(&commitTimer_, &QTimer::timeout, this, &CFindInFound::CommitResults);
}

FindPaneParts CFindInFound::Create(CLocalComputer& computer, QWidget* parent, QWidget* view)
{
    const PaneParts<FilesListPane> results = MakeResultsListPane(computer, parent, view);

    auto* pane = new platform::ui::CPaneContainer(QString::fromStdString(GetTranslatedString(kSearchTitleId)),
                                                  platform::ui::kPaneFlatBorder | platform::ui::kPaneNoCloseButton,
                                                  parent);
    pane->setObjectName(QStringLiteral("SearchPane"));
    // Owned by the pane it serves, so it goes away together with the pane, scroll host and bar it
    // points to. The results list belongs to another parent, which is why its view is held in a
    // QPointer and tested before use.
    auto* find = new CFindInFound(pane);
    find->pane_ = pane;
    find->results_ = results.pane;
    find->resultsView_ = ListViewOf(results);
    if (find->resultsView_) {
        FilesListModel& model = find->resultsView_->Model();
        model.SetPrepareOffThread(true);
        connect(&model, &FilesListModel::preparedCommitDone, find, &CFindInFound::CommitResults);
    }
    find->scroll_ = new platform::ui::CDialogScrollView(pane);
    find->bar_ = new CSearchBarView(find->scroll_);
    find->scroll_->SetClient(find->bar_);
    pane->SetClient(find->scroll_);
    return {pane, results.widget, find, results.notifier};
}

void CFindInFound::EnableSearch(bool enabled)
{
    if (QWidget* button = bar_->Control(kSearchButton)) button->setEnabled(enabled);
}

void CFindInFound::SearchStarting()
{
    active_ = bar_->Criteria();
    searching_ = true;
    backlog_ = false;
    firstPass_ = true;
    commitTimer_.start(kCommitIntervalMs);
}

void CFindInFound::SearchFinished()
{
    // Cleared before the pass, so that CommitResults drains what is left at once and does not wait
    // another interval.
    searching_ = false;
    CommitResults();
}

void CFindInFound::CommitResults()
{
    backlog_ = results_->CommitSome(firstPass_ ? kFirstPassRows : SIZE_MAX);
    // The row cap stays in force until a pass has really put rows in the list: a pass that leaves
    // it empty does not use up the first pass.
    firstPass_ = firstPass_ && resultsView_ && resultsView_->Model().Count() == 0;
    // While the thread still adds, a pass every interval; after it, the
    // rest as soon as the event loop has run, or, while the list prepares
    // a commit on its worker, when that is done (preparedCommitDone).
    const bool preparing = resultsView_ && resultsView_->Model().Preparing();
    // Each start names its interval, because start(0) below replaces the 250 ms one.
    if (searching_)
        commitTimer_.start(kCommitIntervalMs);
    else if (backlog_ && !preparing)
        commitTimer_.start(0);
    else
        commitTimer_.stop();
}

void RegisterFindPane(CLocalComputer& computer)
{
    // The factory keeps a reference to the computer, which must outlive every later call of it.
    RegisteredExplorePaneFactories().findPane = [&computer](QWidget* parent, QWidget* view) {
        return CFindInFound::Create(computer, parent, view);
    };
}

}  // namespace recovery::ui
