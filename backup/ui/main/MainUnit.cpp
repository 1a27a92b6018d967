#include "backup/ui/main/MainUnit.h"

#include <memory>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypesMainData.h"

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

void MainUnitInitialization()
{
    mainData() = std::make_unique<TMainData>();
    mainData()->LoadTasks();
}

void MainUnitFinalization()
{
    if (TMainData* data = MainData()) data->SaveTasks();
    SmartDetectTest() = {};
}
