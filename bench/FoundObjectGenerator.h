#pragma once

// Found objects for the explorer's benchmarks: raw-find names and names
// with non-ASCII letters, a tenth folders, a third deleted, sizes and dates
// spread over wide ranges; the same objects for the same seed.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "recovery/engine/volume/Volume.h"

namespace recovery::bench {

inline std::vector<FoundObject*> GenerateFoundObjects(CVolume& volume, int count, std::uint64_t seed = 42)
{
    std::mt19937_64 random(seed);
    const char* words[] = {"Фото_", "Ünïcødé ", "résumé-", "Straße ", "写真"};
    std::vector<FoundObject*> objects;
    objects.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto object = std::make_unique<FoundObject>();
        object->id = i + 100;
        object->parentId = 5;
        object->flags = found_flags::kOwnedName | (i % 10 == 0 ? found_flags::kFolder : 0) |
                        (i % 3 == 0 ? found_flags::kDeleted : 0);
        const std::uint64_t offset = random() % (std::uint64_t{1} << 40);
        object->name = i % 2 ? "jpg_" + std::to_string(offset) + ".jpg"
                             : words[i % 5] + std::to_string(random() % 1000000) + ".txt";
        object->size = static_cast<std::int64_t>(random() % (std::uint64_t{1} << (random() % 40)));
        object->modified = 116444736000000000ULL + random() % (std::uint64_t{1} << 53);
        objects.push_back(volume.store.Insert(std::move(object), true));
    }
    return objects;
}

}  // namespace recovery::bench
