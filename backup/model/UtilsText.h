#pragma once

// Text helpers of the backup program. Positions are 1-based byte positions
// and 0 means "not found", as the callers count them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Position of the last occurrence; occurrences are searched one after the
// other from the end of the previous one, so they never overlap.
int LastPos(std::string_view sought, std::string_view text);
// First occurrence that starts at or after `offset`; 0 when either text is
// empty, the offset is below 1 or the sought text does not fit after it.
int PosFrom(std::string_view sought, std::string_view text, int offset);
// The n-th occurrence, each search starting one character after the previous
// find (occurrences may overlap); n below 2 gives the first.
int PosNth(std::string_view text, std::string_view sought, int n);

// Field `index` (from 0) of the text split at the delimiter; "?" when the
// text is empty or has no such field.
std::string GetDelimitedField(std::string_view text, int index, char delimiter);
// Delimiters + 1; 0 for an empty text.
int CountDelimitedFields(std::string_view text, char delimiter);

// Decimal text with "0" in front up to 4 characters.
std::string IntToStrPad4(int value);
// The count with the user's thousands separator every three digits; "-1"
// for a negative count.
std::string FormatByteCount(std::int64_t count);

// Splits a list the way the string list's delimited text does: items are
// separated by the delimiter and also by blanks and control characters,
// leading blanks are skipped, an item in `quote` characters may hold blanks
// (a doubled quote stands for one), and a delimiter at the very end adds an
// empty item.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter, char quote = '"');

// True when the name matches one of the masks of a ";"-separated list (see
// SplitDelimitedText), without regard to case. An empty list matches
// nothing. Throws platform::files::MaskError for a malformed mask.
bool MatchesMaskList(std::string_view name, std::string_view maskList);

// The text after the first "//" (the whole address when it has none).
std::string StripUrlScheme(std::string_view address);

// The lines of a string list's text form: CR LF, LF or CR ends a line, and
// nothing after the last break is no line ("a\n\n" is "a" and "").
std::vector<std::string> SplitTextLines(std::string_view text);
// The text form of the lines: each one followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

// Items joined by "," where an item holding a blank, a control character, a
// comma or a double quote is put in double quotes (inner quotes doubled).
std::string CommaText(const std::vector<std::string>& items);

// Fills a format text: "%%" is a "%", and a placeholder is
// "%" [index ":"] ["-"] [width] ["." precision] conversion, where index, width
// and precision may be "*" (taken from the next argument), an index moves to
// that argument, "-" pads on the right, and the conversions are d u x (an
// integer; precision gives the least digits), e f g n m (a number; n with
// thousands separators, m as money), p (an address) and s (a text; precision
// gives the most characters). Arguments are texts; a numeric conversion
// needs one that reads as a number. Empty when the placeholders do not fit
// the arguments: an unknown conversion, a missing argument, a text that is
// not a number. Never reads past the arguments.
std::optional<std::string> TryFormatText(std::string_view format, const std::vector<std::string>& args);
std::optional<std::string> TryFormatText(std::string_view format, std::span<const std::string_view> args);
// Views of the texts, for the formatting that takes views.
std::vector<std::string_view> TextViews(const std::vector<std::string>& texts);
// TryFormatText, or the format text unchanged when it does not fit.
std::string FormatText(std::string_view format, const std::vector<std::string>& args);
