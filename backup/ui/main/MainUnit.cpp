#include "backup/ui/main/MainUnit.h"

#include <memory>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SaveResult.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/language.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/MessageBox.h"

namespace {

std::unique_ptr<TMainData>& mainData()
{
    static std::unique_ptr<TMainData> data;
    return data;
}

}  // namespace

TMainData* MainData()
{
    return mainData().get();
}

SaveResult SaveInOneTransaction(const std::function<SaveResult()>& save)
{
    namespace reg = platform::registry;
    // A run's thread may want the registry meanwhile, holding what the save
    // waits for: while one runs, the values go one by one.
    if (const TMainData* data = MainData(); data && data->IsGroupRunning(TMainData::AllTasksText())) return save();
    std::shared_ptr<reg::Database> db;
    try {
        db = reg::Database::openDefault();
    } catch (const reg::DatabaseError&) {
        return save();  // which meets the failure again and reports it
    }
    reg::Database::BulkLoad bulk(*db);
    SaveResult saved = save();
    try {
        bulk.finish();
    } catch (const reg::DatabaseError& error) {
        saved.add(SaveResult::failed(error.what()));
    }
    return saved;
}

void ShowSaveFailure(const SaveResult& result, const std::string& what)
{
    if (result.ok()) return;
    platform::ui::showMessage(GetLangString("Error", "strError"), "The " + what + " were not saved: " + result.failure,
                              platform::ui::MessageIcon::Error);
}

void MainUnitInitialization()
{
    mainData() = std::make_unique<TMainData>();
    mainData()->LoadTasks();
}

bool MainUnitFinalization(const SettingsSave& save)
{
    SaveResult saved;
    const bool onFile = save([&](bool keptAside) {
        if (TMainData* data = MainData()) saved = SaveInOneTransaction([&] { return data->SaveTasks(keptAside); });
    });
    // Tasks kept aside were told with the file that holds them.
    if (onFile) ShowSaveFailure(saved);
    SmartDetectTest() = {};
    return onFile && saved.ok();
}
