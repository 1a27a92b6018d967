#pragma once

#include <atomic>
#include <cstdint>

namespace recovery {

class CLocalComputer;
class CVolume;

// The run state that analysis, search and recovery threads share with the
// windows that poll it. Every field is atomic: the worker threads poll the
// flags while the user-interface thread sets and clears them.
struct AnalysisState {
    std::atomic<std::int32_t> running{0};             // an analysis or search runs; cleared to stop it
    std::atomic<std::int32_t> fileSystemAnalysis{0};  // set when a file-system analysis begins
    std::atomic<std::uint64_t> totalUnits{0};
    std::atomic<std::uint64_t> currentUnit{0};
    std::atomic<std::uint64_t> firstUnit{0};          // range of the sector search
    std::atomic<std::uint64_t> lastUnit{0};
    std::atomic<std::int32_t> recoveryRunning{0};     // cleared to stop a recovery
    std::atomic<CLocalComputer*> computer{nullptr};
    std::atomic<CVolume*> volume{nullptr};            // the volume being analysed
};

}  // namespace recovery
