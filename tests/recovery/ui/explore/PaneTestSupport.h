#pragma once

// An application, a computer and volumes for the explorer's tree and lists:
// stores filled by hand, or the FAT and NTFS fixtures analysed by the real
// file-system thread.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/ProgramFolder.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui {

inline FoundObject makeObject(std::int32_t id, std::int32_t parent, std::string name, std::uint16_t flags = 0,
                              std::int64_t size = 0, std::uint64_t modified = 0)
{
    FoundObject object;
    object.id = id;
    object.parentId = parent;
    object.name = std::move(name);
    object.flags = flags | found_flags::kOwnedName;
    object.size = size;
    object.modified = modified;
    return object;
}

// The real tree and files list panes; the views they make are handed to the
// test through the two pointers, which must outlive the explore view.
inline ExplorePaneFactories RealTreeAndListPanes(CLocalComputer& computer, CFilesTreeView*& tree,
                                                 CFilesListView*& list)
{
    ExplorePaneFactories factories;
    factories.tree = [&computer, &tree](QWidget* parent, QWidget* view) {
        auto parts = MakeTreePane(computer, parent, view);
        tree = TreeViewOf(parts);
        return parts;
    };
    factories.filesList = [&computer, &list](QWidget* parent, QWidget* view) {
        auto parts = MakeFilesListPane(computer, parent, view);
        list = ListViewOf(parts);
        return parts;
    };
    return factories;
}

class PaneFixture : public ::testing::Test {
protected:
    PaneFixture()
    {
        platform::setProgramFolderOverride(dir_.path());
        app_ = std::make_unique<CApp>();
        app_->SetPrompt(std::make_shared<ScriptedPrompt>());
        computer_ = std::make_unique<CLocalComputer>(*app_);
    }

    ~PaneFixture() override
    {
        for (const auto& volume : made_) volume->JoinAnalysisThreads();
        made_.clear();
        computer_.reset();
        app_.reset();
        platform::setProgramFolderOverride({});
    }

    // An empty image volume whose store the test fills.
    std::shared_ptr<CVolume> memoryVolume()
    {
        auto volume = CVolume::FromMemory(std::vector<std::uint8_t>(4096));
        computer_->Adopt(*volume);
        made_.push_back(volume);
        return volume;
    }

    FoundObject* put(CVolume& volume, FoundObject object)
    {
        return volume.store.Insert(std::make_unique<FoundObject>(std::move(object)), true);
    }

    // The fixture image opened as the user opens one and analysed by the
    // file-system thread; it becomes the current and explored volume.
    std::shared_ptr<CVolume> analysedImage(const std::string& name)
    {
        const auto path = dir_ / (name + ".img");
        unpackFixture(name, path);
        auto volume = computer_->OpenImageFile(path);
        if (!volume) return nullptr;
        made_.push_back(volume);
        EXPECT_TRUE(volume->StartFileSystemAnalysis());
        volume->JoinAnalysisThreads();
        return volume;
    }

    // The first object of the store with the name.
    static FoundObject* named(const CVolume& volume, const std::string& name)
    {
        for (std::size_t i = 0; i < volume.store.Count(); ++i)
            if (FoundObject* object = volume.store.At(i); object->name == name && !object->Is(found_flags::kVolumeItem))
                return object;
        return nullptr;
    }

    void setMode(int mode) { app_->Settings().Set(SettingsInt::CurrentMode, mode); }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    std::unique_ptr<CApp> app_;
    std::unique_ptr<CLocalComputer> computer_;
    std::vector<std::shared_ptr<CVolume>> made_;
};

}  // namespace recovery::ui
