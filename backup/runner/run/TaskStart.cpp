/*
 * Plugs three hooks into the task model, so that it can start, schedule and finish runs through
 * the runner. A start builds a TTaskThread from the stored parts and hands it to the list of runs,
 * while finishing stops that thread and waits until its task lets go of it.
 */
#include "backup/runner/run/TaskStart.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <thread>

#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/runner/log/TaskAlerts.h"
#include "platform/core/WindowStart.h"

namespace {

class RunnerStartServices : public TaskRunServices {
public:
    explicit RunnerStartServices(TRunParts parts) : parts_(std::move(parts)) {}

    // `event` must hold a TAlertKind value, as the cast checks nothing.
    int Alert(TTask& task, int event, const std::string& text, const std::string& buttons) override
    {
        return Alerter().Alert(task, static_cast<TAlertKind>(event), text, buttons);
    }

    void StartWorker(TTask& task, bool suspended) override
    {
        // The constructor pins the settings and fills the path caches here,
        // on the main thread; a failure leaves no worker behind.
        TTaskThread::Start(std::make_unique<TTaskThread>(task, parts_), suspended);
    }

private:
    TRunParts parts_;
};

}  // namespace

void InstallTaskStart(const TRunParts& parts)
{
    InstallTaskRunServices(std::make_shared<RunnerStartServices>(parts));
    InstallScheduledStart([](TTask& task) { task.RunScheduled(); });
    InstallTaskRunFinisher(FinishTaskRun);
}

void UninstallTaskStart()
{
    InstallTaskRunServices(nullptr);
    InstallScheduledStart(nullptr);
    InstallTaskRunFinisher(nullptr);
}

void FinishTaskRun(TTask& task)
{
    if (!task.Thread) return;
    // This also opens the pause gate, so a paused worker can reach its end.
    task.Thread->Terminate();
    // The end handler is an event of this thread.
    platform::startWindowsNow();
    // ReleaseTask, called from EndRun, clears this pointer.
    while (task.Thread) {
        // Without an application object the worker ends the run itself, so polling is enough.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
