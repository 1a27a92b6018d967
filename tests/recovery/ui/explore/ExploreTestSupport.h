/*
 * Runs the explore rules against recording panes, a recording host and scripted dialogs, so a test
 * can check what the rules ask for. A message sent to target_ arrives at receiver_ as a Qt event,
 * is recorded there and then goes to rules_. Delivery needs the event loop, so a test changes a
 * volume, calls drain or pumpUntil, and only then looks at the panes, the received messages and
 * dialogCalls.
 */
#pragma once

// The explore view's rules over recording panes and a real computer: the
// engine's messages reach the rules through a window's Qt message target,
// as the host hands them on.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "tests/recovery/engine/AnalysisTestSupport.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/ui/explore/FakeExplorePanes.h"

namespace recovery::ui::explore_test {

// The host window: records every message and hands it to the view.
class MessageReceiver final : public QObject {
public:
    bool event(QEvent* event) override
    {
        // The message is recorded before the handler runs, so the record already holds it while
        // the rules react. The handler's own answer is dropped: an application message counts as
        // handled either way.
        if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
            received.push_back(*message);
            if (handler) handler(*message);
            return true;
        }
        return QObject::event(event);
    }
    bool Saw(std::uint32_t id) const
    {
        return std::ranges::any_of(received, [id](const AppMessage& m) { return m.id == id; });
    }

    std::function<bool(const AppMessage&)> handler;
    std::vector<AppMessage> received;
};

class ExploreRulesFixture : public AnalysisFixture {
protected:
    ExploreRulesFixture()
    {
        app_.SetMainWindow(target_);
        computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        // The lambda looks up rules_ at each call, which lets it be set before the rules exist. No
        // event may be processed until the constructor has built them.
        receiver_.handler = [this](const AppMessage& message) { return rules_->HandleMessage(message); };

        dialogs_.recoverOptions = [this](ExploreDialogs::Owner) {
            dialogCalls.push_back("recover options");
            return 1;
        };
        // Waits on the recovery before answering 1, so the rules go on only after Wait has
        // returned.
        dialogs_.recoveryProgress = [this](ExploreDialogs::Owner, CRecovery& recovery, bool closeWhenDone) {
            dialogCalls.push_back(closeWhenDone ? "progress, close when done" : "progress");
            recovery.Wait();
            return 1;
        };
        // tryOpenAnswer, like imageToOpen below, is read at the call, so a test may set it at any
        // time before the step that asks.
        dialogs_.tryOpenWarning = [this](ExploreDialogs::Owner) {
            dialogCalls.push_back("try open warning");
            return tryOpenAnswer;
        };
        dialogs_.fileInformation = [this](ExploreDialogs::Owner, const FoundObjectHandle& handle) {
            dialogCalls.push_back("file information " + handle.object->name);
        };
        dialogs_.createDriveImage = [this](ExploreDialogs::Owner, const std::shared_ptr<CVolume>&) {
            dialogCalls.push_back("create drive image");
            return imageToOpen;
        };
        dialogs_.volumeInformation = [this](ExploreDialogs::Owner, const std::shared_ptr<CVolume>&,
                                            const std::string& title) { dialogCalls.push_back(title); };
        // Built after the callbacks are filled in, so the rules get the complete set. The tree
        // needs the rules as well, hence the pointer set afterwards.
        rules_ = std::make_unique<VolumeExploreRules>(
            computer_, VolumeExploreRules::Panes{tree_, files_, find_}, host_, dialogs_);
        tree_.rules = rules_.get();
    }

    ~ExploreRulesFixture() override
    {
        // Zeroed before the joins, because a join blocks until its thread ends. The rules go last,
        // when no analysis thread of these volumes is left.
        app_.Analysis().running = 0;
        for (const auto& volume : made_) volume->JoinAnalysisThreads();
        rules_.reset();
    }

    // Handles what was posted until nothing more is waiting.
    static void drain()
    {
        // Several passes, so that what a handler posts in one pass can still be delivered in a
        // later one.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

    bool pumpUntil(const std::function<bool()>& done)
    {
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a wait. After 120 seconds the answer is false and nothing is drained; the short sleep
        // keeps the loop from spinning.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        drain();
        return true;
    }

    // A volume over bytes in memory with its root folder (5), current and
    // explored, listed under My Computer.
    std::shared_ptr<CVolume> storeVolume(std::size_t bytes = 64 * 1024)
    {
        auto volume = memoryVolume(std::vector<std::uint8_t>(bytes, 'o'));
        // Two levels are set up here: the volume's own root entry and, below it, folder 5. Objects
        // meant for the top of the volume take 5 as their parent.
        volume->store.SetRootFolderId(5);
        auto root = std::make_unique<FoundObject>();
        root->id = 5;
        root->parentId = volume->root.id;
        root->flags = found_flags::kFolder | found_flags::kOwnedName;
        root->name = ".";
        volume->store.Insert(std::move(root), true);
        computer_.Volumes().Add(volume);
        computer_.SetCurrentVolume(volume);
        computer_.SetExploredVolume(volume);
        return volume;
    }

    // Enters an object as a reader would, announcing it to the window.
    FoundObject* add(CVolume& volume, std::int32_t id, std::int32_t parent, std::string name,
                     std::uint16_t flags = 0, std::int64_t offset = 0, std::int64_t size = 0)
    {
        FoundObject object;
        object.id = id;
        object.parentId = parent;
        object.name = std::move(name);
        object.flags = flags | found_flags::kOwnedName;
        object.offset = offset;
        object.size = size;
        // Returns the store's object, not the local one. Its message reaches receiver_ through the
        // event loop.
        return volume.store.Add(object, target_.get());
    }

    FoundObject* named(const CVolume& volume, const std::string& name) const
    {
        // Goes by store order, so of several objects with one name the first wins; null when none
        // has it.
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            if (volume.store.At(i)->name == name) return volume.store.At(i);
        }
        return nullptr;
    }

    // The folder with the root folder's identifier (files may share it).
    static FoundObject* rootFolder(const CVolume& volume)
    {
        // The position carries the search from one match to the next. If a file and a folder both
        // have identifier 5, the file is passed over and the folder returned.
        std::int64_t position = -1;
        while (FoundObject* object = volume.store.FindById(volume.store.RootFolderId(), &position)) {
            if (object->IsFolder()) return object;
        }
        return nullptr;
    }

    // Rebuilds the tree and opens the volume's root folder; the root folder object.
    FoundObject* openRoot(CVolume& volume)
    {
        // The order matters: the refresh comes before the volume's tree item is read, and the
        // volume is expanded before its root folder's item is. Marks are cleared in between, so
        // they cover the expansions only.
        rules_->RefreshTree();
        tree_.Marks() = {};
        tree_.Expand(volume.root.treeItem);
        FoundObject* root = rootFolder(volume);
        if (root) tree_.Expand(root->treeItem);
        return root;
    }

    // Declaration order counts: target_ takes the address of receiver_, and rules_ stands last so
    // that it is destroyed before the panes, host and dialogs it was given.
    MessageReceiver receiver_;
    std::shared_ptr<QtMessageTarget> target_ = QtMessageTarget::For(&receiver_);
    FakeTree tree_{computer_};
    FakeList files_{computer_};
    FakeFindPane find_{computer_};
    RecordingHost host_;
    ExploreDialogs dialogs_;
    std::vector<std::string> dialogCalls;
    int tryOpenAnswer = 2;
    std::optional<std::filesystem::path> imageToOpen;
    std::unique_ptr<VolumeExploreRules> rules_;
};

}  // namespace recovery::ui::explore_test
