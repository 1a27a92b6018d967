#pragma once

// A task's schedule items. So far this holds what the task's captions read
// of an item (whether it is on, its kind and its next run time); the item's
// settings, its registry form and the due test are added here with the
// schedule module, which also gives the next-run computation its body.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/DateTime.h"

class TTask;

enum TScheduleKind : std::uint8_t {
    skMinutelly,
    skHourly,
    skDaily,
    skWeekly,
    skMonthly,
    skAtSystemStartup,
    skAtProgramStartup,
    skAtSystemShutdown,
    skOnce,
};

// 9999-01-01 00:00: a next run time that never comes.
inline constexpr platform::TDateTime kScheduleNever = 2958101.0;

class TTaskScheduleItem {
public:
    virtual ~TTaskScheduleItem() = default;

    bool Enabled = true;
    TScheduleKind Kind = skHourly;

    // When the item next starts the task; kScheduleNever for none.
    virtual platform::TDateTime GetNextRunTime(const TTask& task) const = 0;
};

class TTaskScheduleList {
public:
    std::size_t Count() const { return items_.size(); }
    TTaskScheduleItem& operator[](std::size_t i) { return *items_[i]; }
    const TTaskScheduleItem& operator[](std::size_t i) const { return *items_[i]; }
    TTaskScheduleItem& Add(std::unique_ptr<TTaskScheduleItem> item) { return *items_.emplace_back(std::move(item)); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TTaskScheduleItem>> items_;
};
