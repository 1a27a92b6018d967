#pragma once

// The find pane: the "Search" pane with the criteria bar in its scroll host
// on the left, the results list on the right. The explore view's search
// thread hands it every object (AddIfMatching); the pane tests them against
// the criteria it copied when the search started, and shows what it found
// every 250 ms while the search runs and once at its end.

#include <QObject>
#include <QPointer>
#include <QTimer>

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

    // Makes the results list and the "Search" pane as children of `parent`;
    // the pane object lives as long as the "Search" pane.
    static FindPaneParts Create(CLocalComputer& computer, QWidget* parent, QWidget* view);

    FilesListPane& Results() override { return *results_; }
    bool Matches(const FoundObject& object) const override { return MatchesCriteria(active_, object); }
    void EnableSearch(bool enabled) override;
    void SearchStarting() override;
    void SearchFinished() override;

    // Shows the rows found since the last commit.
    void CommitResults();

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
};

// Registers the find pane's factory for the explore views made from now on.
void RegisterFindPane(CLocalComputer& computer);

}  // namespace recovery::ui
