#pragma once

#include <string>
#include <utility>

// What a save could not write; empty when everything was written.
struct SaveResult {
    std::string failure;

    bool ok() const { return failure.empty(); }
    static SaveResult failed(std::string what) { return SaveResult{std::move(what)}; }
    // Keeps the first failure of several steps.
    void add(SaveResult other)
    {
        if (ok()) failure = std::move(other.failure);
    }
};
