#pragma once

// The computer model behind the entry: the engine's model of the machine,
// whose file-type database the entry loads and imports into.

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/app/ProgramEntry.h"

namespace recovery::ui {

class LocalComputerModel final : public ComputerModel {
public:
    explicit LocalComputerModel(CApp& app) : computer_(app) {}

    bool LoadFileTypes() override { return computer_.FileTypes().LoadFileTypes(); }
    // Tells the user through the application's prompt.
    void AddSignatureFile(std::string_view path) override { computer_.FileTypes().AddSignatureFile(path); }
    void OnDeviceChange(std::uint32_t event, const std::string& deviceName) override
    {
        computer_.Volumes().OnDeviceChange(event, deviceName);
    }
    void StopWork() override
    {
        computer_.Recovery().Stop();
        computer_.TryOpenRecovery().Stop();
    }
    bool WorkRunning() override
    {
        return computer_.Recovery().Running() || computer_.TryOpenRecovery().Running() ||
               computer_.ImageBeingWritten();
    }
    void DropTemporaryFiles() override { computer_.TryOpenRecovery().RemoveTempFiles(); }
    CLocalComputer& Computer() { return computer_; }

private:
    CLocalComputer computer_;
};

}  // namespace recovery::ui
