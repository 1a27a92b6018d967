#pragma once

// A task's log kept in memory for the log view: its entries in the order
// they came. A long run adds an entry per file, and one line after another
// shares most of its text (the folder's path), so a text is kept as the
// length it shares with the text before it and the rest, the rests end to
// end in blocks that never move. Every kWholeEvery-th text is kept whole:
// reading one entry puts together a few texts at most, and a walk through
// the entries builds each text once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/TaskRunnerLinks.h"
#include "platform/core/DateTime.h"

struct TLogItem {
    TLogType LogType = ltSummary;
    platform::TDateTime DateTime = 0;  // local time the entry was made
    std::string Text;                  // with its prefix, without task name or time
};

class TLogItems {
    struct Entry {
        platform::TDateTime when;
        const char* rest;
        std::uint32_t restLength;
        std::uint32_t shared;  // with the text of the entry before
        TLogType type;
    };

public:
    static constexpr std::size_t kWholeEvery = 16;

    // Yields the entries by value, each text built from the one before.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TLogItem;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TLogItem;

        const_iterator() = default;
        TLogItem operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        friend class TLogItems;
        const_iterator(const TLogItems* items, std::size_t at);
        const TLogItems* items_ = nullptr;
        std::size_t at_ = 0;
        std::string text_;  // of the entry at at_
    };

    TLogItems() = default;
    TLogItems(TLogItems&& other) noexcept { *this = std::move(other); }
    TLogItems& operator=(TLogItems&& other) noexcept;
    TLogItems(const TLogItems&) = delete;
    TLogItems& operator=(const TLogItems&) = delete;

    void Add(TLogType type, platform::TDateTime when, std::string_view text);
    TLogItem operator[](std::size_t index) const;
    TLogItem back() const { return (*this)[entries_.size() - 1]; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;

    // Sets `text` (the text of entry index - 1, or anything at a whole one)
    // to the text of entry `index`.
    void Follow(std::size_t index, std::string& text) const;
    const char* Keep(std::string_view rest);

    std::deque<Entry> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;  // the free end of the last block
    std::size_t room_ = 0;  // and its size
    std::string last_;      // the text of the last entry
};
