/*
 * Drives the hex editor's logic without a window, with cells of 8 by 16 pixels and ten visible
 * lines, and checks the selection, scroll position, layout and bytes that keys, typing and the
 * mouse leave behind. Small data is a buffer the tests can look into, where byte n starts as 0x30
 * + n, so expected digits are easy to work out. Larger data comes from a sparse source, which
 * allows offsets beyond 32 bits. The last test covers the plan for copying a selection and needs
 * no editor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "recovery/engine/hexedit/HexCopy.h"
#include "recovery/engine/hexedit/HexEditLogic.h"

namespace recovery {
namespace {

// 5,368,709,120 bytes, more than 2^32, so an offset cut to 32 bits somewhere gives a visibly wrong
// result.
constexpr std::uint64_t kFiveGiB = 5ull << 30;

// A large source of zeros that remembers what was written.
class LargeSource : public HexByteSource {
public:
    explicit LargeSource(std::uint64_t size) : size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool Writable() const override { return true; }
    Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) override
    {
        // Expects a position no greater than the size, as the unsigned difference would wrap
        // otherwise. A read across the end comes back short.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - position));
        for (std::size_t i = 0; i < n; ++i) {
            const auto it = written_.find(position + i);
            buffer[i] = it == written_.end() ? 0 : it->second;
        }
        return {n, 0};
    }
    bool WriteByte(std::uint64_t position, std::uint8_t value) override
    {
        written_[position] = value;
        return true;
    }

private:
    std::uint64_t size_;
    // Holds only the bytes that were written, so a source of 5 GiB takes next to no memory.
    std::map<std::uint64_t, std::uint8_t> written_;
};

struct Fixture {
    explicit Fixture(std::uint64_t size, HexEditorVariant variant = HexEditorVariant::Editor())
        : logic(file, variant)
    {
        // Only sizes up to 4096 fill the buffer; above that it stays empty, and a test cannot look
        // at the bytes through it.
        if (size <= 4096) {
            bytes.resize(static_cast<std::size_t>(size));
            std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x30});
            // The file works on this very buffer: typed bytes show up in it, and a test may change
            // it directly. Resizing it afterwards would leave the file with a stale address.
            file.SetMemory(bytes);
        } else {
            file.OpenSource(std::make_unique<LargeSource>(size));
        }
        logic.Reset();
        // The data is set before this, and the areas are measured last, because column places
        // follow from the cell width and the number of offset digits.
        logic.SetMetrics(8, 16);
        logic.SetClientHeight(160 + (variant.linesBelowMargin ? variant.topMargin : 0));  // ten lines
        logic.MeasureAreas();
    }
    std::vector<std::uint8_t> bytes;
    CMappedFile file;
    // Declared last, so it goes first: it is built on the file, which in turn uses the buffer.
    CHexEditLogic logic;
};

// The end is exclusive: 0 to 1 selects byte 0, while equal values are a caret on that byte. With
// shift the start stays and the end may reach the data size or lie before the start; without shift
// both stop at the last byte.
struct KeyCase {
    std::uint64_t size;
    std::int64_t start, end;
    HexKey key;
    bool shift, ctrl;
    std::int64_t wantStart, wantEnd;
};

TEST(HexEditLogic, KeysMoveTheSelectionAsTheTableSays)
{
    // A page is ten lines of 16 bytes, so PageDown from 0 gives 160, or 16 where the data has only
    // 17 bytes. Down does nothing if no line follows: with 15 bytes the caret stays at 7.
    const std::int64_t big = static_cast<std::int64_t>(kFiveGiB);
    const std::int64_t middle = big / 2;
    const KeyCase cases[] = {
        {1, 0, 0, HexKey::Right, false, false, 0, 0},
        {1, 0, 0, HexKey::Right, true, false, 0, 1},
        {1, 0, 0, HexKey::End, false, false, 0, 0},
        {1, 0, 0, HexKey::End, true, false, 0, 1},
        {1, 0, 0, HexKey::End, false, true, 0, 0},
        {1, 0, 0, HexKey::End, true, true, 0, 1},
        {1, 0, 0, HexKey::Left, false, false, 0, 0},
        {15, 7, 7, HexKey::Down, false, false, 7, 7},
        {15, 7, 7, HexKey::Home, false, false, 0, 0},
        {15, 7, 7, HexKey::End, false, false, 14, 14},
        {15, 7, 7, HexKey::End, true, false, 7, 15},
        {15, 7, 7, HexKey::Home, true, false, 7, 0},
        {16, 15, 15, HexKey::Right, false, false, 15, 15},
        {16, 15, 15, HexKey::Right, true, false, 15, 16},
        {16, 15, 15, HexKey::Down, false, false, 15, 15},
        {16, 15, 15, HexKey::Up, false, false, 15, 15},
        {16, 15, 15, HexKey::Left, false, false, 14, 14},
        {17, 0, 0, HexKey::Down, false, false, 16, 16},
        {17, 0, 0, HexKey::Down, true, false, 0, 16},
        {17, 16, 16, HexKey::Up, false, false, 0, 0},
        {17, 16, 16, HexKey::End, false, false, 16, 16},
        {17, 16, 16, HexKey::Home, false, true, 0, 0},
        {17, 0, 0, HexKey::PageDown, false, false, 16, 16},
        {17, 16, 16, HexKey::PageUp, false, false, 0, 0},
        {kFiveGiB, 0, 0, HexKey::End, false, true, big - 1, big - 1},
        {kFiveGiB, 0, 0, HexKey::End, true, true, 0, big},
        {kFiveGiB, 0, 0, HexKey::PageDown, false, false, 160, 160},
        {kFiveGiB, middle, middle, HexKey::PageUp, false, false, middle - 160, middle - 160},
        {kFiveGiB, middle, middle, HexKey::Down, true, false, middle, middle + 16},
        {kFiveGiB, big - 1, big - 1, HexKey::Right, false, false, big - 1, big - 1},
        {kFiveGiB, big - 1, big - 1, HexKey::Home, false, false, big - 16, big - 16},
        {kFiveGiB, big - 1, big - 1, HexKey::Home, false, true, 0, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " at " << c.start << " key "
                                        << static_cast<int>(c.key) << " shift " << c.shift << " ctrl " << c.ctrl);
        // A new editor for each case, so that no scroll position carries over from the one before.
        Fixture f(c.size);
        ASSERT_TRUE(f.logic.SetSelection(c.start, c.end));
        f.logic.Key(c.key, c.shift, c.ctrl);
        EXPECT_EQ(f.logic.SelectionStart(), c.wantStart);
        EXPECT_EQ(f.logic.SelectionEnd(), c.wantEnd);
        // The end is always scrolled into view.
        const auto end = static_cast<std::uint64_t>(c.wantEnd);
        EXPECT_LE(f.logic.TopOffset(), end);
        // Ten lines show 160 bytes, so the last visible one lies 9 * 16 + 15 = 159 after the top.
        EXPECT_LE(end - f.logic.TopOffset(), 9u * 16 + 15);
    }
}

// A caret normally stops at size - 1, which does not exist for a size of 0, so empty data needs a
// case of its own.
TEST(HexEditLogic, EmptyDataHasNoCaretAndKeysDoNothing)
{
    Fixture f(0);
    f.logic.SetSelection(0, 0);
    for (HexKey key : {HexKey::Right, HexKey::Down}) EXPECT_FALSE(f.logic.Key(key, false, false));
    EXPECT_FALSE(f.logic.Caret().has_value());
    bool readable = false;
    EXPECT_TRUE(f.logic.LayoutLine(0, readable).units.empty());
    EXPECT_EQ(f.logic.Type(U'A'), TypeResult::Ignored);
}

TEST(HexEditLogic, CtrlKeysScrollAndKeepTheSelection)
{
    Fixture f(kFiveGiB);
    f.logic.SetSelection(32, 32);
    // With ctrl, the page and arrow keys move the view alone: ten lines here, then one.
    EXPECT_TRUE(f.logic.Key(HexKey::PageDown, false, true));
    EXPECT_EQ(f.logic.TopLine(), 10u);
    EXPECT_TRUE(f.logic.Key(HexKey::Down, false, true));
    EXPECT_EQ(f.logic.TopLine(), 11u);
    EXPECT_TRUE(f.logic.Key(HexKey::Up, false, true));
    EXPECT_TRUE(f.logic.Key(HexKey::PageUp, false, true));
    EXPECT_EQ(f.logic.TopLine(), 0u);
    EXPECT_EQ(f.logic.SelectionStart(), 32);
    EXPECT_EQ(f.logic.SelectionEnd(), 32);
    // The last line can be scrolled to: its offset is beyond 4 GiB.
    EXPECT_EQ(f.logic.ScrollMax(), kFiveGiB / 16 + 1 - 10);
    f.logic.Key(HexKey::End, false, true);
    // Unlike the keys above, Ctrl+End moves the caret as well. The last line starts 16 bytes
    // before the end and is shown at the bottom, so the top is nine lines earlier.
    EXPECT_EQ(f.logic.TopOffset(), kFiveGiB - 16 - 9 * 16);
}

TEST(HexEditLogic, SetSelectionClampsToTheDataAndUnits)
{
    Fixture f(100);
    // A caret needs a byte to stand on and goes back to 99, while the end of a range may be 100,
    // just past the data.
    f.logic.SetSelection(100, 100);
    EXPECT_EQ(f.logic.SelectionStart(), 99);
    EXPECT_EQ(f.logic.SelectionEnd(), 99);
    f.logic.SetSelection(10, 100);
    EXPECT_EQ(f.logic.SelectionEnd(), 100);
    // An end of -1 means up to the end of the data.
    f.logic.SetSelection(10, -1);
    EXPECT_EQ(f.logic.SelectionEnd(), 100);
    f.logic.SetSelection(10, 500);
    EXPECT_EQ(f.logic.SelectionEnd(), 100);
    f.logic.SetUnitSize(4);
    // Both ends round down to a unit of four: 7 becomes 4 and 13 becomes 12.
    f.logic.SetSelection(7, 13);
    EXPECT_EQ(f.logic.SelectionStart(), 4);
    EXPECT_EQ(f.logic.SelectionEnd(), 12);
    f.logic.SetUnitSize(2);
    // Rounded down to 4 first, so Left goes one whole unit back, to 2.
    f.logic.SetSelection(5, 5);
    EXPECT_TRUE(f.logic.Key(HexKey::Left, false, false));
    EXPECT_EQ(f.logic.SelectionEnd(), 2);
    f.logic.SetUnitSize(4);
    f.logic.SetSelection(0, 0);
    f.logic.Key(HexKey::Right, false, false);
    EXPECT_EQ(f.logic.SelectionEnd(), 4);
}

TEST(HexEditLogic, HexDigitsFillTheHighByteOfAUnitFirst)
{
    struct Case {
        int unit;
        const char* typed;
        std::vector<std::uint8_t> want;  // the first bytes afterwards
        std::int64_t caret;
    };
    // A unit is stored low byte first but typed high digit first. In units of two, 12 therefore
    // lands in byte 1 and the caret waits; 34 then fills byte 0 and the caret moves to 2. A lone
    // digit sets the high half of its byte and clears the low one, so 0x30 becomes 0xA0.
    const Case cases[] = {
        {1, "AB", {0xAB, 0x31}, 1},
        {1, "a", {0xA0, 0x31}, 0},
        {2, "12", {0x30, 0x12, 0x32}, 0},
        {2, "1234", {0x34, 0x12, 0x32}, 2},
        {4, "DEADBEEF", {0xEF, 0xBE, 0xAD, 0xDE, 0x34}, 4},
        {1, "xZ!", {0x30, 0x31}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f(32);
        f.logic.SetUnitSize(c.unit);
        f.logic.SetSelection(0, 0);
        for (const char* p = c.typed; *p; ++p) f.logic.Type(static_cast<char32_t>(*p));
        EXPECT_EQ(std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.begin() + static_cast<long>(c.want.size())),
                  c.want);
        EXPECT_EQ(f.logic.SelectionStart(), c.caret);
    }
}

TEST(HexEditLogic, CharacterColumnTypesBytesAndUndoRevertsOneUnitAtATime)
{
    Fixture f(32);
    // Moves from the hex column to the character column, where one key fills a byte and the caret
    // goes on at once.
    f.logic.NextPane();
    f.logic.SetSelection(0, 0);
    f.logic.Type(U'A');
    f.logic.Type(U'B');
    EXPECT_EQ(f.bytes[0], 'A');
    EXPECT_EQ(f.bytes[1], 'B');
    EXPECT_TRUE(f.logic.Undo());
    EXPECT_EQ(f.bytes[1], 0x31);
    EXPECT_EQ(f.bytes[0], 'A');
    // Undo also puts the caret back on the unit it restored, so typing goes on from there.
    EXPECT_EQ(f.logic.SelectionStart(), 1);
    EXPECT_TRUE(f.logic.Undo());
    EXPECT_EQ(f.bytes[0], 0x30);
    EXPECT_FALSE(f.logic.Undo());

    // A character beyond Latin-1 writes its high byte next.
    f.logic.SetSelection(4, 4);
    // The code 0x0141 is written low byte first: 0x41 at offset 4 and 0x01 at offset 5.
    f.logic.Type(U'\u0141');
    EXPECT_EQ(f.bytes[4], 0x41);
    EXPECT_EQ(f.bytes[5], 0x01);
    EXPECT_EQ(f.logic.Type(U'\t'), TypeResult::Ignored);
}

TEST(HexEditLogic, UndoAcrossUnitsOfTwoBytes)
{
    Fixture f(32);
    f.logic.SetUnitSize(2);
    f.logic.SetSelection(0, 0);
    // ABCD fills unit 0 as CD AB. The last two digits fill only the high byte of unit 1, so the
    // first undo has a half-typed unit to take back.
    for (char c : std::string("ABCD12")) f.logic.Type(static_cast<char32_t>(c));
    EXPECT_EQ(f.bytes[0], 0xCD);
    EXPECT_EQ(f.bytes[1], 0xAB);
    EXPECT_EQ(f.bytes[3], 0x12);
    EXPECT_TRUE(f.logic.Undo());  // unit 1 only
    EXPECT_EQ(f.bytes[3], 0x33);
    EXPECT_EQ(f.bytes[0], 0xCD);
    EXPECT_EQ(f.logic.SelectionStart(), 2);
    EXPECT_TRUE(f.logic.Undo());  // both bytes of unit 0
    EXPECT_EQ(f.bytes[0], 0x30);
    EXPECT_EQ(f.bytes[1], 0x31);
    EXPECT_FALSE(f.logic.CanUndo());
}

TEST(HexEditLogic, ReadOnlyTypingBeepsAndDeleteZeroesAUnit)
{
    Fixture f(32);
    f.logic.SetSelection(2, 2);
    f.logic.SetReadOnly(true);
    // Typing answers with a beep, so the user hears why nothing happens; Delete just reports that
    // it did nothing.
    EXPECT_EQ(f.logic.Type(U'1'), TypeResult::Beep);
    EXPECT_FALSE(f.logic.Key(HexKey::Delete, false, false));
    EXPECT_EQ(f.bytes[2], 0x32);
    f.logic.SetReadOnly(false);
    f.logic.SetUnitSize(2);
    f.logic.SetSelection(2, 2);
    // Clears both bytes of the unit, 2 and 3, and moves on to the next unit at 4.
    EXPECT_TRUE(f.logic.Key(HexKey::Delete, false, false));
    EXPECT_EQ(f.bytes[2], 0);
    EXPECT_EQ(f.bytes[3], 0);
    EXPECT_EQ(f.logic.SelectionStart(), 4);
}

TEST(HexEditLogic, TypingIntoASelectionStartsAtItsStart)
{
    Fixture f(32);
    // A selection made backwards: the start is where it began, not the lower offset, so typing
    // goes to 6 and not to 3.
    f.logic.SetSelection(6, 3);
    f.logic.Type(U'F');
    f.logic.Type(U'F');
    EXPECT_EQ(f.bytes[6], 0xFF);
    EXPECT_EQ(f.logic.SelectionStart(), 7);
    EXPECT_FALSE(f.logic.HasSelection());
}

TEST(HexEditLogic, HitTestFindsTheUnitTheCaretIsDrawnAt)
{
    for (const HexEditorVariant variant : {HexEditorVariant::Editor(), HexEditorVariant::Viewer()}) {
        for (int unit : {1, 2, 4}) {
            for (bool hex : {true, false}) {
                // The viewer places no caret in memory: give it a source of its own.
                Fixture f(variant.selectsMemory ? 256 : 8192, variant);
                f.logic.SetUnitSize(unit);
                if (!hex) f.logic.NextPane();
                // Hex cells are tried unit by unit, characters byte by byte, because each byte has
                // a character cell of its own even in wide units.
                for (int index = 0; index < 16; index += hex ? unit : 1) {
                    const std::int64_t offset = 32 + index;
                    f.logic.SetSelection(offset, offset);
                    const auto caret = f.logic.Caret();
                    ASSERT_TRUE(caret);
                    // One pixel inside the cell, as a point on its very edge could count for the
                    // neighbour.
                    const auto hit = f.logic.HitTest(caret->x + 1, caret->y + 1);
                    ASSERT_TRUE(hit) << unit << " " << hex << " " << index;
                    // A hit gives the start of its unit: with units of four, offset 35 comes back
                    // as 32.
                    EXPECT_EQ(hit->offset, static_cast<std::uint64_t>(offset - offset % unit))
                        << unit << " " << hex << " " << index;
                    EXPECT_EQ(hit->hexColumn, hex);
                }
            }
        }
    }
}

TEST(HexEditLogic, ColumnsAndCaretPlacesForBothVariants)
{
    Fixture editor(100);
    // Offsets "%08X  " from the margin of 3, then 47 hex cells and three blanks.
    EXPECT_EQ(editor.logic.HexAreaMeasured().left, 3 + 10 * 8);
    // The 47 cells are 16 bytes of three cells less the last blank, which puts the characters at
    // 83 + 376 + 24 = 483.
    EXPECT_EQ(editor.logic.CharacterAreaMeasured().left, 83 + 47 * 8 + 3 * 8);
    editor.logic.SetSelection(21, 21);
    // Offset 21 is byte 5 of the second line. Each byte takes three cells, so it lies 5 * 24
    // pixels into the hex area.
    EXPECT_EQ(editor.logic.Caret()->x, 83 + 5 * 3 * 8);
    EXPECT_EQ(editor.logic.Caret()->y, 2 + 16);
    editor.logic.Type(U'7');
    // After the first digit the caret stands on the second digit of the same byte, one cell
    // further on.
    EXPECT_EQ(editor.logic.Caret()->x, 83 + 5 * 3 * 8 + 8);
    editor.logic.NextPane();
    EXPECT_EQ(editor.logic.Caret()->x, 483 + 5 * 8);
    EXPECT_FALSE(editor.logic.HitTest(0, 0).has_value());

    Fixture viewer(100, HexEditorVariant::Viewer());
    // One more blank after the eighth byte; two blanks before the characters.
    EXPECT_EQ(viewer.logic.HexAreaMeasured().left, 2 + 10 * 8);
    EXPECT_EQ(viewer.logic.CharacterAreaMeasured().left, 82 + 48 * 8 + 2 * 8);
    EXPECT_FALSE(viewer.logic.SetSelection(1, 1));  // memory is shown only
    EXPECT_EQ(viewer.logic.VisibleLines(), 10);

    // Offsets widen to the digits of the last offset.
    Fixture large(kFiveGiB);
    // The last offset is 0x13FFFFFFF, which needs nine digits instead of the usual eight.
    EXPECT_EQ(large.logic.OffsetDigits(), 9);
    bool readable = false;
    EXPECT_EQ(large.logic.LayoutLine(kFiveGiB - 16, readable).offsetText, "13FFFFFF0  ");
}

TEST(HexEditLogic, LinesFormatUnitsLittleEndianAndMarkTheSelection)
{
    Fixture f(20);
    f.logic.SetSelection(2, 4);
    bool readable = false;
    HexLineLayout line = f.logic.LayoutLine(0, readable);
    ASSERT_TRUE(readable);
    ASSERT_EQ(line.units.size(), 16u);
    EXPECT_EQ(line.offsetText, "00000000  ");
    EXPECT_EQ(line.units[0].text, "30");
    // From the second unit on, the blank between units belongs to the text of the unit after it.
    EXPECT_EQ(line.units[1].text, " 31");
    EXPECT_TRUE(line.units[2].selected);
    EXPECT_TRUE(line.units[3].selected);
    EXPECT_FALSE(line.units[4].selected);
    EXPECT_EQ(line.cells[0].character, U'0');
    line = f.logic.LayoutLine(16, readable);
    EXPECT_EQ(line.units.size(), 4u);
    f.logic.SetUnitSize(2);
    line = f.logic.LayoutLine(0, readable);
    ASSERT_EQ(line.units.size(), 8u);
    EXPECT_EQ(line.units[0].text, "3130");
    f.logic.SetUnitSize(4);
    line = f.logic.LayoutLine(16, readable);
    // Bytes 16 to 19 hold 40 41 42 43 and are shown as one number, with the last byte first.
    EXPECT_EQ(line.units[0].text, "43424140");

    Fixture viewer(20, HexEditorVariant::Viewer());
    line = viewer.logic.LayoutLine(0, readable);
    EXPECT_EQ(line.units[8].text, "  38");
    // The digits stand at cell 25, after eight bytes of three cells and the extra blank; the text
    // begins two blanks earlier, at 23.
    EXPECT_EQ(line.units[8].column, 8 * 3 + 1 - 2);
    // Changed behind the editor's back, yet the next layout shows it, because a line reads its
    // bytes afresh. A control code is drawn as a dot.
    f.bytes[17] = 0x07;
    f.logic.SetUnitSize(1);
    EXPECT_EQ(f.logic.LayoutLine(16, readable).cells[1].character, U'.');
}

TEST(HexEditLogic, CopyTextOfEachColumn)
{
    Fixture f(40);
    f.bytes[1] = 0x0A;
    auto text = f.logic.CopyText(0, 18);
    ASSERT_TRUE(text);
    // A blank follows each byte, even the last of a line. The line break stands between lines
    // only, so the text does not end with one.
    EXPECT_EQ(*text, "30 0A 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F \n40 41 ");
    f.logic.NextPane();
    // Stands in the copied text for bytes without a printable character; the 0x0A at offset 1
    // would otherwise break the line.
    f.logic.SetUnprintable(U'\u00B7');
    EXPECT_EQ(*f.logic.CopyText(0, 4), "0\u00B723");
}

TEST(HexEditLogic, DragSelectsFromThePressAndScrollsAtTheEdges)
{
    Fixture f(4096);
    // Below the top margin of 2 and two lines of 16, so the press falls on the third line, which
    // starts at offset 32.
    const int y = 2 + 16 * 2 + 4;
    const int x0 = f.logic.HexAreaMeasured().left + 1;
    ASSERT_TRUE(f.logic.MouseDown(x0, y));
    EXPECT_EQ(f.logic.SelectionStart(), 32);
    f.logic.MouseDrag(x0 + 3 * 8 * 4, y, 160);
    // Four bytes of three cells to the right lies offset 36, and the byte under the mouse is
    // included, so the end is 37.
    EXPECT_EQ(f.logic.SelectionEnd(), 37);
    // Below the window: one line down per move.
    f.logic.MouseDrag(x0, 200, 160);
    EXPECT_EQ(f.logic.TopLine(), 1u);
    f.logic.MouseDrag(x0, -5, 160);
    EXPECT_EQ(f.logic.TopLine(), 0u);
    EXPECT_EQ(f.logic.SelectionStart(), 32);
    // A drag into the other column does not move the end.
    const std::int64_t end = f.logic.SelectionEnd();
    // The column of the press rules the whole drag; the characters are laid out differently, so a
    // place there has no meaning for a hex selection.
    f.logic.MouseDrag(f.logic.CharacterAreaMeasured().left + 1, y, 160);
    EXPECT_EQ(f.logic.SelectionEnd(), end);
    // Three cells into the characters is offset 35. The double click selects that one unit and
    // makes the column it hit the active one.
    ASSERT_TRUE(f.logic.DoubleClick(f.logic.CharacterAreaMeasured().left + 8 * 3 + 1, y));
    EXPECT_FALSE(f.logic.HexActive());
    EXPECT_EQ(f.logic.SelectionStart(), 35);
    EXPECT_EQ(f.logic.SelectionEnd(), 36);
}

TEST(HexCopy, AskedAboveSixtyFourKiBAndRefusedAboveSixtyFourMiB)
{
    struct Case {
        std::int64_t low, high;
        bool nothing, askFirst, refused;
    };
    constexpr auto kAsk = static_cast<std::int64_t>(kHexCopyQuestionBytes);
    constexpr auto kLimit = static_cast<std::int64_t>(kHexCopyLimit);
    // Both limits still belong to the milder answer: exactly kAsk bytes are copied without a
    // question, and exactly kLimit bytes are asked about but not refused.
    const Case cases[] = {
        {5, 5, true, false, false},
        {9, 5, true, false, false},  // a selection made backwards is empty
        {0, 1, false, false, false},
        {100, 100 + kAsk, false, false, false},
        {100, 101 + kAsk, false, true, false},
        {0, kLimit, false, true, false},
        {0, kLimit + 1, false, true, true},
        // Far into a large disk only the length counts.
        {static_cast<std::int64_t>(kFiveGiB), static_cast<std::int64_t>(kFiveGiB) + 16, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        const HexCopyPlan plan = PlanHexCopy(c.low, c.high);
        EXPECT_EQ(plan.nothing, c.nothing);
        EXPECT_EQ(plan.askFirst, c.askFirst);
        // A refused plan has askFirst set too, so a caller has to look at this flag before it asks
        // the user.
        EXPECT_EQ(plan.refused, c.refused);
    }
}

}  // namespace
}  // namespace recovery
