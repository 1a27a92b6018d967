/*
 * Matches whole names against masks without regard to letter case. Plain ASCII without sets is
 * compared byte by byte; anything else is decoded to folded code points and the mask compiled to
 * tokens. Both ways run the same greedy scan, so a change to the matching rules has to be made in
 * both.
 */
#include "platform/files/FileMask.h"

#include <QChar>
#include <string>
#include <vector>

namespace platform::files {
namespace {

// Decodes UTF-8 into case-folded code points; a stray byte stands for itself.
std::u32string folded(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp = b;
        std::size_t len = 1;
        // The lead byte gives the length and the top bits: 0xC3 0xA9 starts with 3, then (3 << 6)
        // | 0x29 gives U+00E9.
        if (b >= 0xC0 && b < 0xE0) len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b < 0xF0) len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b < 0xF8) len = 4, cp = b & 0x07;
        bool valid = len == 1 || i + len <= text.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Falling back to one byte lets decoding resume at the very next one, so a broken sequence
        // does not swallow the character after it.
        if (!valid) len = 1, cp = b;
        out.push_back(QChar::toCaseFolded(cp));
        i += len;
    }
    return out;
}

struct SetItem {
    char32_t low, high;
};

struct Token {
    enum Kind { Literal, AnyOne, AnyRun, Set } kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<SetItem> set;

    bool accepts(char32_t c) const
    {
        switch (kind) {
        case Literal: return c == ch;
        case AnyOne: return true;
        case AnyRun: return true;
        case Set: break;
        }
        bool in = false;
        for (const auto& item : set)
            if (c >= item.low && c <= item.high) in = true;
        return in != negated;
    }
};

std::vector<Token> compile(const std::u32string& mask)
{
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char32_t c = mask[i];
        if (c == U'*') {
            // A run of stars means the same as one, so the token after an AnyRun is never another
            // AnyRun.
            if (tokens.empty() || tokens.back().kind != Token::AnyRun) tokens.push_back({Token::AnyRun});
        } else if (c == U'?') {
            tokens.push_back({Token::AnyOne});
        } else if (c == U'[') {
            Token t{Token::Set};
            ++i;
            if (i < mask.size() && mask[i] == U'!') t.negated = true, ++i;
            // The first "]" closes the set, even directly after the bracket: "[]" accepts nothing
            // and "[!]" accepts any one character.
            while (i < mask.size() && mask[i] != U']') {
                SetItem item{mask[i], mask[i]};
                // A "-" makes a range only between two members; in "[a-]" it stands for itself. A
                // reversed range such as "[z-a]" accepts nothing.
                if (i + 2 < mask.size() && mask[i + 1] == U'-' && mask[i + 2] != U']') {
                    item.high = mask[i + 2];
                    i += 2;
                }
                t.set.push_back(item);
                ++i;
            }
            if (i >= mask.size()) throw MaskError("Invalid mask: unclosed \"[\"");
            tokens.push_back(std::move(t));
        } else {
            tokens.push_back({Token::Literal, c});
        }
    }
    return tokens;
}

}  // namespace

namespace {

bool isAscii(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

char foldedAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same match over plain ASCII without sets, byte by byte: no decoding
// and no allocation for the names of a scan.
bool matchesAsciiMask(std::string_view name, std::string_view mask)
{
    std::size_t t = 0, n = 0;
    std::size_t afterStar = std::string::npos, starText = 0;
    while (n < name.size()) {
        // The star must be tested before equality, since a name may itself contain "*" and would
        // otherwise use it up as a literal.
        if (t < mask.size() && mask[t] == '*') {
            while (t < mask.size() && mask[t] == '*') ++t;
            afterStar = t;
            starText = n;
        } else if (t < mask.size() && (mask[t] == '?' || foldedAscii(mask[t]) == foldedAscii(name[n]))) {
            ++t;
            ++n;
        } else if (afterStar != std::string::npos) {
            // The last star takes one more character and matching resumes after it. With "*ab" on
            // "aab", "b" fails against the second "a", so n goes back to 1 and "ab" then matches.
            // Earlier stars need no retry, as the last one can absorb whatever they would.
            t = afterStar;
            n = ++starText;
        } else {
            return false;
        }
    }
    while (t < mask.size() && mask[t] == '*') ++t;
    // Leftover mask means no match: "a?" does not match "a".
    return t == mask.size();
}

}  // namespace

bool matchesMask(std::string_view name, std::string_view mask)
{
    // Both sides must be ASCII: "?" stands for one character, not one byte, and some other
    // characters fold to ASCII letters, such as the Kelvin sign to "k".
    if (mask.find('[') == std::string_view::npos && isAscii(mask) && isAscii(name))
        return matchesAsciiMask(name, mask);
    const std::vector<Token> tokens = compile(folded(mask));
    const std::u32string text = folded(name);

    // Greedy match with one backtrack point per "*", linear in practice.
    std::size_t t = 0, n = 0;
    std::size_t starToken = std::string::npos, starText = 0;
    while (n < text.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::AnyRun) {
            starToken = t++;
            starText = n;
        } else if (t < tokens.size() && tokens[t].accepts(text[n])) {
            ++t;
            ++n;
        } else if (starToken != std::string::npos) {
            t = starToken + 1;
            n = ++starText;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::AnyRun) ++t;
    return t == tokens.size();
}

}  // namespace platform::files
