/*
 * Gives each test a complete little machine and takes it down in a fixed order. The volumes from
 * openFixture, volumeOver and memoryVolume pass through keep, so the destructor can join their
 * analysis threads while the objects those threads share still exist. waitForMessage polls the
 * recording window for what a run posts, and storedCounts then sums up what the run left in the
 * volume's store.
 */
#pragma once

// A computer with its log, main window and prompt recorded, the file types
// loaded, and volumes over the FAT/NTFS fixtures or bytes in memory, for
// tests of the analysis runs and the search through them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {

class AnalysisFixture : public ::testing::Test {
protected:
    AnalysisFixture()
    {
        app_.SetMainWindow(window_);
        app_.SetPrompt(prompt_);
        computer_.Log().SetTimeStamp(false);
        computer_.FileTypes().LoadFileTypes();
    }

    ~AnalysisFixture() override
    {
        // The flag goes to 0 before the joins, and both happen in the destructor body because the
        // members are destroyed only after it ends.
        app_.Analysis().running = 0;
        for (const auto& volume : made_) volume->JoinAnalysisThreads();
    }

    static std::filesystem::path fixtureImage(const std::string& name)
    {
        const char* source = std::getenv("FW_SOURCE_DIR");
        // The environment variable wins over the path compiled in. A name that does not begin with
        // "ntfs" is looked up in the fat folder.
        const std::filesystem::path root = source ? source : FW_TEST_SOURCE_DIR;
        const auto folder = name.starts_with("ntfs") ? "ntfs" : "fat";
        return root / "tests" / "fixtures" / folder / (name + ".img.gz");
    }

    std::string fixtureBytes(const std::string& name)
    {
        return output({"gzip", "-dc", fixtureImage(name).string()});
    }

    // The fixture as an image file opened the way the user opens one.
    std::shared_ptr<CVolume> openFixture(const std::string& name)
    {
        const auto path = dir_ / (name + ".img");
        fwtest::writeFile(path, fixtureBytes(name));
        return keep(computer_.OpenImageFile(path));
    }

    std::shared_ptr<CVolume> volumeOver(std::shared_ptr<SectorSource> source, std::uint64_t size)
    {
        auto volume = std::make_shared<CVolume>();
        volume->kind = kImageVolume;
        volume->size = size;
        // Each opening hands out the same shared source, which the lambda keeps alive.
        volume->SetSourceOpener([source](int& error) { error = 0; return source; }, "memory");
        // The empty sleep keeps retries from slowing the tests.
        volume->SetRetrySleep([](auto) {});
        computer_.Adopt(*volume);
        return keep(volume);
    }

    std::shared_ptr<CVolume> memoryVolume(std::vector<std::uint8_t> bytes)
    {
        // The size is taken first because the vector is moved from on the next line.
        const std::uint64_t size = bytes.size();
        return volumeOver(std::make_shared<MemorySectorSource>(std::move(bytes)), size);
    }

    std::shared_ptr<CVolume> keep(std::shared_ptr<CVolume> volume)
    {
        // A null volume is returned but not recorded, so the destructor can call through each
        // pointer.
        if (volume) made_.push_back(volume);
        return volume;
    }

    std::vector<std::string> lines() { return computer_.Log().Lines(); }

    bool waitForMessage(std::uint32_t id) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (window_->MessagesWithId(id).empty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Folders and files of the store, without the volume's root, the
    // reader's root and the folders the store makes up.
    static std::pair<std::int32_t, std::int32_t> storedCounts(const CVolume& volume)
    {
        std::int32_t folders = 0, files = 0;
        // The volume must already have a file system. Its root is recognised by address.
        const FoundObject* readerRoot = &volume.FileSystem()->RootObject();
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            const FoundObject* o = volume.store.At(i);
            if (o->Is(found_flags::kVolumeItem) || o == readerRoot || o->typeId == -1) continue;
            ++(o->IsFolder() ? folders : files);
        }
        return {folders, files};
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    // Declaration order matters: computer_ is built from app_, and made_ comes last so its volume
    // references are dropped first.
    CLocalComputer computer_{app_};
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::vector<std::shared_ptr<CVolume>> made_;
};

}  // namespace recovery
