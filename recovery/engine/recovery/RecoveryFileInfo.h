#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace recovery {

struct FoundObject;

// The file a recovery run is writing; the progress dialog polls the percent.
struct RecoveryFileInfo {
    std::int32_t kind = 273;
    std::string destinationPath;
    const FoundObject* object = nullptr;
    std::int32_t reserved = 0;
    std::atomic<std::int32_t> percentDone{0};  // 0 to 100
};

}  // namespace recovery
