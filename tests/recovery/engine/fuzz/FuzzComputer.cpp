/*
 * Keeps one app and one computer alive across fuzz inputs, replacing the computer once its log or
 * volume list grows too large.
 */
#include "tests/recovery/engine/fuzz/FuzzComputer.h"

#include <memory>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"

namespace {

constexpr std::size_t kMaxLogLines = 20000;
constexpr std::size_t kMaxVolumes = 256;

std::unique_ptr<recovery::CLocalComputer>& held()
{
    static std::unique_ptr<recovery::CLocalComputer> computer;
    return computer;
}

}  // namespace

recovery::CApp& FuzzApp()
{
    static recovery::CApp app;
    return app;
}

// The returned reference lasts until a later call replaces the computer or DropFuzzComputer runs.
// The running flag is set again on every call.
recovery::CLocalComputer& FuzzComputer()
{
    auto& computer = held();
    if (computer && (computer->Log().LineCount() > kMaxLogLines || computer->Volumes().GetCount() > kMaxVolumes))
        computer.reset();
    if (!computer) computer = std::make_unique<recovery::CLocalComputer>(FuzzApp());
    FuzzApp().Analysis().running = 1;
    return *computer;
}

// Destroys the computer while the app it was built on still exists, instead of leaving the order
// to static destruction.
void DropFuzzComputer()
{
    held().reset();
}
