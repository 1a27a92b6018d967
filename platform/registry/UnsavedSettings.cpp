/*
 * Saves settings to a REGEDIT4 file when their own database refuses them. Each refused connection
 * has a KeptState with an in-memory database that gathers its saves, the file chosen for it and
 * the text last written there. KeepUnsavedSettings runs the caller's save on that database, turns
 * the whole content into text and writes it if it differs. One mutex guards the shared map for the
 * whole call.
 */
#include "platform/registry/UnsavedSettings.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/registry/RegExport.h"
#include "platform/registry/RegFileFormat.h"

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

struct KeptState {
    // Weak, so that keeping this state does not keep the refused connection alive.
    std::weak_ptr<Database> refused;
    std::shared_ptr<Database> standIn;
    fs::path file;
    std::string text;
};

std::mutex keptMutex;
std::map<const Database*, KeptState> keptStates;

// The state of this connection; that of connections gone is forgotten.
KeptState& keptFor(const std::shared_ptr<Database>& refused)
{
    std::erase_if(keptStates, [](const auto& entry) { return entry.second.refused.expired(); });
    KeptState& state = keptStates[refused.get()];
    state.refused = refused;
    return state;
}

std::optional<std::string> regText(Database& db)
{
    std::string out(kRegedit4Header);
    out += "\r\n";
    for (const Hive hive : {Hive::ClassesRoot, Hive::CurrentUser, Hive::LocalMachine}) {
        for (const std::string& key : db.subKeyNames(db.hiveRoot(hive)))
            if (!ExportRegistryKey(db, hive, key, out)) return std::nullopt;
    }
    return out;
}

}  // namespace

KeptSettings KeepUnsavedSettings(const std::shared_ptr<Database>& refused, const std::function<void()>& save)
{
    // Held while save() runs, so save must not call KeepUnsavedSettings itself: std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard lock(keptMutex);
    KeptState& state = keptFor(refused);
    KeptSettings result;
    result.first = !state.standIn;
    if (!state.standIn) state.standIn = Database::openInMemory();
    {
        Database::DefaultStandIn standIn(state.standIn);
        save();
    }
    const std::optional<std::string> text = regText(*state.standIn);
    if (!text) {
        result.failure = "a key or value name cannot be written as REGEDIT4 text";
        return result;
    }
    if (!state.file.empty() && *text == state.text) {
        result.file = state.file;
        return result;
    }
    if (!state.file.empty()) {
        if (!WriteRegFile(state.file, *text, true)) {
            result.failure = state.file.string() + ": " + std::strerror(errno);
            return result;
        }
    } else {
        const fs::path folder = refused->file().parent_path();
        const std::string base = refused->file().filename().string() + ".unsaved";
        for (int n = 1;; ++n) {
            const fs::path file = folder / (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".reg");
            if (WriteRegFile(file, *text, false)) {
                state.file = file;
                break;
            }
            // Only a name already taken moves on to the next number. Another error, or a taken
            // name at 1000, ends the search and is reported.
            if (errno != EEXIST || n == 1000) {
                result.failure = file.string() + ": " + std::strerror(errno);
                return result;
            }
        }
    }
    // Recorded only after a successful write, so a failed first write is tried again on the next
    // call even if the settings are the same.
    state.text = *text;
    result.file = state.file;
    result.changed = true;
    return result;
}

}  // namespace platform::registry
