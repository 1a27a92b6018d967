/*
 * Puts entries into the run log's container and checks that type, time and text come back
 * unchanged, by index from the last to the first and by iteration. The texts come from a seeded
 * generator and often repeat the beginning of the one before, so an entry is checked beside
 * neighbours that resemble it. A second test checks that a log which was moved from or cleared
 * starts afresh, while the one moved to keeps its entries and takes more.
 */
#include "backup/runner/log/LogItems.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Texts as a run makes them: runs of lines sharing a folder, with odd ones
// between (empty, shorter, the same again, longer than a block).
std::vector<std::string> runLikeTexts(unsigned seed, std::size_t count)
{
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    std::string folder = "Skipping unchanged \"/home/u/a/";
    for (std::size_t i = 0; i < count; ++i) {
        // Every round adds exactly one text: 0 and 1 change the folder and go on to the push
        // below, 2 to 5 push their own and skip it, 6 to 11 use the folder as it is.
        switch (random() % 12) {
        case 0: folder += "sub" + std::to_string(random() % 100) + "/"; break;
        case 1: folder.resize(folder.size() / 2); break;
        case 2: texts.emplace_back(); continue;
        case 3: texts.push_back(texts.empty() ? "x" : texts.back()); continue;
        case 4: texts.push_back(texts.empty() ? "" : texts.back().substr(0, texts.back().size() / 3)); continue;
        case 5:
            texts.push_back(std::string(70'000 + random() % 1000, static_cast<char>('a' + random() % 26)));
            continue;
        }
        texts.push_back(folder + "f_" + std::to_string(random() % 100000) + ".dat\".");
    }
    return texts;
}

TEST(LogItems, GiveBackEveryEntryAsAdded)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<std::string> texts = runLikeTexts(seed, 1000);
        TLogItems items;
        // The type cycles from 0 to ltDiskSpan, and the times are whole numbers that a double
        // holds exactly, so they can be compared for equality.
        for (std::size_t i = 0; i < texts.size(); ++i)
            items.Add(static_cast<TLogType>(i % (ltDiskSpan + 1)), 45000.0 + static_cast<double>(i), texts[i]);
        ASSERT_EQ(items.size(), texts.size());

        // By index, in any order.
        for (std::size_t i = texts.size(); i-- > 0;) {
            const TLogItem item = items[i];
            ASSERT_EQ(item.Text, texts[i]) << i;
            EXPECT_EQ(item.LogType, static_cast<TLogType>(i % (ltDiskSpan + 1)));
            EXPECT_EQ(item.DateTime, 45000.0 + static_cast<double>(i));
        }
        // And walked through.
        std::size_t i = 0;
        for (const TLogItem& item : items) ASSERT_EQ(item.Text, texts[i++]) << i;
        EXPECT_EQ(i, texts.size());
    }
}

TEST(LogItems, MovedOrClearedTakesNewEntriesAsAnEmptyLog)
{
    TLogItems items;
    items.Add(ltSummary, 1, "first line");
    items.Add(ltSummary, 2, "first line, and more");
    TLogItems moved = std::move(items);
    items.Add(ltError, 3, "after the move");
    // This text begins like the entries that came over with the move, so it must be added after
    // them without disturbing them.
    moved.Add(ltWarning, 4, "first line again");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Text, "after the move");
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[1].Text, "first line, and more");
    EXPECT_EQ(moved[2].Text, "first line again");

    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.begin(), moved.end());
    moved.Add(ltSummary, 5, "alone");
    EXPECT_EQ(moved[0].Text, "alone");
}

}  // namespace
