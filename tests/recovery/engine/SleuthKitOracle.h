#pragma once

// What the FAT and NTFS fixture tests share: an image of tests/fixtures
// analysed as the program leaves it, The Sleuth Kit's listing of it, the
// content a reader gives for an object, and the hashes of the originals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/recovery/engine/ContentHash.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/engine/IcatBatch.h"

namespace recovery {

// The fields of each line of `fls -r -m /` (body format), lines with fewer
// than the seven fields up to the size left out.
inline std::vector<std::vector<std::string>> flsBodyLines(const std::filesystem::path& image)
{
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(output({"fls", "-r", "-m", "/", image.string()}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
        if (fields.size() >= 7) out.push_back(std::move(fields));
    }
    return out;
}

// Takes " (deleted)" off a path; true when it was there.
inline bool takeDeletedSuffix(std::string& path)
{
    const std::string suffix = " (deleted)";
    if (!path.ends_with(suffix)) return false;
    path.resize(path.size() - suffix.size());
    return true;
}

// An object's content read in chunks, as recovery reads it.
inline std::string readWhole(CFileSystem& reader, const FoundObject& object, std::size_t chunkSize)
{
    std::string bytes;
    std::vector<std::uint8_t> chunk(chunkSize);
    for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(std::max<std::int64_t>(object.size, 0));
         at += chunk.size()) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk.size(), object.size - at));
        const std::uint32_t got = reader.FileRead(object, chunk, at, want);
        bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
        if (got < want) break;
    }
    return bytes;
}

// (SHA-256, path) of each original file that went into the image.
inline std::vector<std::pair<std::string, std::string>> originalHashes(const std::string& name)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream manifest(std::filesystem::path(fixtureImage(name)).replace_extension().replace_extension(".sha256"));
    for (std::string line; std::getline(manifest, line);)
        if (line.size() > 66) out.emplace_back(line.substr(0, 64), line.substr(66));
    return out;
}

// A fixture image, unpacked and analysed, per test parameter (its name).
class FixtureImageTest : public ::testing::TestWithParam<const char*> {
protected:
    // The image analysed; the test ends when it is no image of that size.
    void Analyse()
    {
        name_ = GetParam();
        image_ = dir_ / (name_ + ".img");
        volume_ = analysedFixture(name_, image_, computer_);
        ASSERT_GE(std::filesystem::file_size(image_), 1u << 20);
        reader_ = volume_->FileSystem();
        ASSERT_NE(reader_, nullptr);
    }

    // Every object the reader listed but the root and the volume itself.
    std::vector<const FoundObject*> Objects() const
    {
        std::vector<const FoundObject*> out;
        for (std::size_t i = 0; i < volume_->store.Count(); ++i) {
            const FoundObject* o = volume_->store.At(i);
            if (!o->Is(found_flags::kVolumeItem) && o != &reader_->RootObject()) out.push_back(o);
        }
        return out;
    }

    std::string PathOf(const FoundObject& o) const { return volume_->GetObjectPath(o) + o.name; }

    static std::string Sha256(const std::string& bytes) { return sha256Hex(bytes); }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    CLocalComputer computer_{app_};
    std::string name_;
    std::filesystem::path image_;
    std::shared_ptr<CVolume> volume_;
    std::shared_ptr<CFileSystem> reader_;
};

// Test names from image names ("fat16-4k" -> "fat16_4k").
inline std::string ImageTestName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace recovery
