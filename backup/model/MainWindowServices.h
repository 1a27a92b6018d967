#pragma once

// What the task model and the task runner need of the main window and the
// task dialog: the window's refresh operations, its tray balloon, the global
// hot-key registration, and a few program-wide values that the window and
// the command line set. Everything here belongs to the main thread unless a
// comment says otherwise; workers reach the window through
// platform::runInMainThread.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/SettingsKeys.h"

namespace platform::hotkeys {
class GlobalHotKeys;
}

enum class TBalloonIcon : std::uint8_t { None, Info, Warning, Error };

// The main window as the model sees it. There is one at most; until it
// registers itself VellumkeepMainForm() is null and callers skip the call.
class MainWindowServices {
public:
    virtual ~MainWindowServices() = default;

    // Recomputes the window's command states and task icons; changes no task.
    virtual void CheckState() = 0;
    // Refills the task list of the selected group.
    virtual void UpdateListView() = 0;
    // Task counts and the selected task's progress.
    virtual void UpdateStatusBar() = 0;
    // Refreshes the log view of the task whose log it shows.
    virtual void LogDoChangeTask() = 0;
    // Shows a tray balloon; does nothing while the window has no tray icon.
    virtual void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text,
                                 int timeoutMs) = 0;
    // Opens the preferences on that page (-1: the last one shown) with the
    // definition of that index chosen (-1: none), and saves every setting
    // when the dialog is accepted.
    virtual void ShowPreferences(int page, int preselect) = 0;
};

MainWindowServices* VellumkeepMainForm();

// A tray balloon goes to the window; before there is one it is dropped, or,
// once HoldTrayBalloons was called (runs started ahead of the window), kept
// until the window takes the kept ones to show them.
struct THeldBalloon {
    TBalloonIcon icon;
    std::string title;
    std::string text;
    int timeoutMs;
};
void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs);
void HoldTrayBalloons();
// The kept balloons, oldest first; nothing is kept after this.
std::vector<THeldBalloon> TakeHeldTrayBalloons();

// Registers the window for the lifetime of the object.
class MainFormRegistration {
public:
    explicit MainFormRegistration(MainWindowServices& form);
    ~MainFormRegistration();
    MainFormRegistration(const MainFormRegistration&) = delete;
    MainFormRegistration& operator=(const MainFormRegistration&) = delete;

private:
    MainWindowServices* previous_;
};

// Global hot keys, registered for the main window. Identifiers 0 to 99 are
// the task hot keys; kProgramHotKeyId is the program's own show-window key,
// also used to probe whether a shortcut is free.
inline constexpr int kFirstTaskHotKeyId = 0;
inline constexpr int kLastTaskHotKeyId = 99;
inline constexpr int kProgramHotKeyId = 9999;

class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // `modifiers` holds MOD_ALT, MOD_CONTROL and MOD_SHIFT bits. False when
    // the desktop refuses the key (taken by another program, or unknown).
    virtual bool RegisterHotKey(int id, unsigned modifiers, std::uint16_t virtualKey) = 0;
    virtual void UnregisterHotKey(int id) = 0;
    // Whether the key could be registered now: takes it and gives it back at
    // once, touching no registered identifier.
    virtual bool ProbeHotKey(unsigned modifiers, std::uint16_t virtualKey) = 0;
    // False where the desktop offers no global hot keys at all; nothing
    // registers then and nobody is told per key.
    virtual bool IsSupported() const { return true; }
    // While a hot key box has the focus: the registered keys do not fire and
    // reach the box instead; they stay registered (and not free).
    virtual void SetSuspended(bool suspended) { (void)suspended; }
};

// The registrar over the desktop's global hot keys.
class SystemHotKeyRegistrar : public HotKeyRegistrar {
public:
    explicit SystemHotKeyRegistrar(platform::hotkeys::GlobalHotKeys& keys) : keys_(keys) {}
    bool RegisterHotKey(int id, unsigned modifiers, std::uint16_t virtualKey) override;
    void UnregisterHotKey(int id) override;
    bool ProbeHotKey(unsigned modifiers, std::uint16_t virtualKey) override;
    bool IsSupported() const override;
    void SetSuspended(bool suspended) override;

private:
    platform::hotkeys::GlobalHotKeys& keys_;
};

// Null until the main window provides one.
HotKeyRegistrar* MainHotKeyRegistrar();

class HotKeyRegistrarRegistration {
public:
    explicit HotKeyRegistrarRegistration(HotKeyRegistrar& registrar);
    ~HotKeyRegistrarRegistration();
    HotKeyRegistrarRegistration(const HotKeyRegistrarRegistration&) = delete;
    HotKeyRegistrarRegistration& operator=(const HotKeyRegistrarRegistration&) = delete;

private:
    HotKeyRegistrar* previous_;
};

// "/EXITWHENIDLE": the schedule tick ends the program once it is idle.
bool ExitWhenIdleRequested();
void SetExitWhenIdleRequested(bool requested);
// Whether a run since the program started ended aborted ("Task ABORTED!")
// or with errors; a program asked to exit when idle then ends with 1, so
// that whoever started it sees. Main thread.
bool AnyRunFailed();
void NoteRunFailed();
// The folder the folder browsers last showed; empty at start. Main thread.
std::string& LastSelectedFolder();

// "/SILENT=ON": the silent alert set applies to every run. Read by workers.
bool SilentRun();
void SetSilentRun(bool silent);

// The task dialog's "Test SmartDetect..." state: while the mode is on, an
// arriving volume is compared with the three criteria instead of starting
// the task.
struct TSmartDetectTest {
    bool SmartDetectTestMode = false;
    std::string SmartDetectTestDriveLetter;
    std::string SmartDetectTestVolumeInfo;
    std::string SmartDetectTestSerialNumber;
};
TSmartDetectTest& SmartDetectTest();

// The generator behind task identifiers. The program seeds it once at start
// so identifiers differ between runs; a generator nobody seeded seeds itself
// from the system on first use. Safe from any thread.
void SeedIdGenerator();
void SeedIdGenerator(std::uint64_t seed);  // repeatable sequences, for tests
// A number drawn uniformly from 0 .. bound - 1.
unsigned RandomBelow(unsigned bound);

// Where the task dialog and the duplicate command park a copy of a task.
inline constexpr auto kEditTaskKey = settings_keys_detail::join(kSectionTemp, "\\EditTask");
// Where the filter dialog parks the filter it edits.
inline constexpr auto kEditFilterKey = settings_keys_detail::join(kSectionTemp, "\\EditFilter");
