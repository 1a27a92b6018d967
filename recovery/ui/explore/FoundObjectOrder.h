#pragma once

// The orders of the files lists: folders before files in both directions,
// then by name (after Unicode case folding), size or modification time.
// Sorting builds one key per row from the first bytes of the folded name or
// the number, so the full comparison runs only on ties. The caller holds the
// objects' store lock, shared.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/common/FoundObject.h"

namespace recovery::ui {

// Column identifiers of the files lists.
enum ListColumn : int { kColumnName = 0, kColumnSize = 1, kColumnType = 2, kColumnDate = 3, kColumnFolder = 4 };

struct ListOrder {
    int column = kColumnName;  // kColumnName, kColumnSize or kColumnDate
    int direction = 0;         // 0: A to Z, largest first, newest first; 1: the reverse
    bool operator==(const ListOrder&) const = default;
};

// The column a header click sorts by: Type and In Folder sort by name.
int SortColumnOf(int clickedColumn);

// The name after Unicode (simple) case folding, as UTF-8.
std::string FoldName(std::string_view name);
// The code point of UTF-8 text at `at`, which moves past it; a byte that
// starts no valid sequence stands for itself.
char32_t NextCodePoint(std::string_view text, std::size_t& at);
// A code point after simple case folding.
char32_t FoldCodePoint(char32_t c);
// The first character of UTF-8 text (0 when empty).
char32_t FirstCodePoint(std::string_view text);

// -1, 0 or 1: names compared after case folding.
int CompareFoldedNames(std::string_view a, std::string_view b);

// -1, 0 or 1 as `a` stands before, with or after `b`.
int CompareObjects(const FoundObject& a, const FoundObject& b, ListOrder order);

// Sorts the rows; newRowOfOld (when given) receives the new row of every old one.
void SortObjects(std::vector<FoundObject*>& rows, ListOrder order, std::vector<int>* newRowOfOld = nullptr);

// Rows already sorted in `order` take `added` in: the added rows are sorted
// and merged in, each after the rows it ties with. newRowOf (when given)
// receives the new row of every row there was, then of every added one.
void MergeObjects(std::vector<FoundObject*>& rows, std::vector<FoundObject*> added, ListOrder order,
                  std::vector<int>* newRowOf = nullptr);
// The same, leaving `rows` as they are: the merged rows are returned.
std::vector<FoundObject*> MergedObjects(const std::vector<FoundObject*>& rows, std::vector<FoundObject*> added,
                                        ListOrder order, std::vector<int>* newRowOf = nullptr);

}  // namespace recovery::ui
