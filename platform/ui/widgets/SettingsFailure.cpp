#include "platform/ui/widgets/SettingsFailure.h"

#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <utility>

#include "platform/core/ServiceSlot.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/UnsavedSettings.h"
#include "platform/ui/MessageBox.h"

namespace platform::ui {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP};

int g_watchPipe[2] = {-1, -1};
struct sigaction g_previous[std::size(kEndSignals)];

int slotOf(int number)
{
    return number == SIGTERM ? 0 : 1;
}

bool isHandler(const struct sigaction& action)
{
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

void onEndSignal(int number)
{
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(g_watchPipe[1], &byte, 1);
    // A program that catches the end itself (into its own pipe) hears it as well.
    const struct sigaction& previous = g_previous[slotOf(number)];
    if (isHandler(previous)) previous.sa_handler(number);
    errno = saved;
}

// While a box is open, the end of the session closes it: no program waits
// for a box that nobody will answer once the session is over.
class EndSignalWatch {
public:
    EndSignalWatch()
    {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        if (::pipe2(g_watchPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        for (const int number : kEndSignals) {
            struct sigaction& previous = g_previous[slotOf(number)];
            if (::sigaction(number, nullptr, &previous) != 0) continue;
            // A hang-up the starter chose to ignore ("nohup") stays ignored.
            if (number == SIGHUP && previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = onEndSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            if (::sigaction(number, &action, nullptr) == 0) installed_[slotOf(number)] = true;
        }
        notifier_ = std::make_unique<QSocketNotifier>(g_watchPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            if (const int number = drain()) signal_ = number;
            closeModalWindows();
        });
    }
    ~EndSignalWatch()
    {
        notifier_.reset();
        for (const int number : kEndSignals)
            if (installed_[slotOf(number)]) ::sigaction(number, &g_previous[slotOf(number)], nullptr);
        if (g_watchPipe[0] < 0) return;
        // One that came after the box closed, before the handlers went back.
        if (const int number = drain(); number && !signal_) signal_ = number;
        for (int& fd : g_watchPipe) ::close(std::exchange(fd, -1));
    }
    EndSignalWatch(const EndSignalWatch&) = delete;
    EndSignalWatch& operator=(const EndSignalWatch&) = delete;

    int signal() const { return signal_; }

private:
    // The last signal read from the pipe, 0 for none.
    static int drain()
    {
        int number = 0;
        char buffer[16];
        ssize_t n = 0;
        while ((n = ::read(g_watchPipe[0], buffer, sizeof buffer)) > 0) number = buffer[n - 1];
        return number;
    }
    static void closeModalWindows()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || !window->isModal()) continue;
            if (auto* dialog = qobject_cast<QDialog*>(window))
                dialog->reject();
            else
                window->close();
        }
    }

    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_[std::size(kEndSignals)] = {};
    int signal_ = 0;
};

}  // namespace

int TellSettingsFailure(const std::string& program, const std::string& text)
{
    const std::shared_ptr<MessageBoxes> boxes = currentMessageBoxes();
    // Before the text goes out: whoever reads it may end the session next.
    EndSignalWatch watch;
    // Without a display the stand-in writes the box's text to standard error itself.
    if (!isStandIn(boxes)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
        std::fflush(stderr);
    }
    // One that came before the box opened closes it as soon as its loop runs.
    boxes->show({program, text, MessageIcon::Error, MessageButtons::Ok, nullptr});
    return watch.signal();
}

bool SaveSettingsOrKeepAside(const std::string& program, const std::function<void(bool keptAside)>& save)
{
    namespace reg = platform::registry;
    std::shared_ptr<reg::Database> db;
    try {
        db = reg::Database::openDefault();
        db->verifyFile();
    } catch (const reg::DatabaseError&) {
        // A refusal is read below; any other failure the save meets again and tells.
    }
    if (!db || !db->writesRefused()) {
        save(false);
        if (!db || !db->writesRefused()) return true;
    }
    const reg::DatabaseError refusal = *db->writesRefused();
    const reg::KeptSettings kept = reg::KeepUnsavedSettings(db, [&] { save(true); });
    std::string text = std::string(refusal.what()) + "\n" + program + " writes nothing more to it. ";
    if (kept.file.empty())
        text += "The settings that were not saved could not be kept: " + kept.failure;
    else
        text += "The settings that were not saved are kept in " + kept.file.string() + " (\"fwreg import " +
                kept.file.string() + "\" takes them back into a sound settings file).";
    if (kept.first) {
        TellSettingsFailure(program, text);
    } else if (kept.changed || kept.file.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
        std::fflush(stderr);
    }
    return false;
}

SettingsGuardedApplication::SettingsGuardedApplication(int& argc, char** argv, std::string program)
    : QApplication(argc, argv), program_(std::move(program))
{
}

bool SettingsGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const platform::registry::DatabaseError& error) {
        if (std::exchange(told_, true)) {
            std::fprintf(stderr, "%s: %s\n", program_.c_str(), error.what());
        } else if (const int number = TellSettingsFailure(program_, error.what())) {
            // The program goes on only when it hears the end itself; otherwise
            // it ends as the signal would have ended it without the box.
            struct sigaction now {};
            if (::sigaction(number, nullptr, &now) == 0 && !isHandler(now)) ::raise(number);
        }
        return false;
    }
}

}  // namespace platform::ui
