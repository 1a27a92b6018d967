#pragma once

// Log lines a run hands to the main thread together: the texts lie end to
// end in one buffer. Cleared, a batch keeps its memory, so a run that
// passes batches back and forth writes its lines into memory it touched
// before instead of a fresh string per line.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/TaskRunnerLinks.h"

class TLogBatch {
    struct Entry {
        TLogType type;
        std::size_t offset;
        std::size_t length;
    };

public:
    using Line = std::pair<TLogType, std::string_view>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Line;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Line;

        const_iterator() = default;
        Line operator*() const { return {entry_->type, std::string_view(text_ + entry_->offset, entry_->length)}; }
        const_iterator& operator++()
        {
            ++entry_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++entry_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return entry_ == other.entry_; }

    private:
        friend class TLogBatch;
        const_iterator(const Entry* entry, const char* text) : entry_(entry), text_(text) {}
        const Entry* entry_ = nullptr;
        const char* text_ = nullptr;
    };

    void Add(TLogType type, std::string_view text)
    {
        entries_.push_back({type, text_.size(), text.size()});
        text_.append(text);
    }
    void Clear()
    {
        entries_.clear();
        text_.clear();
    }
    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    const_iterator begin() const { return {entries_.data(), text_.data()}; }
    const_iterator end() const { return {entries_.data() + entries_.size(), text_.data()}; }

private:
    std::vector<Entry> entries_;
    std::string text_;
};
