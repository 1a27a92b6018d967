// What starts work from outside the window: the command line (the program's
// own and a second instance's), the instance channel's messages, global hot
// keys, arriving volumes and the schedule tick.

#include <QApplication>
#include <QMetaObject>
#include <QShowEvent>
#include <QTimer>
#include <cstring>
#include <map>
#include <utility>

#include "backup/model/RunOutcomes.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/UtilsCommandLine.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/main/CommandLineRuns.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/SingleInstance.h"
#include "platform/files/VolumeArrivalWatch.h"

namespace {

// "ON" and "OFF" in any case; anything else is neither.
enum class OnOff { On, Off, Other };

OnOff onOff(const std::string& value)
{
    const std::string upper = AsciiUpper(value);
    return upper == "ON" ? OnOff::On : upper == "OFF" ? OnOff::Off : OnOff::Other;
}

}  // namespace

namespace {

std::vector<std::string> paramsOf(const std::string& text)
{
    std::vector<std::string> params{CmdLineParamStr(text, 0)};
    for (int i = 1, count = CmdLineParamCount(text); i <= count; ++i) params.push_back(CmdLineParamStr(text, i));
    return params;
}

}  // namespace

void TVellumkeepMainForm::ProcessCommandLineText(const std::string& text)
{
    ProcessCommandLine(paramsOf(text));
}

void TVellumkeepMainForm::ProcessCommandLine(const std::vector<std::string>& params)
{
    TMainData* data = MainData();
    if (!data) return;
    if (params.size() <= 1) {
        RestoreAndShow();
        return;
    }
    for (std::size_t i = 1; i < params.size(); ++i) {
        const CommandLineSwitch s = SwitchOf(params[i]);
        const std::string& name = s.name;
        const std::string& value = s.value;
        const bool hasValue = s.hasValue;
        // A switch may open modal windows; the data may be gone when they close.
        if (!MainData()) return;
        if (StartRunSwitch(*data, s)) continue;

        if (!hasValue) {
            if (name == "/HELP" || name == "/?") {
                ShowHelpTopic("/files/commandlineoptions.html");
            } else if (name == "/EXIT") {
                close();
            } else if (name == "/EXITNOW") {
                ExitNow();
            } else if (name == "/EXITWHENIDLE") {
                SetExitWhenIdleRequested(true);
            } else if (name == "/SHOWABOUTBOX") {
                ShowAboutBox();
            } else if (name == "/SYSTEMSTARTUP") {
                StartupPauseRequested = true;
                data->RunAtSystemStartup();
            }
            continue;
        }

        if (name == "/ICON") {
            const OnOff state = onOff(value);
            if (state != OnOff::Other) {
                GlobalSettings().StartupHideTrayIcon = state == OnOff::Off;
                PublishSettings();
            }
            TrayIcon().SetVisible(!GlobalSettings().StartupHideTrayIcon);
        } else if (name == "/SUSPEND") {
            const OnOff state = onOff(value);
            if (state != OnOff::Other) {
                GlobalSettings().Suspend = state == OnOff::On;
                PublishSettings();
            }
            data->ApplyGlobalSuspend();
            CheckState();
        } else if (name == "/SILENT") {
            const OnOff state = onOff(value);
            if (state != OnOff::Other) SetSilentRun(state == OnOff::On);
        }
    }
}

void TVellumkeepMainForm::SetProgramCommandLine(std::vector<std::string> params, bool runsStarted)
{
    programCommandLine_ = std::move(params);
    programRunsStarted_ = runsStarted;
}

void TVellumkeepMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The start in the tray follows the first showing.
    if (!trayStarted_ && !trayTimer_->isActive()) trayTimer_->start();
    // The program's own command line runs once, at the first showing, and
    // never again when the window comes back from the tray; queued, so that
    // the switches act on a window that is fully shown.
    if (!programCommandLine_) return;
    QMetaObject::invokeMethod(
        this,
        [this, params = std::exchange(programCommandLine_, std::nullopt), runsStarted = programRunsStarted_] {
            if (!runsStarted) {
                if (TMainData* data = MainData()) data->RunAtProgramStartup();
                ProcessCommandLine(*params);
            } else if (params->size() > 1) {
                ProcessCommandLine(*params);
            }
        },
        Qt::QueuedConnection);
}

void TVellumkeepMainForm::HandleCommandLineMessage(const std::string& text)
{
    // "/EXITWHENIDLE" belongs to the start that handed it over, which waits
    // for its runs and ends; this program stays as its user left it.
    const std::vector<std::string> params = paramsOf(text.substr(0, text.find('\0')));
    std::vector<std::string> own = WithoutExitWhenIdle(params);
    if (own.size() <= 1 && params.size() > 1) return;
    ProcessCommandLine(own);
}

std::uint32_t TVellumkeepMainForm::HandlePresenceQuery()
{
    return single_instance::kPresenceReply;
}

void TVellumkeepMainForm::HandleShowRequest()
{
    RestoreAndShow();
}

void TVellumkeepMainForm::RestoreAndShow()
{
    if (windowState() & Qt::WindowMinimized) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void TVellumkeepMainForm::ExitNow()
{
    FExitRequested = true;
    endingSession_ = true;
    close();
}

void TVellumkeepMainForm::HandleHotKeyMessage(int id)
{
    if (id == kProgramHotKeyId) {
        RestoreAndShow();
        ForceForegroundWindow(this);
        return;
    }
    if (TMainData* data = MainData()) data->HandleHotKey(id);
}

void TVellumkeepMainForm::HandleDeviceChange(const std::string& mountPoint)
{
    if (TMainData* data = MainData()) data->MediaArrived(mountPoint);
}

void TVellumkeepMainForm::StartVolumeWatch(std::function<std::vector<std::string>()> lister,
                                           const std::string& mountInfo)
{
    volumeWatch_.reset();
    volumeWatch_ = std::make_unique<platform::files::VolumeArrivalWatch>(
        std::move(lister), [this](const std::string& point) { HandleDeviceChange(point); }, mountInfo);
}

void TVellumkeepMainForm::ScheduleTimerTimer()
{
    TMainData* data = MainData();
    if (!data) return;
    if (data->ResetErrorFlags()) CheckState();

    // The pause after a system start, counted from the first tick after the
    // switch, only while it applies.
    const TGlobalSettings& s = GlobalSettings();
    if (StartupPauseRequested && s.SchedulePauseUse) {
        const int pauseTicks = s.SchedulePauseMin * 12;
        if (StartupPauseTicks <= pauseTicks) {
            ++StartupPauseTicks;
            if (StartupPauseTicks <= pauseTicks) return;
        }
    }

    data->CheckSchedules();

    if (ExitWhenIdleRequested()) {
        // An open modal window (a task being edited, the preferences) holds
        // changes the exit would throw away: the program is not idle then.
        const bool busy =
            data->IsGroupRunning(TMainData::AllTasksText()) || QApplication::activeModalWidget() != nullptr;
        IdleTicks = busy ? 0 : IdleTicks + 1;
        if (IdleTicks > 30) ExitNow();
    }
}

namespace {

// The runs a handed-over start waits for, by task, with the task's failed
// runs before they started. Answers once none of them runs any more; a
// task gone meanwhile counts as failed, as does going before the end.
class HandedOverRuns : public QObject {
public:
    using Answer = std::function<void(std::optional<std::uint32_t>)>;

    HandedOverRuns(QObject* owner, std::map<std::string, std::uint32_t> failedBefore, bool failedAlready,
                   Answer answer)
        : QObject(owner), failedBefore_(std::move(failedBefore)), failed_(failedAlready), answer_(std::move(answer))
    {
        timer_.setInterval(kHandedOverRunsCheckMs);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { check(); });
        timer_.start();
    }
    ~HandedOverRuns() override
    {
        if (answer_) answer_(1);
    }

private:
    void check()
    {
        const TMainData* data = MainData();
        bool failed = failed_ || !data;
        for (const auto& [id, before] : failedBefore_) {
            const TTask* task = data ? data->FindTaskByID(id) : nullptr;
            if (task && task->HeldByRun()) return;
            failed = failed || !task || FailedRunsOf(id) != before;
        }
        timer_.stop();
        std::exchange(answer_, nullptr)(failed ? 1 : 0);
        deleteLater();
    }

    std::map<std::string, std::uint32_t> failedBefore_;
    bool failed_;
    Answer answer_;
    QTimer timer_;
};

}  // namespace

void DispatchInstanceMessage(TVellumkeepMainForm& form, std::uint32_t message, const std::string& text,
                             std::function<void(std::optional<std::uint32_t>)> answer)
{
    const std::vector<std::string> params = paramsOf(text.substr(0, text.find('\0')));
    TMainData* data = MainData();
    if (message != single_instance::kMsgCommandLine || !data || !WaitsForItsRuns(params)) {
        answer(DispatchInstanceMessage(form, message, text));
        return;
    }
    // The runs this text asks for: those it starts, and those of its tasks
    // that run already, whose outcome is as much its own. A task that failed
    // at its start (one that does not validate) has ended already; a task
    // identifier no task has is a failure at once.
    bool failedAtOnce = false;
    std::map<std::string, std::uint32_t> failedBefore;
    for (const std::string& id : RunSwitchTasks(*data, params, failedAtOnce)) failedBefore.emplace(id, FailedRunsOf(id));
    DispatchInstanceMessage(form, message, text);
    std::map<std::string, std::uint32_t> running;
    if ((data = MainData())) {
        for (const auto& [id, before] : failedBefore) {
            const TTask* task = data->FindTaskByID(id);
            if (task && task->HeldByRun())
                running.emplace(id, before);
            else
                failedAtOnce = failedAtOnce || !task || FailedRunsOf(id) != before;
        }
    }
    if (running.empty()) {
        answer(failedAtOnce ? 1 : 0);
        return;
    }
    new HandedOverRuns(&form, std::move(running), failedAtOnce, std::move(answer));
}

std::optional<std::uint32_t> DispatchInstanceMessage(TVellumkeepMainForm& form, std::uint32_t message,
                                                     const std::string& text)
{
    switch (message) {
    case single_instance::kMsgCommandLine:
        if (form.isVisible()) ForceForegroundWindow(&form);
        form.HandleCommandLineMessage(text);
        return 0;
    case single_instance::kMsgPresenceQuery: return form.HandlePresenceQuery();
    case single_instance::kMsgShowRequest: form.HandleShowRequest(); return 0;
    default: return std::nullopt;
    }
}
