/*
 * Keeps the scroll position, selection, caret and typed digits of a hex view, and turns clicks,
 * keys and characters into new positions or single-byte writes. The control supplies the metrics
 * and the height; MeasureAreas then stores the column rectangles that HitTest and Caret read.
 * Keys, mouse, typing and Undo move the caret through SetSelection, which clamps, aligns to the
 * unit and clears nibble_. start_ is the anchor and end_ the moving end, so start_ may be the
 * greater; equal values mean a caret.
 */
#include "recovery/engine/hexedit/HexEditLogic.h"

#include "platform/core/TextEncoding.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace recovery {
namespace {

// ASCII alone, so CopyText can append a printable byte as valid one-byte UTF-8.
bool printable(std::uint8_t byte)
{
    return byte >= 0x20 && byte <= 0x7E;
}

int hexValue(char32_t c)
{
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

HexEditorVariant HexEditorVariant::Editor()
{
    return {};
}

HexEditorVariant HexEditorVariant::Viewer()
{
    HexEditorVariant v;
    v.leftMargin = 2;
    v.topMargin = 22;
    v.unprintable = U' ';
    v.characterGap = 2;
    v.blankAfterEighth = true;
    v.linesBelowMargin = true;
    v.selectsMemory = false;
    return v;
}

CHexEditLogic::CHexEditLogic(CMappedFile& data, HexEditorVariant variant)
    : data_(data), variant_(variant), unprintable_(variant.unprintable)
{
}

// The undo list holds offsets into the old data; kept, it would let Undo write old bytes into the
// new. Unit size and columns stay.
void CHexEditLogic::Reset()
{
    modifications_.clear();
    top_ = 0;
    start_ = end_ = -1;
    nibble_ = 0;
}

bool CHexEditLogic::HasData() const
{
    if (!data_.IsOpen()) return false;
    return variant_.selectsMemory || !data_.IsMemory();
}

void CHexEditLogic::SetUnitSize(int unit)
{
    if (unit == 1 || unit == 2 || unit == 4) unit_ = unit;
    // nibble_ counts digits within a unit of the old size and could exceed the new one.
    nibble_ = 0;
}

void CHexEditLogic::SetColumns(bool offsets, bool hex, bool characters)
{
    showOffsets_ = offsets;
    showHex_ = hex;
    showCharacters_ = characters;
}

void CHexEditLogic::SetMargins(int left, int top)
{
    variant_.leftMargin = left;
    variant_.topMargin = top;
}

void CHexEditLogic::SetMetrics(int characterWidth, int lineHeight)
{
    cw_ = std::max(1, characterWidth);
    lineHeight_ = std::max(1, lineHeight);
}

void CHexEditLogic::SetClientHeight(int height)
{
    clientHeight_ = std::max(0, height);
}

// Counts whole lines: with height 200 and lines of 16 the editor gets 12, the viewer (200 - 22) /
// 16 = 11. The area layouts add one for a partly shown line.
int CHexEditLogic::VisibleLines() const
{
    const int height = variant_.linesBelowMargin ? clientHeight_ - variant_.topMargin : clientHeight_;
    return std::max(0, height) / lineHeight_;
}

std::uint64_t CHexEditLogic::ScrollMax() const
{
    // A size that is a multiple of 16 gets one empty line at the end: 1600 bytes make 101 lines,
    // so with 20 visible the greatest top line is 81.
    const std::uint64_t lines = data_.Size() / 16 + 1;
    const auto visible = static_cast<std::uint64_t>(VisibleLines());
    return lines > visible ? lines - visible : 0;
}

bool CHexEditLogic::ScrollTo(std::uint64_t line)
{
    line = std::min(line, ScrollMax());
    if (line == top_ / 16) return false;
    top_ = line * 16;
    return true;
}

bool CHexEditLogic::ScrollBy(std::int64_t lines)
{
    const std::uint64_t current = top_ / 16;
    if (lines < 0) {
        const auto up = static_cast<std::uint64_t>(-lines);
        return ScrollTo(up >= current ? 0 : current - up);
    }
    return ScrollTo(current + static_cast<std::uint64_t>(lines));
}

void CHexEditLogic::EnsureVisible(std::uint64_t offset)
{
    // Distance from the top line to the last whole line; with no whole line visible it is 0.
    const std::uint64_t span = static_cast<std::uint64_t>(std::max(1, VisibleLines()) - 1) * 16;
    if (offset >= top_ && offset <= top_ + span) return;
    const std::uint64_t lineStart = offset - offset % 16;
    // Scrolls no further than needed and keeps top_ a multiple of 16. With 10 lines span is 144,
    // so offset 330, whose line starts at 320, gives top 176.
    if (offset < top_) top_ = lineStart;
    else top_ = lineStart > span ? lineStart - span : 0;
}

bool CHexEditLogic::SetSelection(std::int64_t start, std::int64_t end, bool keepScroll)
{
    if (!HasData()) return false;
    const auto size = static_cast<std::int64_t>(data_.Size());
    // An end of -1 means the end of the data. A caret must stand on a byte, so (100, 100) in 100
    // bytes becomes 99, while a range may end at 100, being exclusive.
    if (end == -1) end = size;
    if (start == end && end >= size) end = size - 1;
    if (start != end && end > size) end = size;
    if (start >= size) start = size - 1;
    // With empty data size - 1 is -1; this brings it back to 0. Both ends then go down to a unit
    // boundary: with unit 4, 99 becomes 96.
    start = std::max<std::int64_t>(0, start);
    end = std::max<std::int64_t>(0, end);
    start -= start % unit_;
    end -= end % unit_;
    start_ = start;
    end_ = end;
    nibble_ = 0;
    if (!keepScroll) EnsureVisible(static_cast<std::uint64_t>(end));
    return true;
}

void CHexEditLogic::GetSelection(std::int64_t& low, std::int64_t& high) const
{
    low = std::min(start_, end_);
    high = std::max(start_, end_);
}

void CHexEditLogic::NextPane()
{
    hexActive_ = !hexActive_;
    nibble_ = 0;
}

int CHexEditLogic::OffsetDigits() const
{
    int digits = 8;
    std::uint64_t last = data_.Size() == 0 ? 0 : data_.Size() - 1;
    // Eight digits reach offset FFFFFFFF; a last offset of 100000000 leaves 1 after the shift and
    // gives nine.
    last >>= 32;
    while (last != 0) {
        ++digits;
        last >>= 4;
    }
    return digits;
}

// Two digits a byte and one blank between units: 32 + 15 = 47 cells for unit size 1, 48 with the
// viewer's extra blank, 35 for unit size 4.
int CHexEditLogic::HexColumnCells() const
{
    const int units = 16 / unit_;
    return units * 2 * unit_ + units - 1 + (variant_.blankAfterEighth && unit_ == 1 ? 1 : 0);
}

int CHexEditLogic::HexCellOf(int indexInLine) const
{
    const int extra = variant_.blankAfterEighth && unit_ == 1 && indexInLine >= 8 ? 1 : 0;
    return (indexInLine / unit_) * (2 * unit_ + 1) + extra;
}

HexArea CHexEditLogic::HexAreaLayout() const
{
    if (!showHex_) return {};
    HexArea area;
    area.left = variant_.leftMargin + (showOffsets_ ? (OffsetDigits() + 2) * cw_ : 0);
    area.right = area.left + HexColumnCells() * cw_;
    area.top = variant_.topMargin;
    area.bottom = variant_.topMargin + (VisibleLines() + 1) * lineHeight_;
    return area;
}

HexArea CHexEditLogic::CharacterAreaLayout() const
{
    if (!showCharacters_) return {};
    HexArea area;
    int x = variant_.leftMargin + (showOffsets_ ? (OffsetDigits() + 2) * cw_ : 0);
    if (showHex_) x += HexColumnCells() * cw_;
    area.left = x + variant_.characterGap * cw_;
    area.right = area.left + 16 * cw_;
    area.top = variant_.topMargin;
    area.bottom = variant_.topMargin + (VisibleLines() + 1) * lineHeight_;
    return area;
}

// New metrics, unit size or columns reach HitTest and Caret once this has run again.
void CHexEditLogic::MeasureAreas()
{
    hexArea_ = HexAreaLayout();
    charArea_ = CharacterAreaLayout();
}

HexGrid CHexEditLogic::GridLayout() const
{
    HexGrid grid;
    const HexArea hex = HexAreaLayout();
    const HexArea characters = CharacterAreaLayout();
    if (showOffsets_) {
        grid.offsetLine = variant_.leftMargin + (OffsetDigits() + 1) * cw_;
        grid.offsetTextX = grid.offsetLine / 2 - 7 * cw_ / 2;  // "Offset " centred
        grid.hexTextX = grid.offsetLine + 1;
    } else {
        grid.hexTextX = hex.left - cw_ + 1;
    }
    if (showHex_) grid.hexLine = hex.right + cw_;
    if (showCharacters_) grid.characterLine = characters.right + cw_;
    grid.headerLineY = variant_.topMargin - 2;
    grid.textY = variant_.topMargin / 2 - lineHeight_ / 2 - 1;
    return grid;
}

HexLineLayout CHexEditLogic::LayoutLine(std::uint64_t offset, bool& readable)
{
    HexLineLayout line;
    line.offset = offset;
    readable = true;
    const std::uint64_t size = data_.Size();
    if (offset >= size) return line;
    if (showOffsets_) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*llX  ", OffsetDigits(), static_cast<unsigned long long>(offset));
        line.offsetText = text;
    }
    const auto bytes = data_.Line(offset);
    readable = bytes.has_value();
    const std::size_t count = bytes ? bytes->size() : static_cast<std::size_t>(std::min<std::uint64_t>(16, size - offset));
    std::int64_t low = 0, high = 0;
    GetSelection(low, high);
    auto selected = [&](std::uint64_t at) {
        return HasData() && static_cast<std::int64_t>(at) >= low && static_cast<std::int64_t>(at) < high;
    };
    for (int i = 0; i < static_cast<int>(count); i += unit_) {
        HexLineLayout::Unit unit;
        unit.column = HexCellOf(i);
        std::string text;
        // Shows the unit as a little-endian number, last byte first: 78 56 34 12 becomes 12345678
        // with unit 4. Places past the end of the data stay blank.
        for (int b = unit_ - 1; b >= 0; --b) {
            const int at = i + b;
            if (!readable) text += "??";
            else if (at >= static_cast<int>(count)) text += "  ";
            else {
                text += kDigits[(*bytes)[at] >> 4];
                text += kDigits[(*bytes)[at] & 15];
            }
        }
        // The gap before a unit belongs to its text and its selected flag, so the column moves
        // left: the viewer's byte 8 goes from 25 to 23, right after byte 7.
        if (i > 0) {
            const int blanks = (variant_.blankAfterEighth && unit_ == 1 && i == 8) ? 2 : 1;
            text.insert(0, static_cast<std::size_t>(blanks), ' ');
            unit.column -= blanks;
        }
        unit.text = std::move(text);
        unit.selected = selected(offset + static_cast<std::uint64_t>(i));
        line.units.push_back(std::move(unit));
    }
    for (std::size_t i = 0; i < count; ++i) {
        HexLineLayout::Cell cell;
        cell.character = readable && printable((*bytes)[i]) ? static_cast<char32_t>((*bytes)[i]) : unprintable_;
        cell.selected = selected(offset + i);
        line.cells.push_back(cell);
    }
    return line;
}

std::optional<HexCaret> CHexEditLogic::Caret() const
{
    if (!HasData() || data_.Size() == 0 || start_ < 0 || start_ != end_) return std::nullopt;
    const auto p = static_cast<std::uint64_t>(start_);
    if (p < top_ || (p - top_) / 16 > static_cast<std::uint64_t>(VisibleLines())) return std::nullopt;
    HexCaret caret;
    const int index = static_cast<int>(p % 16);
    if (hexActive_) caret.x = hexArea_.left + HexCellOf(index) * cw_ + nibble_ * cw_;
    else caret.x = charArea_.left + (index + nibble_ / 2) * cw_;
    caret.y = static_cast<int>((p - top_) / 16) * lineHeight_ + variant_.topMargin;
    return caret;
}

std::optional<HexHit> CHexEditLogic::HitTest(int x, int y) const
{
    auto inside = [&](const HexArea& a) {
        return a.Measured() && x >= a.left - 4 && x <= a.right + 4 && y >= a.top - 4 && y <= a.bottom + 4;
    };
    int index = 0, line = 0;
    HexHit hit;
    if (inside(hexArea_)) {
        int relative = x - (hexArea_.left - 6);
        // Takes out the viewer's extra blank before dividing. With 8-pixel cells byte 8 starts 25
        // cells in, so relative is 206; less 8 that is 198, and 198 / 24 = 8.
        if (variant_.blankAfterEighth && unit_ == 1 && relative >= 24 * cw_ + 6) relative -= cw_;
        index = std::clamp(std::max(0, relative) / ((2 * unit_ + 1) * cw_) * unit_, 0, 15);
        line = std::max(0, y - (hexArea_.top - 2)) / lineHeight_;
        hit.hexColumn = true;
    } else if (inside(charArea_)) {
        index = std::clamp(std::max(0, x - charArea_.left) / cw_, 0, 15);
        line = std::max(0, y - charArea_.top) / lineHeight_;
        hit.hexColumn = false;
    } else {
        return std::nullopt;
    }
    hit.offset = top_ + static_cast<std::uint64_t>(index) + static_cast<std::uint64_t>(line) * 16;
    return hit;
}

bool CHexEditLogic::Key(HexKey key, bool shift, bool ctrl)
{
    if (key == HexKey::NextPane) {
        NextPane();
        return true;
    }
    if (!HasData()) return false;
    const auto size = static_cast<std::int64_t>(data_.Size());
    const std::int64_t end = end_ < 0 ? 0 : end_;
    const std::int64_t start = start_ < 0 ? 0 : start_;
    const std::int64_t page = 16 * static_cast<std::int64_t>(VisibleLines());
    std::int64_t target = 0;
    switch (key) {
    case HexKey::PageUp:
        if (ctrl) return ScrollBy(-VisibleLines());
        target = end < page ? 0 : end - page;
        break;
    case HexKey::PageDown:
        if (ctrl) return ScrollBy(VisibleLines());
        target = end + page;
        break;
    case HexKey::Home:
        target = ctrl ? 0 : end - end % 16;
        break;
    case HexKey::End:
        // A range's end is exclusive, so Shift goes one byte further: from 0x23, End goes to 0x2F
        // and Shift+End to 0x30, taking in the line's last byte.
        target = ctrl ? (shift ? size : size - 1) : ((end | 15) + (shift ? 1 : 0));
        break;
    case HexKey::Left:
        if (end < unit_) return false;
        target = end - unit_;
        break;
    case HexKey::Right:
        if (start + unit_ > size) return false;
        target = end + unit_;
        break;
    case HexKey::Up:
        if (ctrl) return ScrollBy(-1);
        if (end < 16) return false;
        target = end - 16;
        break;
    case HexKey::Down:
        if (ctrl) return ScrollBy(1);
        if (start + 16 > size) return false;
        target = end + 16;
        break;
    case HexKey::Delete:
        if (!hexActive_ || ReadOnly()) return false;
        // Starts at the unit's first digit, so that 2 * unit_ zeros cover the whole unit.
        nibble_ = 0;
        for (int i = 0; i < 2 * unit_; ++i) Type(U'0');
        return true;
    case HexKey::NextPane:
        return true;
    }
    // Ctrl+End lands on the last byte: never the -1 that asks for the end.
    if (target < 0) target = 0;
    return shift ? SetSelection(start, target) : SetSelection(target, target);
}

TypeResult CHexEditLogic::Type(char32_t c)
{
    if (!HasData()) return TypeResult::Ignored;
    if (ReadOnly()) return TypeResult::Beep;
    if (c < 32) return TypeResult::Ignored;
    if (start_ < 0 || static_cast<std::uint64_t>(start_) >= data_.Size()) return TypeResult::Ignored;
    if (start_ != end_) SetSelection(start_, start_, true);
    if (hexActive_) {
        const int value = hexValue(c);
        if (value < 0) return TypeResult::Ignored;
        return typeByte(static_cast<std::uint8_t>(value), true);
    }
    if (c > 0xFFFF) return TypeResult::Ignored;
    // Low byte first, then the high byte if not zero: 0x0416 writes 16, then 04. With unit 1 the
    // first write has already moved the caret on.
    const TypeResult low = typeByte(static_cast<std::uint8_t>(c & 0xFF), false);
    if (low != TypeResult::Typed || (c >> 8) == 0) return low;
    return typeByte(static_cast<std::uint8_t>(c >> 8), false);
}

TypeResult CHexEditLogic::typeByte(std::uint8_t value, bool hexDigit)
{
    // Hex digits follow the order LayoutLine shows, highest byte first: with unit 4 at offset 8,
    // the first two digits go to byte 11, the last two to byte 8. Characters fill upward from 8.
    const auto start = static_cast<std::uint64_t>(start_);
    const std::uint64_t at = hexDigit ? start + static_cast<std::uint64_t>(unit_ - 1 - nibble_ / 2)
                                      : start + static_cast<std::uint64_t>(nibble_ / 2);
    if (at >= data_.Size()) return TypeResult::Ignored;
    const auto previous = data_.ByteAt(at);
    if (!previous) return TypeResult::Beep;  // its page cannot be read
    // A digit replaces half a byte: over 3C, A gives AC and then 5 gives A5.
    std::uint8_t next = value;
    if (hexDigit) next = (nibble_ % 2 == 0) ? static_cast<std::uint8_t>((*previous & 0x0F) | (value << 4))
                                            : static_cast<std::uint8_t>((*previous & 0xF0) | value);
    if (!data_.WriteByte(at, next)) return TypeResult::Beep;
    // Logged after the write succeeds, so a refused byte leaves nothing to undo.
    modifications_.push_back({at, *previous});
    nibble_ += hexDigit ? 1 : 2;
    // The unit is full. After the last unit SetSelection clamps the caret back onto the data.
    if (nibble_ >= 2 * unit_) {
        const auto following = static_cast<std::int64_t>(start + static_cast<std::uint64_t>(unit_));
        SetSelection(following, following);
    }
    return TypeResult::Typed;
}

bool CHexEditLogic::Undo()
{
    if (modifications_.empty()) return false;
    const std::uint64_t unit = modifications_.back().offset / static_cast<std::uint64_t>(unit_);
    // Takes back the latest run of changes within one unit, newest first, so the oldest value is
    // written last. With unit 1, two digits typed at offset 5 are two entries but one Undo.
    while (!modifications_.empty() && modifications_.back().offset / static_cast<std::uint64_t>(unit_) == unit) {
        data_.WriteByte(modifications_.back().offset, modifications_.back().previous);
        modifications_.pop_back();
    }
    const auto caret = static_cast<std::int64_t>(unit * static_cast<std::uint64_t>(unit_));
    SetSelection(caret, caret);
    return true;
}

bool CHexEditLogic::MouseDown(int x, int y)
{
    const auto hit = HitTest(x, y);
    if (!hit || !HasData()) return false;
    hexActive_ = hit->hexColumn;
    const auto offset = static_cast<std::int64_t>(hit->offset);
    return SetSelection(offset, offset);
}

bool CHexEditLogic::MouseDrag(int x, int y, int clientHeight)
{
    bool changed = false;
    if (y < 0 && top_ > 0) changed = ScrollBy(-1);
    else if (y > clientHeight) changed = ScrollBy(1);
    const auto hit = HitTest(x, y);
    if (hit && hit->hexColumn == hexActive_ && HasData()) {
        // The end is exclusive, so a forward drag takes in the unit under the mouse: from 16 to
        // byte 20 gives [16, 21).
        const std::int64_t end = hit->offset == 0 ? 0 : static_cast<std::int64_t>(hit->offset) + unit_;
        // SetSelection stands first because || would skip it after a scroll.
        changed = SetSelection(start_, end, true) || changed;
    }
    return changed;
}

bool CHexEditLogic::DoubleClick(int x, int y)
{
    const auto hit = HitTest(x, y);
    if (!hit || !HasData()) return false;
    hexActive_ = hit->hexColumn;
    const auto offset = static_cast<std::int64_t>(hit->offset);
    // The character column can be hit inside a unit; SetSelection aligns both ends, so with unit 4
    // a hit at 5 selects [4, 8).
    return SetSelection(offset, offset + unit_);
}

std::optional<std::string> CHexEditLogic::CopyText(std::uint64_t low, std::uint64_t high)
{
    std::string text;
    if (high <= low) return text;
    std::string blank;
    platform::appendUtf8(blank, unprintable_);
    text.reserve(static_cast<std::size_t>((high - low) * (hexActive_ ? 3 : 1) + (high - low) / 16 + 1));
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::uint64_t count = 0;
    for (std::uint64_t at = low; at < high;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), high - at));
        if (!data_.ReadRange(at, std::span(chunk).first(n))) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t byte = chunk[i];
            if (hexActive_) {
                text += kDigits[byte >> 4];
                text += kDigits[byte & 15];
                text += ' ';
                // count runs on across chunks, so a break follows 16 bytes counted from low,
                // wherever low lies in its line.
                if (++count % 16 == 0) text += '\n';
            } else if (printable(byte)) {
                text += static_cast<char>(byte);
            } else {
                text += blank;
            }
        }
        at += n;
    }
    return text;
}

}  // namespace recovery
