#include "recovery/engine/filesystem/ParentLoops.h"

#include <algorithm>

namespace recovery {

std::vector<std::vector<std::int32_t>> ParentLoops(const ParentMap& parents)
{
    enum class Mark { OnWalk, Done };
    std::unordered_map<std::int32_t, Mark> marks;
    marks.reserve(parents.size());
    std::vector<std::vector<std::int32_t>> loops;
    std::vector<std::int32_t> walk;
    for (const auto& [start, parent] : parents) {
        walk.clear();
        std::int32_t id = start;
        for (auto found = parents.find(id); found != parents.end() && !marks.contains(id);
             found = parents.find(id)) {
            marks.emplace(id, Mark::OnWalk);
            walk.push_back(id);
            id = found->second;
        }
        // Back on this walk: from there on, the walk went round.
        if (const auto mark = marks.find(id); mark != marks.end() && mark->second == Mark::OnWalk)
            loops.emplace_back(std::ranges::find(walk, id), walk.end());
        for (const std::int32_t member : walk) marks[member] = Mark::Done;
    }
    return loops;
}

std::vector<std::optional<LoopPlacement>> PlaceLoops(
    const ParentMap& parents, const std::vector<std::vector<std::int32_t>>& loops,
    const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& namedBy)
{
    constexpr std::size_t kNone = SIZE_MAX;
    std::unordered_map<std::int32_t, std::size_t> loopOf;
    for (std::size_t i = 0; i < loops.size(); ++i)
        for (const std::int32_t member : loops[i]) loopOf.emplace(member, i);

    // The loop a walk up from a folder runs into first, if any; each folder
    // is walked once.
    std::unordered_map<std::int32_t, std::size_t> enters;
    std::vector<std::int32_t> walk;
    const auto loopEntered = [&](std::int32_t id) {
        walk.clear();
        std::size_t result = kNone;
        for (;;) {
            if (const auto member = loopOf.find(id); member != loopOf.end()) {
                result = member->second;
                break;
            }
            if (const auto known = enters.find(id); known != enters.end()) {
                result = known->second;
                break;
            }
            const auto parent = parents.find(id);
            if (parent == parents.end()) break;
            walk.push_back(id);
            id = parent->second;
            // Loops hold every folder that walks round, so a walk ends; this guards a map that changes.
            if (walk.size() > parents.size()) break;
        }
        for (const std::int32_t step : walk) enters[step] = result;
        return result;
    };

    // A loop named from a folder outside every loop can go at once; one
    // named from a folder whose walk runs into another loop waits for that one.
    std::vector<std::optional<LoopPlacement>> placed(loops.size());
    std::vector<std::vector<std::pair<std::size_t, LoopPlacement>>> waiting(loops.size());
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        for (const std::int32_t member : loops[i]) {
            const auto namers = namedBy.find(member);
            if (namers == namedBy.end()) continue;
            for (const std::int32_t parent : namers->second) {
                const std::size_t via = loopEntered(parent);
                if (via == i) continue;
                if (via != kNone) {
                    waiting[via].emplace_back(i, LoopPlacement{member, parent});
                } else if (!placed[i]) {
                    placed[i] = LoopPlacement{member, parent};
                    ready.push_back(i);
                }
            }
        }
    }
    for (std::size_t next = 0; next < ready.size(); ++next) {
        for (const auto& [loop, placement] : waiting[ready[next]]) {
            if (placed[loop]) continue;
            placed[loop] = placement;
            ready.push_back(loop);
        }
    }
    return placed;
}

}  // namespace recovery
