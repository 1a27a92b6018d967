// FernwrightPro: the real services behind the program's entry.

#include <QApplication>

#include "platform/ui/widgets/QtMessageBoxes.h"
#include "recovery/ui/app/LocalComputerModel.h"
#include "recovery/ui/app/ProgramEntry.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    platform::ui::installMessageBoxes(std::make_shared<platform::ui::QtMessageBoxes>());
    recovery::ui::EntryServices services;
    services.makeComputer = [](recovery::ui::CApp& app) {
        return std::make_unique<recovery::ui::LocalComputerModel>(app);
    };
    services.watchDevices = true;
    return recovery::ui::RunFernwrightPro(argc, argv, std::move(services));
}
