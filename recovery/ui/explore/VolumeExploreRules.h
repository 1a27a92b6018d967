#pragma once

// The rules of the volume explore view, over its panes' interfaces and the
// engine, without widgets: which panes show for the tree's selection, how
// the engine's object and volume messages update the tree and the lists,
// what each command does with the selection, and the search thread.
// CVolumeExploreView (VolumeExploreView.h) wires it to its widgets; tests
// drive it over recording panes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/ui/widgets/UpdateUI.h"
#include "recovery/engine/common/ApplicationMessages.h"
#include "recovery/ui/explore/ExploreSeams.h"

namespace recovery {
class CLocalComputer;
class CVolume;
class FoundObjectStore;
}  // namespace recovery

namespace recovery::ui {

// Command identifiers of the view.
namespace explore_commands {
inline constexpr int kStartAnalyzing = 32774;
inline constexpr int kStopAnalyzing = 32775;
inline constexpr int kRescanDrives = 32781;
inline constexpr int kCreateDriveImage = 32782;
inline constexpr int kLoadDriveImage = 32783;
inline constexpr int kRecover = 32787;
inline constexpr int kSearch = 32791;
inline constexpr int kInformation = 32797;
inline constexpr int kTryOpen = 32809;
inline constexpr int kSetNewSize = 32831;
inline constexpr int kResetSize = 32845;
inline constexpr int kSearchLostDrives = 32862;
inline constexpr int kRefreshTree = 32868;
inline constexpr int kSelect = 32871;
inline constexpr int kProperties = 32872;
}  // namespace explore_commands

// Pane layouts (left pane, right pane).
namespace explore_layouts {
inline constexpr int kVolume = 1;        // tree, files list
inline constexpr int kFolder = 2;        // tree, files list
inline constexpr int kFind = 3;          // search criteria, find results
inline constexpr int kPhysicalDrive = 4; // tree, volume information
inline constexpr int kLogicalDrive = 5;  // tree, volume information
inline constexpr int kUnused = 6;        // tree, volume information
inline constexpr int kRecycleBin = 7;    // tree, Recycle Bin view
inline constexpr int kMyComputer = 8;    // tree, My Computer view
}  // namespace explore_layouts

// Tree expansion actions (TVE_COLLAPSE, TVE_EXPAND).
inline constexpr int kTreeCollapse = 1;
inline constexpr int kTreeExpand = 2;

// Keys of kMsgKeyAction.
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyBackspace = 8;

// Splitter positions.
inline constexpr int kSplitterAtCreation = 200;
inline constexpr int kSplitterOnLayoutMessage = 250;
inline constexpr int kSplitterInWizard = 120;

// Starts the recovery of `objects` as the view's Recover does: the list,
// "Recovery started.", the run and its progress dialog (modal). False when
// the list is empty or a run could not start.
bool RunRecovery(CLocalComputer& computer, std::vector<FoundObject*> objects, const ExploreDialogs& dialogs,
                 platform::ui::WindowHandle owner, bool closeWhenDone, bool unattended = false);

// What the rules ask of the view's window (or of a test).
class ExploreViewHost {
public:
    virtual ~ExploreViewHost() = default;
    // Puts the layout's two panes into the splitter and shows them.
    virtual void ShowLayout(int layout) = 0;
    // The window that created the view gets 0x8142 and command 32871.
    virtual void PostToParent(AppMessage message) = 0;
    // Sent (delivered at once) to the application's main window.
    virtual void SendToMainWindow(AppMessage message) = 0;
    // Posted to the view itself; callable from any thread.
    virtual void PostToSelf(AppMessage message) = 0;
    // Calls RunPendingRefill once, in a later pass of the event loop.
    virtual void ScheduleRefill() = 0;
    virtual void FillVolumeInfo(const std::shared_ptr<CVolume>& volume) = 0;
    virtual void SetSplitterPosition(int pixels) = 0;
    // The one of the three controls that has the focus, if any.
    virtual ExplorePane FocusedPane() const = 0;
    virtual platform::ui::WindowHandle ViewWindow() const = 0;
    virtual platform::ui::WindowHandle MainWindow() const = 0;
    virtual platform::ui::WindowHandle ActiveWindow() const = 0;
};

class VolumeExploreRules {
public:
    struct Panes {
        FilesTreePane& tree;
        FilesListPane& files;
        FindInFoundPane& find;
    };

    VolumeExploreRules(CLocalComputer& computer, Panes panes, ExploreViewHost& host, ExploreDialogs dialogs);
    // Stops and joins a running search.
    ~VolumeExploreRules();
    VolumeExploreRules(const VolumeExploreRules&) = delete;
    VolumeExploreRules& operator=(const VolumeExploreRules&) = delete;

    // What the hosts call.
    void ShowPanes(int layout, bool force);
    int RefreshTree();
    void SetTreeOption(bool flag);
    void ShowVolumeRoot(bool flag);
    void ShowTypeGroups(bool flag);
    void UpdateCommandStates();
    bool StopAnalyzing();
    // The host's unhandled messages and commands; true when handled.
    bool HandleMessage(const AppMessage& message);
    bool HandleCommand(int id);

    // The panes' notifications.
    void OnTreeSelChanged(TreeItem item);
    // True to prevent the change.
    bool OnItemExpanding(TreeItem item, int action);
    // The files list's current row changed.
    void OnListItemChanged(int row);
    void OnKeyAction(int key, ExplorePane source);
    void TrackFocus(ExplorePane pane);

    void OnTreeSelect(FoundObject* object, bool keep);
    void SelectVolumeItem();
    void SelectVolume(const std::shared_ptr<CVolume>& volume);
    void InsertFolderItem(TreeItem parent, FoundObject* object);
    void ClearAnalysisView();
    // Every path that shows or acts on the lists calls this first: when the
    // explored volume, or its store's generation, is not the one the lists
    // were filled from, the lists, their selection and the current object
    // are dropped, so nothing of another volume is shown or recovered.
    void FollowExploredVolume();
    void LocateFoundObject();
    std::size_t CollectSelection(std::vector<FoundObject*>& objects);
    std::size_t BuildRecoveryList();
    // The refill that object-added messages asked for since the last pass.
    void RunPendingRefill();

    // The search thread.
    void StartSearch();
    void CloseSearch();
    void StopSearch();
    bool SearchRunning() const { return search_.joinable(); }

    int CurrentLayout() const { return currentLayout_; }
    int PreviousLayout() const { return previousLayout_; }
    // The current object, or null once its store has been cleared.
    FoundObject* CurrentObject() const;
    // The volume of the tree's selected item's object, if any.
    std::shared_ptr<CVolume> SelectedItemVolume() const { return volumeOfSelectedItem(); }
    // The current object with its volume and store generation; empty once
    // its store has been cleared.
    FoundObjectHandle CurrentObjectHandle() const;
    ExplorePane LastFocused() const { return lastFocused_; }
    const platform::ui::CUpdateUI& CommandStates() const { return commandStates_; }

private:
    using Remembered = FoundObjectHandle;

    std::shared_ptr<CVolume> currentVolume() const;
    std::shared_ptr<CVolume> exploredVolume() const;
    // The drive of a tree item's object (a drive item names its own).
    std::shared_ptr<CVolume> volumeOfItem(TreeItem item, const FoundObject* object) const;
    Remembered remember(FoundObject* object, const std::shared_ptr<CVolume>& volume) const;
    FoundObject* stillValid(const Remembered& remembered) const;
    void setCurrent(FoundObject* object, const std::shared_ptr<CVolume>& volume);
    void sendObjectSelected();
    bool itemHolds(TreeItem item, const FoundObject* object) const;
    FoundObject* selectedTreeObject() const;
    std::shared_ptr<CVolume> volumeOfSelectedItem() const;
    void requestRefill(FoundObject* object, bool keep);
    // InsertFolderItem for an object known to be a folder.
    void insertFolderItem(TreeItem parent, FoundObject* object);
    // Drops the rows of both lists, the current object and a pending refill.
    void dropListed();
    void addFolderContents(const CVolume& volume, const FoundObject& folder,
                           std::vector<FoundObject*>& objects) const;

    void onObjectChanged(const AppMessage& message);
    void onVolumeFound(const AppMessage& message);
    void onStartRecovery();
    void onSearchEnded(std::uint64_t number);

    void startAnalyzing();
    void createDriveImage();
    void loadDriveImage();
    void tryOpen();
    void resetSize();
    void setNewSize();
    void select();

    static void searchThread(FindInFoundPane& find, ExploreViewHost& host, std::shared_ptr<CVolume> volume,
                             std::uint64_t number);

    CLocalComputer& computer_;
    FilesTreePane& tree_;
    FilesListPane& files_;
    FindInFoundPane& find_;
    ExploreViewHost& host_;
    ExploreDialogs dialogs_;
    platform::ui::CUpdateUI commandStates_;

    int previousLayout_ = 0;
    int currentLayout_ = 0;
    Remembered current_;
    ExplorePane lastFocused_ = ExplorePane::None;

    struct PendingRefill {
        Remembered object;
        std::optional<Remembered> newCurrent;
    };
    std::optional<PendingRefill> pendingRefill_;
    // What the files list shows of the selected folder.
    std::unordered_set<const FoundObject*> listed_;
    // The explored volume and store generation the lists were filled from.
    std::weak_ptr<CVolume> followed_;
    std::weak_ptr<CVolume> listedVolume_;  // whose objects the files list shows
    std::uint64_t followedGeneration_ = 0;

    std::thread search_;
    std::uint64_t searchNumber_ = 0;
};

}  // namespace recovery::ui
