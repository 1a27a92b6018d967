/*
 * Notices when a test leaves process-wide state changed, fails that test and puts the state back
 * for the next one. Each kind of state is a StateAspect that take() records before a test,
 * differences() compares afterwards and restore() resets. One GoogleTest listener holds the
 * aspects and drives them in that order. checkAfterEveryTest() adds an aspect to it, and
 * processAspects() builds the set defined here.
 */
#include "tests/support/ProcessState.h"

#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <filesystem>
#include <locale>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace fwtest {
namespace {

// Gives "15 (TERM)" for SIGTERM; a number without an abbreviation is shown as real-time.
std::string signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return std::to_string(signal) + " (" + (abbreviation ? abbreviation : "real-time") + ")";
}

class WorkingFolder : public StateAspect {
public:
    void take() override { folder_ = current(); }
    std::vector<std::string> differences() override
    {
        const std::string now = current();
        if (now == folder_) return {};
        return {"working folder " + now + " instead of " + folder_};
    }
    void restore() override
    {
        // Runs inside the end-of-test listener, so a failure is only printed and the remaining
        // aspects still get their turn.
        if (::chdir(folder_.c_str()) != 0) std::perror("chdir");
    }

private:
    static std::string current()
    {
        // With the error_code overload a working folder that was deleted yields an empty path
        // instead of an exception.
        std::error_code error;
        return fs::current_path(error).string();
    }
    std::string folder_;
};

class Umask : public StateAspect {
public:
    void take() override { mask_ = current(); }
    std::vector<std::string> differences() override
    {
        const mode_t now = current();
        if (now == mask_) return {};
        std::ostringstream line;
        // Printed in octal, as masks are written: the value 18 appears as 22.
        line << "umask " << std::oct << now << " instead of " << mask_;
        return {line.str()};
    }
    void restore() override { ::umask(mask_); }

private:
    static mode_t current()
    {
        // umask() has no way to read without setting, so the mask is set to 0 and put back at
        // once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }
    mode_t mask_ = 0;
};

class Environment : public StateAspect {
public:
    void take() override { variables_ = current(); }
    std::vector<std::string> differences() override
    {
        std::vector<std::string> lines;
        const auto now = current();
        // The first pass finds variables added or changed, the second those that are gone; neither
        // alone would see all three cases.
        for (const auto& [name, value] : now) {
            const auto was = variables_.find(name);
            if (was == variables_.end())
                lines.push_back("environment variable " + name + " set (to \"" + value + "\")");
            else if (was->second != value)
                lines.push_back("environment variable " + name + " is \"" + value + "\" instead of \"" + was->second + "\"");
        }
        for (const auto& [name, value] : variables_)
            if (!now.count(name)) lines.push_back("environment variable " + name + " removed (was \"" + value + "\")");
        return lines;
    }
    void restore() override
    {
        // current() returns a copy, so unsetenv() can change the real environment without
        // disturbing this loop. Added variables go first, then every recorded one is written back,
        // overwriting changed values.
        for (const auto& [name, value] : current())
            if (!variables_.count(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : variables_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static std::map<std::string, std::string> current()
    {
        std::map<std::string, std::string> variables;
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string text = *entry;
            // Only the first '=' separates: "A=b=c" becomes A with the value "b=c".
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
        return variables;
    }
    std::map<std::string, std::string> variables_;
};

class SignalDispositions : public StateAspect {
public:
    void take() override
    {
        // Indexed by signal number, so slot 0 stays unused. A null new action makes sigaction() a
        // pure query.
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, nullptr, &actions_[signal]);
    }
    std::vector<std::string> differences() override
    {
        std::vector<std::string> lines;
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction now {};
            // The C library refuses queries for signals it reserves for itself; those are passed
            // over here and in restore().
            if (::sigaction(signal, nullptr, &now) != 0) continue;
            struct sigaction& was = actions_[signal];
            // Qt ignores SIGPIPE for the rest of the process the first time
            // one of its sockets writes, and relies on it from then on:
            // putting the default back would let a later write end the
            // process. That one change is the process's new state.
            if (signal == SIGPIPE && now.sa_handler == SIG_IGN && was.sa_handler == SIG_DFL) {
                // The recorded action is updated as well: another signal's difference may still
                // trigger restore(), which would otherwise put the default for SIGPIPE back.
                was = now;
                continue;
            }
            if (!same(now, was))
                lines.push_back("disposition of signal " + signalName(signal) + " changed");
        }
        return lines;
    }
    void restore() override
    {
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction now {};
            if (::sigaction(signal, nullptr, &now) != 0) continue;
            if (!same(now, actions_[signal]))
                ::sigaction(signal, &actions_[signal], nullptr);
        }
    }

private:
    // The C library adds its return trampoline (the kernel's SA_RESTORER,
    // which its headers do not name) to every disposition it sets, one put
    // back as it was included.
    static constexpr int kRestorer = 0x04000000;
    static bool same(const struct sigaction& a, const struct sigaction& b)
    {
        // The restorer bit is masked out on both sides: flags 0x14000000 and 0x10000000 compare
        // equal, since they differ in that bit alone.
        return a.sa_handler == b.sa_handler && (a.sa_flags & ~kRestorer) == (b.sa_flags & ~kRestorer);
    }
    struct sigaction actions_[NSIG] {};
};

// Of the thread the tests run on: a signal left blocked there is never
// delivered to the next test's handlers.
class SignalMask : public StateAspect {
public:
    // With a null new set nothing is blocked and the first argument has no effect; the call only
    // reads the mask.
    void take() override { ::pthread_sigmask(SIG_BLOCK, nullptr, &mask_); }
    std::vector<std::string> differences() override
    {
        sigset_t now;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
        std::vector<std::string> lines;
        for (int signal = 1; signal < NSIG; ++signal) {
            const int blocked = ::sigismember(&now, signal), was = ::sigismember(&mask_, signal);
            // sigismember() gives 1, 0, or -1 for a number it does not accept, which is skipped.
            if (blocked == was || blocked < 0) continue;
            // The network library blocks SIGPIPE on the thread that loads
            // it, once; our sockets never raise it. Like SIGPIPE ignored
            // above, that is the process's new state.
            if (signal == SIGPIPE && blocked) {
                ::sigaddset(&mask_, SIGPIPE);
                continue;
            }
            lines.push_back("signal " + signalName(signal) + (blocked ? " left blocked" : " left unblocked"));
        }
        return lines;
    }
    // Sets the mask of the calling thread only, so take() and restore() have to run on the same
    // thread.
    void restore() override { ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr); }

private:
    sigset_t mask_{};
};

class Locale : public StateAspect {
public:
    void take() override
    {
        // setlocale() returns a pointer to storage that a later call may overwrite, so the name is
        // copied into a string.
        c_ = std::setlocale(LC_ALL, nullptr);
        cpp_ = std::locale();
    }
    std::vector<std::string> differences() override
    {
        std::vector<std::string> lines;
        const std::string c = std::setlocale(LC_ALL, nullptr);
        if (c != c_) lines.push_back("C locale " + c + " instead of " + c_);
        if (std::locale() != cpp_) lines.push_back("global C++ locale " + std::locale().name() + " instead of " + cpp_.name());
        return lines;
    }
    void restore() override
    {
        std::locale::global(cpp_);  // sets the C locale too when it has a name
        // Has to come last: the line above may have set the C locale to the C++ one's name, while
        // the recorded C locale can differ from it.
        std::setlocale(LC_ALL, c_.c_str());
    }

private:
    std::string c_;
    std::locale cpp_;
};

// Covers Qt's static application settings, which outlive any application object, and the default
// locale.
class CoreApplication : public StateAspect {
public:
    void take() override { state_ = current(); }
    std::vector<std::string> differences() override
    {
        std::vector<std::string> lines;
        const State now = current();
        // The pointer is only reported. restore() resets the names and the locale but cannot bring
        // an application object back.
        if (now.instance != state_.instance) lines.push_back("the application object was replaced or removed");
        if (now.name != state_.name) lines.push_back("application name \"" + now.name.toStdString() + "\"");
        if (now.organization != state_.organization)
            lines.push_back("organization name \"" + now.organization.toStdString() + "\"");
        if (now.domain != state_.domain) lines.push_back("organization domain \"" + now.domain.toStdString() + "\"");
        if (now.version != state_.version) lines.push_back("application version \"" + now.version.toStdString() + "\"");
        if (now.locale != state_.locale) lines.push_back("default QLocale " + now.locale.name().toStdString());
        return lines;
    }
    void restore() override
    {
        QCoreApplication::setApplicationName(state_.name);
        QCoreApplication::setOrganizationName(state_.organization);
        QCoreApplication::setOrganizationDomain(state_.domain);
        QCoreApplication::setApplicationVersion(state_.version);
        QLocale::setDefault(state_.locale);
    }

private:
    struct State {
        QCoreApplication* instance = nullptr;
        QString name, organization, domain, version;
        // A default-constructed QLocale is a copy of the current default, so current() records
        // what QLocale::setDefault() last set.
        QLocale locale;
    };
    static State current()
    {
        // Filled by position: the order must match the members of State, where four neighbours are
        // all QString and a swap would still compile.
        return {QCoreApplication::instance(),        QCoreApplication::applicationName(),
                QCoreApplication::organizationName(), QCoreApplication::organizationDomain(),
                QCoreApplication::applicationVersion(), QLocale()};
    }
    State state_;
};

// The listener that owns the aspects. They are taken, compared and restored in the order they were
// added.
class StateGuard : public testing::EmptyTestEventListener {
public:
    void add(std::unique_ptr<StateAspect> aspect) { aspects_.push_back(std::move(aspect)); }

    void OnTestStart(const testing::TestInfo&) override
    {
        for (const auto& aspect : aspects_) aspect->take();
    }

    // Runs before the result printers (listeners end in reverse order), so
    // the failure is the test's own.
    void OnTestEnd(const testing::TestInfo& test) override
    {
        std::vector<std::string> lines;
        for (const auto& aspect : aspects_) {
            // differences() has to run before restore(): an aspect may settle there what is to be
            // undone, as the signal aspects do when they accept a new state for SIGPIPE.
            std::vector<std::string> found = aspect->differences();
            if (found.empty()) continue;
            lines.insert(lines.end(), found.begin(), found.end());
            // Only aspects that found something are restored, and this happens before the failure
            // is reported, so the next test starts from the recorded state.
            aspect->restore();
        }
        if (lines.empty()) return;
        std::string text;
        for (const std::string& line : lines) text += "\n  " + line;
        ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                      << " changed the process and did not put it back:" << text;
    }

private:
    std::vector<std::unique_ptr<StateAspect>> aspects_;
};

// Returns a reference to the one static pointer, so checkAfterEveryTest() can both test and set
// it.
StateGuard*& guard()
{
    static StateGuard* instance = nullptr;
    return instance;
}

}  // namespace

void checkAfterEveryTest(std::unique_ptr<StateAspect> aspect)
{
    // The listener is created and registered on the first call only. Later calls add to the same
    // one, so a test's changes end up in a single failure.
    if (!guard()) {
        guard() = new StateGuard;
        testing::UnitTest::GetInstance()->listeners().Append(guard());  // owned by GoogleTest
    }
    guard()->add(std::move(aspect));
}

std::vector<std::unique_ptr<StateAspect>> processAspects()
{
    // The order here is also the order of the lines in a failure once the aspects are added in
    // turn.
    std::vector<std::unique_ptr<StateAspect>> aspects;
    aspects.push_back(std::make_unique<WorkingFolder>());
    aspects.push_back(std::make_unique<Umask>());
    aspects.push_back(std::make_unique<Environment>());
    aspects.push_back(std::make_unique<SignalDispositions>());
    aspects.push_back(std::make_unique<SignalMask>());
    aspects.push_back(std::make_unique<Locale>());
    aspects.push_back(std::make_unique<CoreApplication>());
    return aspects;
}

}  // namespace fwtest
