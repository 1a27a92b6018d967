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

bool MainUnitFinalization()
{
    SaveResult saved;
    if (TMainData* data = MainData()) saved = data->SaveTasks();
    ShowSaveFailure(saved);
    SmartDetectTest() = {};
    return saved.ok();
}
