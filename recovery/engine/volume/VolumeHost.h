#pragma once

// What a volume takes from the computer it belongs to: the application,
// and where the volumes its partition walk finds go.

#include <memory>
#include <optional>

namespace recovery {

class CApp;
class CVolume;
struct FoundObject;
struct PartitionInformation;

class VolumeHost {
public:
    virtual ~VolumeHost() = default;

    virtual CApp& App() = 0;
    virtual std::shared_ptr<CVolume> AddFoundVolume(const FoundObject& find,
                                                    const std::optional<PartitionInformation>& entry) = 0;

    // The newest host that made itself known and has not left, for a
    // volume not given one.
    static VolumeHost* Current();

protected:
    void Enrol();
    void Withdraw();
};

}  // namespace recovery
