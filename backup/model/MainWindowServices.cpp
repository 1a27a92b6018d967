/*
 * Keeps the program-wide state that the task model shares with the main window: the current window
 * and hot key registrar, balloons waiting for a window, run flags, the SmartDetect test state and
 * the random generator. The window and the registrar are borrowed pointers, set by registration
 * objects that put the earlier pointer back when they are destroyed. The two flags shared with
 * worker threads are atomic and the generator has its own mutex; the rest has no locking.
 */
#include "backup/model/MainWindowServices.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "backup/model/Utils.h"
#include "platform/hotkeys/GlobalHotKeys.h"

namespace {

MainWindowServices* g_mainForm = nullptr;
HotKeyRegistrar* g_hotKeys = nullptr;
std::atomic<bool> g_silentRun{false};
bool g_exitWhenIdle = false;
// Set where a run ends, which is a worker thread when there is no event loop.
std::atomic<bool> g_runFailed{false};
bool g_holdBalloons = false;
std::vector<THeldBalloon> g_heldBalloons;

struct IdGenerator {
    std::mutex mutex;
    std::mt19937_64 engine;
    bool seeded = false;
};

// Built on the first call, which C++ makes thread-safe, so callers need no start-up order.
IdGenerator& idGenerator()
{
    static IdGenerator generator;
    return generator;
}

}  // namespace

MainWindowServices* VellumkeepMainForm()
{
    return g_mainForm;
}

// A registered window takes the balloon even while holding is on; balloons held earlier stay in
// the list until they are taken.
void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs)
{
    if (g_mainForm)
        g_mainForm->ShowTrayBalloon(icon, title, text, timeoutMs);
    else if (g_holdBalloons)
        g_heldBalloons.push_back({icon, title, text, timeoutMs});
}

void HoldTrayBalloons()
{
    g_holdBalloons = true;
}

// Holding ends here too, so call this once the window is registered: a later balloon without a
// window is dropped.
std::vector<THeldBalloon> TakeHeldTrayBalloons()
{
    g_holdBalloons = false;
    return std::exchange(g_heldBalloons, {});
}

MainFormRegistration::MainFormRegistration(MainWindowServices& form) : previous_(g_mainForm)
{
    g_mainForm = &form;
}

// Registrations must end in reverse order. With A, then B registered, ending B brings A back;
// ending A first would clear the pointer while B lives, and B would then restore a pointer to A.
MainFormRegistration::~MainFormRegistration()
{
    g_mainForm = previous_;
}

HotKeyRegistrar* MainHotKeyRegistrar()
{
    return g_hotKeys;
}

HotKeyRegistrarRegistration::HotKeyRegistrarRegistration(HotKeyRegistrar& registrar) : previous_(g_hotKeys)
{
    g_hotKeys = &registrar;
}

HotKeyRegistrarRegistration::~HotKeyRegistrarRegistration()
{
    g_hotKeys = previous_;
}

// The stored modifier bits are the desktop layer's own.
static_assert(MOD_ALT == platform::hotkeys::kModAlt && MOD_CONTROL == platform::hotkeys::kModControl
              && MOD_SHIFT == platform::hotkeys::kModShift);

bool SystemHotKeyRegistrar::RegisterHotKey(int id, unsigned modifiers, std::uint16_t virtualKey)
{
    return keys_.registerHotKey(id, modifiers, virtualKey);
}

void SystemHotKeyRegistrar::UnregisterHotKey(int id)
{
    keys_.unregisterHotKey(id);
}

bool SystemHotKeyRegistrar::ProbeHotKey(unsigned modifiers, std::uint16_t virtualKey)
{
    return keys_.probeHotKey(modifiers, virtualKey);
}

bool SystemHotKeyRegistrar::IsSupported() const
{
    return keys_.isSupported();
}

void SystemHotKeyRegistrar::SetSuspended(bool suspended)
{
    keys_.setSuspended(suspended);
}

bool SilentRun()
{
    return g_silentRun.load();
}

void SetSilentRun(bool silent)
{
    g_silentRun.store(silent);
}

TSmartDetectTest& SmartDetectTest()
{
    static TSmartDetectTest state;
    return state;
}

static std::uint64_t systemSeed()
{
    std::random_device device;
    // Two 32-bit draws fill the 64-bit seed. The cast comes before the shift because shifting a
    // 32-bit value by 32 is undefined.
    return (std::uint64_t(device()) << 32) ^ device();
}

void SeedIdGenerator()
{
    SeedIdGenerator(systemSeed());
}

void SeedIdGenerator(std::uint64_t seed)
{
    IdGenerator& g = idGenerator();
    std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
    g.seeded = true;
}

unsigned RandomBelow(unsigned bound)
{
    // Without this, bound - 1 would wrap round to the largest unsigned value.
    if (bound == 0) return 0;
    IdGenerator& g = idGenerator();
    std::lock_guard lock(g.mutex);
    if (!g.seeded) {
        // Seeds the engine directly: SeedIdGenerator would lock the mutex already held here.
        g.engine.seed(systemSeed());
        g.seeded = true;
    }
    // The distribution includes both ends, so a bound of 6 gives 0 to 5.
    return std::uniform_int_distribution<unsigned>(0, bound - 1)(g.engine);
}

bool ExitWhenIdleRequested()
{
    return g_exitWhenIdle;
}

void SetExitWhenIdleRequested(bool requested)
{
    g_exitWhenIdle = requested;
}

bool AnyRunFailed()
{
    return g_runFailed;
}

void NoteRunFailed()
{
    g_runFailed = true;
}

std::string& LastSelectedFolder()
{
    static std::string folder;
    return folder;
}
