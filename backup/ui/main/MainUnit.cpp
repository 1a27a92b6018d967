#include "backup/ui/main/MainUnit.h"

#include <memory>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SaveResult.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/language.h"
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
        if (TMainData* data = MainData()) saved = data->SaveTasks(keptAside);
    });
    // Tasks kept aside were told with the file that holds them.
    if (onFile) ShowSaveFailure(saved);
    SmartDetectTest() = {};
    return onFile && saved.ok();
}
