/*
 * Finds loops by following parent references upwards while marking folders, so ParentLoops visits
 * each folder once however many walks lead to it. EndsOutsideLoops answers for one folder with a
 * set of its own.
 */
#include "recovery/engine/ParentLoops.h"

#include <algorithm>
#include <unordered_set>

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
        // With 1->2, 2->3 and 3->2, a walk from 1 collects 1, 2, 3 and stops at 2 again; the loop
        // is 2, 3 without 1.
        for (auto found = parents.find(id); found != parents.end() && !marks.contains(id);
             found = parents.find(id)) {
            marks.emplace(id, Mark::OnWalk);
            walk.push_back(id);
            id = found->second;
        }
        // Back on this walk: from there on, the walk went round.
        if (const auto mark = marks.find(id); mark != marks.end() && mark->second == Mark::OnWalk)
            loops.emplace_back(std::ranges::find(walk, id), walk.end());
        // A later walk that runs into these folders stops there and does not report their loop
        // again.
        for (const std::int32_t member : walk) marks[member] = Mark::Done;
    }
    return loops;
}

bool EndsOutsideLoops(const ParentMap& parents, std::int32_t id)
{
    std::unordered_set<std::int32_t> seen;
    for (auto found = parents.find(id); found != parents.end(); found = parents.find(id)) {
        if (!seen.insert(id).second) return false;
        id = found->second;
    }
    return true;
}

}  // namespace recovery
