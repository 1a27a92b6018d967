/*
 * Clears the old root, imports the bytes below it and lets the 2.x and then the 3.x reader go
 * through the result, all on the caller's database. Clearing has to come first, since the database
 * may still hold the tasks of an earlier input.
 */
#include "tests/backup/ui/tools/import/ImportRegistryFuzzBody.h"

#include <string_view>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/TaskImportTidewatcher2x.h"
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"

namespace {

// Works for both readers because they offer the same constructor and item access; each starts from
// the registry again.
template <class Reader>
void readAll(const std::shared_ptr<platform::registry::Database>& db)
{
    Reader reader(db);
    reader.LoadTasks();
    for (std::size_t i = 0; i < reader.ItemCount(); ++i) {
        const TImportItem& item = reader.Item(i);
        (void)item.Preview();
        (void)item.CreateTaskForImport();
    }
}

}  // namespace

void FuzzImportRegistry(const std::shared_ptr<platform::registry::Database>& db, const std::uint8_t* data,
                        std::size_t size)
{
    using namespace platform::registry;
    {
        TSafeRegistry reg(db);
        reg.deleteKey("\\Software\\Fern Wright\\Tidewatcher");
    }
    // The result of the import is ignored on purpose of coverage: the readers also run after text
    // that was refused.
    const RegFileOptions oldRoot{{{Hive::CurrentUser, "Software\\Fern Wright\\Tidewatcher"}}};
    (void)importRegText(*db, std::string_view(reinterpret_cast<const char*>(data), size), oldRoot);
    readAll<TImportDataTidewatcher2x>(db);
    readAll<TImportDataTidewatcher3x>(db);
}
