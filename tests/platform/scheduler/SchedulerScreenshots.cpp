// Renders the scheduler's windows to PNG files in the folder given
// (scripts/screenshots runs it under Xvfb).

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QListWidget>

#include <cstdio>

#include "platform/scheduler/widgets/TriggerEditDialog.h"
#include "platform/scheduler/widgets/WorkItemPropertiesDialog.h"

using namespace platform::scheduler;

namespace {

// Shows two scheduler dialogs filled with sample data and saves a picture of each. main() builds
// the dialogs and hands them to save(), which lays a window out, lets Qt paint it and writes the
// file. The exit code is 0 when both are written, 1 when one fails and 2 for a wrong call.
bool save(QWidget& window, const QDir& folder, const QString& name)
{
    window.show();
    // Takes the larger of both sizes in each direction: a hint of 400x300 and a size of 350x320
    // give 400x320.
    window.resize(window.sizeHint().expandedTo(window.size()));
    // There is no exec() loop here, so pending layout and paint events are worked off by hand
    // before the grab.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    const QString file = folder.filePath(name);
    if (window.grab().save(file)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before the first widget. It also takes Qt's own options out of argv, so the count
    // below sees only what is left.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));

    WorkItem item;
    item.name = "vellumkeep-5F0C29E14B7A3D8E61C2A";
    item.description = "Vellumkeep (Documents to NAS, ID 5F0C29E14B7A3D8E61C2A)";
    item.commandText = R"("/opt/vellumkeep/vellumkeep" "/RunTaskById=5F0C29E14B7A3D8E61C2A" "/ExitWhenIdle")";
    item.triggers = {{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}, {"OnStartupSec", "10min"}, {"OnCalendar", "hourly"}};
    WorkItemPropertiesDialog properties(item);
    properties.triggerList()->setCurrentRow(0);

    TriggerSchedule weekly;
    weekly.kind = TriggerKind::Weekly;
    // Bit 0 is Monday and bit 4 Friday.
    weekly.weekdays = 0b0010001;
    weekly.hour = 9;
    TriggerEditDialog trigger(weekly);

    const bool ok = save(properties, folder, "SchedulerWorkItemProperties.png") &&
                    save(trigger, folder, "SchedulerTrigger.png");
    return ok ? 0 : 1;
}
