#pragma once

// The explorer-like view through which the user browses what the engine
// found and starts recovery: a splitter with the folder tree (or the search
// criteria) on the left and, on the right, the files list, the volume
// information list, the Recycle Bin view, the My Computer view or the find
// results. The wizard's pages and the main frame each embed one and hand it
// the messages and commands they do not handle themselves.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "recovery/ui/explore/ExplorePaneFactories.h"
#include "recovery/ui/explore/VolumeExploreRules.h"
#include "recovery/ui/explore/VolumeInfoView.h"

class QSplitter;

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class QtMessageTarget;

class CVolumeExploreView final : public QWidget, private ExploreViewHost {
    Q_OBJECT
public:
    // `host` is the window that made the view: it gets 0x8142 and command
    // 32871. The panes come from `factories`, the dialogs from `dialogs`.
    CVolumeExploreView(CLocalComputer& computer, QWidget* parent, QObject* host,
                       const ExplorePaneFactories& factories = RegisteredExplorePaneFactories(),
                       ExploreDialogs dialogs = RegisteredExploreDialogs());
    ~CVolumeExploreView() override;

    // What the hosts call.
    void ShowPanes(int layout, bool force = false) { rules_->ShowPanes(layout, force); }
    int RefreshTree() { return rules_->RefreshTree(); }
    void SetTreeOption(bool flag) { rules_->SetTreeOption(flag); }
    void ShowVolumeRoot(bool flag) { rules_->ShowVolumeRoot(flag); }
    void ShowTypeGroups(bool flag) { rules_->ShowTypeGroups(flag); }
    void UpdateCommandStates() { rules_->UpdateCommandStates(); }
    bool StopAnalyzing() { return rules_->StopAnalyzing(); }
    // The wizard's pages put the splitter at 120 pixels.
    void SetSplitterPosition(int pixels) override;
    int SplitterPosition() const;
    // A host's unhandled message or command; true when the view handled it.
    bool HandleMessage(const AppMessage& message) { return rules_->HandleMessage(message); }
    bool HandleCommand(int id) { return rules_->HandleCommand(id); }

    VolumeExploreRules& Rules() { return *rules_; }
    const platform::ui::CUpdateUI& CommandStates() const { return rules_->CommandStates(); }

    FilesTreePane& Tree() { return *tree_.pane; }
    FilesListPane& FilesList() { return *files_.pane; }
    FindInFoundPane& FindPane() { return *find_.pane; }
    CVolumeInfoView* VolumeInfoList() const { return volumeInfo_; }
    QSplitter* Splitter() const { return splitter_; }
    // The two widgets the splitter shows now.
    QWidget* LeftPane() const;
    QWidget* RightPane() const;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // ExploreViewHost
    void ShowLayout(int layout) override;
    void PostToParent(AppMessage message) override;
    void SendToMainWindow(AppMessage message) override;
    void PostToSelf(AppMessage message) override;
    void ScheduleRefill() override;
    void FillVolumeInfo(const std::shared_ptr<CVolume>& volume) override;
    ExplorePane FocusedPane() const override;
    platform::ui::WindowHandle ViewWindow() const override;
    platform::ui::WindowHandle MainWindow() const override;
    platform::ui::WindowHandle ActiveWindow() const override;

    void connectPane(ExplorePaneSignals* notifier, ExplorePane pane);
    void applySplitterPosition();

    QPointer<QObject> host_;
    std::shared_ptr<QtMessageTarget> self_;
    QSplitter* splitter_ = nullptr;
    std::optional<int> pendingPosition_;
    PaneParts<FilesTreePane> tree_;
    PaneParts<FilesListPane> files_;
    FindPaneParts find_;
    CVolumeInfoView* volumeInfo_ = nullptr;
    QWidget* recycleBin_ = nullptr;
    QWidget* myComputer_ = nullptr;
    std::unique_ptr<VolumeExploreRules> rules_;
};

}  // namespace recovery::ui
