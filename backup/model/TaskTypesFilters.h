#pragma once

// A task's file filters. The task only owns the list; the filter items with
// their matching rules and registry form come with the filter module.

#include <cstddef>
#include <memory>
#include <vector>

class TTaskFilterItem {
public:
    virtual ~TTaskFilterItem() = default;
};

class TTaskFiltersList {
public:
    std::size_t Count() const { return items_.size(); }
    TTaskFilterItem& operator[](std::size_t i) { return *items_[i]; }
    const TTaskFilterItem& operator[](std::size_t i) const { return *items_[i]; }
    TTaskFilterItem& Add(std::unique_ptr<TTaskFilterItem> item) { return *items_.emplace_back(std::move(item)); }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TTaskFilterItem>> items_;
};
