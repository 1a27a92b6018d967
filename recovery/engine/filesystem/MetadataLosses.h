#pragma once

// What a file-system reader could not read of its own records: each folder,
// file or run of records whose metadata is lost, named with why. A volume
// keeps one for its present analysis; anything in it means files may be
// missing from the listing, so a run over it ends with a failing status.

#include <mutex>
#include <string>
#include <vector>

namespace recovery {

class MetadataLosses {
public:
    struct Loss {
        std::string what;    // "/Docs/", "/report.txt", "$MFT records 16-19"
        std::string reason;  // "its folder cluster 9 could not be read"
        bool operator==(const Loss&) const = default;
    };

    // Keeps the loss and logs it as an error.
    void Add(std::string what, std::string reason);
    std::vector<Loss> List() const;
    bool Empty() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Loss> losses_;
};

}  // namespace recovery
