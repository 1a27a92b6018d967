#pragma once

// The rules of the two hex editor controls without any window: lines and
// scrolling, selection and caret, hit test, keys, typing, undo and the copy
// text. The controls differ only in the data of HexEditorVariant. Offsets,
// sizes and the modification list are 64-bit.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recovery/engine/hexedit/MappedFile.h"

namespace recovery {

struct HexEditorVariant {
    int leftMargin = 3;
    int topMargin = 2;
    char32_t unprintable = U'.';
    int characterGap = 3;          // blanks before the character column
    bool blankAfterEighth = false;  // one more blank after a line's eighth byte (unit size 1)
    bool linesBelowMargin = false;  // visible lines count from the top margin down
    bool selectsMemory = true;      // a memory buffer takes a caret, a selection and typing

    static HexEditorVariant Editor();  // CHexEditorCtrl
    static HexEditorVariant Viewer();  // CHexEditorCtrl2
};

struct HexArea {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Measured() const { return right > left; }
};

// The viewer's column header and grid: x of the three vertical lines (0 for a
// hidden column), the horizontal line's end, and where the header texts go.
struct HexGrid {
    int offsetLine = 0, hexLine = 0, characterLine = 0;
    int headerLineY = 0;
    int offsetTextX = 0, hexTextX = 0, textY = 0;
};

inline constexpr const char* kHexHeaderText = "  0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F";

struct HexHit {
    std::uint64_t offset = 0;
    bool hexColumn = true;
};

enum class HexKey { PageUp, PageDown, Home, End, Left, Right, Up, Down, Delete, NextPane };

enum class TypeResult { Typed, Ignored, Beep };

struct HexCaret {
    int x = 0, y = 0;
};

// One painted line: texts and their places in character cells.
struct HexLineLayout {
    std::uint64_t offset = 0;
    std::string offsetText;  // with its two trailing blanks; empty when not shown
    struct Unit {
        int column = 0;  // character cells from the hex column's left, blank before it included
        std::string text;
        bool selected = false;
    };
    std::vector<Unit> units;
    struct Cell {
        char32_t character = U' ';
        bool selected = false;
    };
    std::vector<Cell> cells;
};

class CHexEditLogic {
public:
    struct Modification {
        std::uint64_t offset;
        std::uint8_t previous;
    };

    CHexEditLogic(CMappedFile& data, HexEditorVariant variant);

    const HexEditorVariant& Variant() const { return variant_; }
    CMappedFile& Data() { return data_; }

    // Called whenever the data changes: top 0, selection -1, list emptied.
    void Reset();
    // A caret, selection and typing are possible.
    bool HasData() const;
    bool ReadOnly() const { return readOnly_ || !data_.Writable(); }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool ReadOnlyFlag() const { return readOnly_; }
    int UnitSize() const { return unit_; }
    void SetUnitSize(int unit);
    char32_t Unprintable() const { return unprintable_; }
    void SetUnprintable(char32_t c) { unprintable_ = c; }
    void SetColumns(bool offsets, bool hex, bool characters);
    bool ShowOffsets() const { return showOffsets_; }
    bool ShowHex() const { return showHex_; }
    bool ShowCharacters() const { return showCharacters_; }
    void SetMargins(int left, int top);
    int LeftMargin() const { return variant_.leftMargin; }
    int TopMargin() const { return variant_.topMargin; }

    // Metrics and the client size, from the control.
    void SetMetrics(int characterWidth, int lineHeight);
    void SetClientHeight(int height);
    int CharacterWidth() const { return cw_; }
    int LineHeight() const { return lineHeight_; }
    int VisibleLines() const;

    // Scrolling in lines.
    std::uint64_t TopOffset() const { return top_; }
    std::uint64_t TopLine() const { return top_ / 16; }
    std::uint64_t ScrollMax() const;
    // Both clamp to 0..ScrollMax(); true when the top line changed.
    bool ScrollTo(std::uint64_t line);
    bool ScrollBy(std::int64_t lines);
    void EnsureVisible(std::uint64_t offset);

    // Selection: -1 before the first paint.
    bool SetSelection(std::int64_t start, std::int64_t end, bool keepScroll = false);
    std::int64_t SelectionStart() const { return start_; }
    std::int64_t SelectionEnd() const { return end_; }
    void GetSelection(std::int64_t& low, std::int64_t& high) const;
    bool HasSelection() const { return start_ != end_; }
    int Nibble() const { return nibble_; }
    bool HexActive() const { return hexActive_; }
    void SetHexActive(bool active) { hexActive_ = active; }
    void NextPane();

    // Layout of the columns from the metrics; MeasureAreas stores it as the
    // paint's measurement (hit test and caret use the last one).
    int OffsetDigits() const;
    int HexColumnCells() const;
    HexArea HexAreaLayout() const;
    HexArea CharacterAreaLayout() const;
    void MeasureAreas();
    HexGrid GridLayout() const;
    const HexArea& HexAreaMeasured() const { return hexArea_; }
    const HexArea& CharacterAreaMeasured() const { return charArea_; }
    int HexCellOf(int indexInLine) const;  // cells from the hex left to the unit of the byte

    // A line for painting; nothing when its bytes cannot be read (painted as "??").
    HexLineLayout LayoutLine(std::uint64_t offset, bool& readable);

    std::optional<HexCaret> Caret() const;
    std::optional<HexHit> HitTest(int x, int y) const;

    // Input. Key returns true when the key did something.
    bool Key(HexKey key, bool shift, bool ctrl);
    TypeResult Type(char32_t c);
    bool Undo();
    bool CanUndo() const { return !modifications_.empty(); }
    const std::vector<Modification>& Modifications() const { return modifications_; }

    // Mouse: a press at a hit; a move while captured (auto-scroll outside);
    // a double click.
    bool MouseDown(int x, int y);
    bool MouseDrag(int x, int y, int clientHeight);
    bool DoubleClick(int x, int y);

    // The copy text of [low, high) in the active column; nothing when a page
    // cannot be read.
    std::optional<std::string> CopyText(std::uint64_t low, std::uint64_t high);

private:
    TypeResult typeByte(std::uint8_t value, bool hexDigit);

    CMappedFile& data_;
    HexEditorVariant variant_;
    std::uint64_t top_ = 0;
    int cw_ = 8, lineHeight_ = 16, clientHeight_ = 0;
    bool showOffsets_ = true, showHex_ = true, showCharacters_ = true;
    char32_t unprintable_;
    int unit_ = 1;
    HexArea hexArea_, charArea_;
    std::int64_t start_ = -1, end_ = -1;
    int nibble_ = 0;
    bool hexActive_ = true;
    bool readOnly_ = false;
    std::vector<Modification> modifications_;
};

}  // namespace recovery
