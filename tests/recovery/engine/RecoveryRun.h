#pragma once

// A recovery run over an analysed fixture image into a scratch folder, for
// tests that check what reaches the disk and the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/image/SectorSource.h"
#include "tests/recovery/engine/ContentHash.h"
#include "tests/recovery/engine/FlsListing.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/engine/IcatBatch.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {

class RecoveryRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        app_.SetPrompt(prompt_);
        app_.SetMainWindow(window_);
        computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        app_.Settings().SetText(SettingsText::DestinationFolder, out().string());
        // The tests check where each file lands below its folder's path.
        app_.Settings().Set(SettingsInt::KeepFolderStructure, 1);
    }

    std::filesystem::path out() const { return dir_ / "out"; }

    // A volume over bytes in memory whose reads the test can fail.
    std::shared_ptr<CVolume> memoryVolume(std::vector<std::uint8_t> bytes)
    {
        auto volume = std::make_shared<CVolume>();
        volume->kind = kImageVolume;
        volume->size = bytes.size();
        volume->totalSectors = bytes.size() / kSectorSize;
        source_ = std::make_shared<MemorySectorSource>(std::move(bytes));
        volume->SetSourceOpener([source = source_](int&) { return source; }, "memory");
        computer_.Adopt(*volume);
        volume->SetRetrySleep([](std::chrono::milliseconds) {});
        volume->store.SetRootFolderId(5);
        auto root = std::make_unique<FoundObject>();
        root->id = 5;
        root->parentId = volume->root.id;
        root->flags = found_flags::kFolder;
        volume->store.Insert(std::move(root), true);
        return volume;
    }

    std::shared_ptr<CVolume> fixture(const std::string& name)
    {
        image_ = dir_ / (name + ".img");
        return analysedFixture(name, image_, computer_);
    }

    // Every listed file of the volume (no folders, volume items or root).
    static std::vector<FoundObject*> files(CVolume& volume)
    {
        std::vector<FoundObject*> items;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            FoundObject* o = volume.store.At(i);
            if (!o->IsFolder() && !o->Is(found_flags::kVolumeItem) && o->id != volume.store.RootFolderId())
                items.push_back(o);
        }
        return items;
    }

    static FoundObject* named(CVolume& volume, std::string_view name)
    {
        for (FoundObject* o : files(volume))
            if (o->name == name) return o;
        return nullptr;
    }

    void recover(const std::shared_ptr<CVolume>& volume, std::vector<FoundObject*> items)
    {
        computer_.SetCurrentVolume(volume);
        auto& recovery = computer_.Recovery();
        recovery.SetItems(std::move(items));
        ASSERT_TRUE(recovery.StartRecovery());
        recovery.Wait();
        EXPECT_FALSE(recovery.Running());
        EXPECT_EQ(app_.Analysis().recoveryRunning, 0);
    }

    std::vector<std::string> loggedWith(std::string_view text)
    {
        std::vector<std::string> found;
        for (const std::string& line : computer_.Log().Lines())
            if (line.find(text) != std::string::npos) found.push_back(line);
        return found;
    }

    static std::string sha256(const std::string& bytes) { return sha256Hex(bytes); }

    // The fixture's manifest: path in the image -> SHA-256 of the original.
    static std::map<std::string, std::string> manifest(const std::string& name)
    {
        std::map<std::string, std::string> hashes;
        std::ifstream in(std::filesystem::path(fixtureImage(name)).replace_extension("").replace_extension(".sha256"));
        for (std::string line; std::getline(in, line);) hashes[line.substr(66)] = line.substr(0, 64);
        return hashes;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    CLocalComputer computer_{app_};
    std::filesystem::path image_;
    std::shared_ptr<MemorySectorSource> source_;
};

}  // namespace recovery
