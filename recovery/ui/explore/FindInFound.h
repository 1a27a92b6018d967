#pragma once

// The find pane: the "Search" pane with the criteria bar in its scroll host
// on the left, the results list on the right. The explore view's search
// thread hands it every object (AddIfMatching); the pane tests them against
// the criteria it copied when the search started, and shows what it found
// every 250 ms while the search runs and at its end. The first pass of a
// search shows a few thousand rows only, so the first results appear at
// once even when a million are waiting; the rest follow on the next pass,
// sorted and merged on the list's worker thread.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstddef>

#include "recovery/ui/explore/ExplorePaneFactories.h"
#include "recovery/ui/explore/SearchCriteria.h"

namespace platform::ui {
class CDialogScrollView;
class CPaneContainer;
}  // namespace platform::ui

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class CFilesListView;
class CSearchBarView;

class CFindInFound final : public QObject, public FindInFoundPane {
    Q_OBJECT
public:
    static constexpr int kCommitIntervalMs = 250;
    // Rows the first commit pass of a search may show.
    static constexpr std::size_t kFirstPassRows = 16384;

    // Makes the results list and the "Search" pane as children of `parent`;
    // the pane object lives as long as the "Search" pane.
    static FindPaneParts Create(CLocalComputer& computer, QWidget* parent, QWidget* view);

    FilesListPane& Results() override { return *results_; }
    bool Matches(const FoundObject& object) const override { return MatchesCriteria(active_, object); }
    void EnableSearch(bool enabled) override;
    void SearchStarting() override;
    void SearchFinished() override;

    // Shows rows found since the last commit (one pass); what is left is
    // shown by the next passes, as soon as the event loop has run.
    void CommitResults() override;
    // True while found objects wait to be shown.
    bool CommitPending() const { return backlog_; }

    CSearchBarView& Bar() const { return *bar_; }
    CFilesListView* ResultsView() const { return resultsView_; }
    platform::ui::CPaneContainer* Pane() const { return pane_; }
    platform::ui::CDialogScrollView* ScrollHost() const { return scroll_; }
    // The criteria of the running (or last) search.
    const SearchCriteria& ActiveCriteria() const { return active_; }

private:
    explicit CFindInFound(QObject* owner);

    SearchCriteria active_;
    FilesListPane* results_ = nullptr;
    QPointer<CFilesListView> resultsView_;
    CSearchBarView* bar_ = nullptr;
    platform::ui::CDialogScrollView* scroll_ = nullptr;
    platform::ui::CPaneContainer* pane_ = nullptr;
    QTimer commitTimer_;
    bool firstPass_ = true;
    bool searching_ = false;
    bool backlog_ = false;
};

// Registers the find pane's factory for the explore views made from now on.
void RegisterFindPane(CLocalComputer& computer);

}  // namespace recovery::ui
