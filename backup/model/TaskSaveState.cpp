#include "backup/model/TaskSaveState.h"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "backup/model/RegistrySecrets.h"
#include "backup/model/TaskTypes.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"

namespace reg = platform::registry;

namespace {

std::optional<std::string> keyText(reg::Database& db, const std::string& key)
{
    const auto root = db.hiveRoot(reg::Hive::CurrentUser);
    if (!db.findKey(root, key)) return std::nullopt;
    return reg::exportRegText(db, reg::Hive::CurrentUser, key);
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void dropKey(reg::Database& db, const std::string& key)
{
    if (const auto found = db.findKey(db.hiveRoot(reg::Hive::CurrentUser), key)) db.deleteKeyTree(*found);
}

}  // namespace

reg::Database& TTaskSaveState::scratch()
{
    if (!scratch_) scratch_ = reg::Database::openInMemory();
    return *scratch_;
}

void TTaskSaveState::Clear()
{
    scratch_.reset();
    noted_.clear();
}

void TTaskSaveState::NoteStored(TTask& task, const std::string& key)
{
    noted_.insert(task.ID);
    reg::Database& copy = scratch();
    // The copy's hundreds of writes in one transaction, not one each.
    const reg::Database::BulkLoad batch(copy);
    dropKey(copy, key);
    // The stored form, secrets sealed as they are, completed by the task as
    // loaded: values it only adds (defaults) are no change of its own, while
    // a stored value it writes otherwise (a plain password it protects, an
    // older form) is one, saved at the next save.
    const auto stored = keyText(*reg::Database::openDefault(), key);
    if (stored) reg::importRegText(copy, *stored);
    task.SaveToRegistry(key, SecretProtection::forCurrentUser(), scratch_);
    const auto noted = keyText(copy, key);
    if (!stored || !noted) return;
    std::set<std::string_view> lines;
    for (std::string_view line : linesOf(*noted)) lines.insert(line);
    for (std::string_view line : linesOf(*stored))
        if (!lines.contains(line)) {
            dropKey(copy, key);
            return;
        }
}

bool TTaskSaveState::ChangedSinceNote(TTask& task, const std::string& key)
{
    reg::Database& copy = scratch();
    const reg::Database::BulkLoad batch(copy);
    const std::optional<std::string> before = keyText(copy, key);
    task.SaveToRegistry(key, SecretProtection::forCurrentUser(), scratch_);
    return !before || keyText(copy, key) != before;
}

void TTaskSaveState::Unsettle(const std::string& key)
{
    if (scratch_) dropKey(*scratch_, key);
}

void TTaskSaveState::Forget(const std::string& id, const std::string& key)
{
    noted_.erase(id);
    Unsettle(key);
}
