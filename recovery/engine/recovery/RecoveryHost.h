#pragma once

// What a recovery run takes from the computer it works for: the
// application, the log, the file types, the volume being recovered from,
// and whether a destination would write onto that volume's storage.

#include <filesystem>
#include <memory>
#include <vector>

namespace recovery {

class CApp;
class CFileTypeDB;
class CVolume;
class ProgramLog;

class RecoveryHost {
public:
    virtual ~RecoveryHost() = default;

    virtual CApp& App() = 0;
    virtual ProgramLog& Log() = 0;
    virtual CFileTypeDB& FileTypes() = 0;
    virtual std::shared_ptr<CVolume> CurrentVolume() const = 0;
    // Storage that cannot be traced may be anywhere and counts as the volume's.
    virtual bool WritesOntoVolume(const CVolume& volume, const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& files = {}) const = 0;
};

}  // namespace recovery
