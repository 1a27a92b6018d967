#pragma once

// A task path with its variables expanded, kept for the length of a run.
// The flag tells a path that expanded to an empty text from one that was
// never expanded, so neither is expanded twice. It is a cache of the task's
// settings, so the task's const getters may fill it.

#include <string>

struct TExpandedPath {
    mutable std::string Value;
    mutable bool Filled = false;

    void Set(std::string value) const
    {
        Value = std::move(value);
        Filled = true;
    }
    void Reset() const
    {
        Value.clear();
        Filled = false;
    }
};
