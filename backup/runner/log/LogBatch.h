#pragma once

// Log lines a run hands to the main thread together: the texts lie end to
// end in blocks that never move. Cleared, a batch keeps its blocks, so a run
// that passes batches back and forth writes its lines into memory it
// touched before instead of a fresh string per line (or a buffer copied
// into a bigger one as the batch grows).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/model/TaskRunnerLinks.h"

class TLogBatch {
    struct Entry {
        TLogType type;
        const char* text;
        std::size_t length;
    };
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    static constexpr std::size_t kBlockSize = 16 * 1024;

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
        Line operator*() const { return {entry_->type, std::string_view(entry_->text, entry_->length)}; }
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
        explicit const_iterator(const Entry* entry) : entry_(entry) {}
        const Entry* entry_ = nullptr;
    };

    void Add(TLogType type, std::string_view text)
    {
        if (blocks_.empty() || blocks_[current_].size - used_ < text.size()) NextBlock(text.size());
        char* at = blocks_[current_].bytes.get() + used_;
        std::copy(text.begin(), text.end(), at);
        used_ += text.size();
        entries_.push_back({type, at, text.size()});
    }
    void Clear()
    {
        entries_.clear();
        current_ = 0;
        used_ = 0;
    }
    std::size_t Size() const { return entries_.size(); }
    bool Empty() const { return entries_.empty(); }

    const_iterator begin() const { return const_iterator(entries_.data()); }
    const_iterator end() const { return const_iterator(entries_.data() + entries_.size()); }

private:
    // The next kept block when the text fits in it, else a new one there.
    void NextBlock(std::size_t size)
    {
        if (!blocks_.empty()) ++current_;
        used_ = 0;
        if (current_ < blocks_.size() && blocks_[current_].size >= size) return;
        const std::size_t blockSize = std::max(size, kBlockSize);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(current_),
                       Block{std::make_unique_for_overwrite<char[]>(blockSize), blockSize});
    }

    std::vector<Entry> entries_;
    std::vector<Block> blocks_;
    std::size_t current_ = 0;  // the block being filled
    std::size_t used_ = 0;     // of it
};
