/*
 * Checks printf-style formatting with typed arguments, where TryFormat gives no text unless
 * placeholders and arguments fit, and the string table that feeds it. FormatTranslated tries the
 * translated text first, then the English one, and returns the English text unformatted if that
 * does not fit either. The translation source is shared by the whole process, so a test that sets
 * one must clear it again before the next test reads English texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/StringTable.h"

namespace recovery {
namespace {

// Puts a translation in place for one test and takes it away again.
class ScopedTranslation {
public:
    explicit ScopedTranslation(std::map<int, std::string> texts)
    {
        SetTranslationSource(std::make_shared<StringsTableTranslation>(std::move(texts)));
    }
    ~ScopedTranslation() { SetTranslationSource(nullptr); }
};

// The type held in each argument matters as much as its value, as it decides whether a placeholder
// fits. Where a refusal is tested, expected is null and is not read.
struct FitCase {
    const char* format;
    std::vector<FormatArg> args;
    const char* expected;
};

TEST(MessageFormat, FormsTheEngineUses)
{
    const std::vector<FitCase> cases = {
        {"%d", {std::int32_t{-5}}, "-5"},
        {"%u", {std::uint32_t{4000000000u}}, "4000000000"},
        {"%5d|%-5d|%05d", {42, 42, 42}, "   42|42   |00042"},
        {"%x %X %#x", {255, 255, 255}, "ff FF 0xff"},
        {"%x", {-1}, "ffffffff"},
        {"%I64d", {std::int64_t{-9000000000}}, "-9000000000"},
        {"0x%I64x", {std::uint64_t{0x1234ABCDEF}}, "0x1234abcdef"},
        {"%I64u", {std::uint64_t{18446744073709551615u}}, "18446744073709551615"},
        {"%lld", {std::int64_t{7}}, "7"},
        {"%C:", {u'D'}, "D:"},
        {"%c", {'x'}, "x"},
        {"%C", {u'\u00e9'}, "\u00e9"},
        {"[%s]", {std::string("text")}, "[text]"},
        {"%s", {std::u16string(u"Gr\u00fc\u00dfe")}, "Gr\u00fc\u00dfe"},
        {"%-4s|", {"\u00e9a"}, "\u00e9a  |"},
        {"%.2s", {"\u00e9\u00e8\u00ea"}, "\u00e9\u00e8"},
        {"%.1f", {2.25}, "2.2"},
        {"100%%", {}, "100%"},
        {"%d%% done", {50}, "50% done"},
        {"Volume %s at position %I64d not read, retry %d", {"sda", std::int64_t{512}, 3},
         "Volume sda at position 512 not read, retry 3"},
    };
    for (const auto& c : cases) {
        const auto text = TryFormat(c.format, c.args);
        // Stops the test here, as the next line dereferences the optional.
        ASSERT_TRUE(text.has_value()) << c.format;
        EXPECT_EQ(*text, c.expected) << c.format;
    }
}

TEST(MessageFormat, PlaceholdersThatDoNotFitAreRefused)
{
    // The integer size must match in both directions, even where the value itself would fit, and
    // the number of arguments must be exact. The last two formats end before their conversion
    // letter.
    const std::vector<FitCase> cases = {
        {"%s", {5}, nullptr},                         // text placeholder, number given
        {"%d", {"five"}, nullptr},                    // number placeholder, text given
        {"%d", {std::int64_t{5}}, nullptr},           // 32-bit placeholder, 64-bit value
        {"%I64d", {5}, nullptr},                      // 64-bit placeholder, 32-bit value
        {"%C", {std::int64_t{65}}, nullptr},
        {"%f", {5}, nullptr},
        {"%d %d", {1}, nullptr},                      // too few arguments
        {"%d", {1, 2}, nullptr},                      // too many
        {"plain", {1}, nullptr},
        {"%n", {1}, nullptr},
        {"%p", {1}, nullptr},
        {"%*d", {1, 2}, nullptr},
        {"%1$s", {"a"}, nullptr},
        {"trailing %", {}, nullptr},
        {"%I64", {std::int64_t{1}}, nullptr},
    };
    for (const auto& c : cases) EXPECT_FALSE(TryFormat(c.format, c.args).has_value()) << c.format;
}

TEST(StringTable, EnglishTextsAndTranslations)
{
    EXPECT_EQ(GetTranslatedString(186), "Can't create temporary file");
    EXPECT_EQ(GetTranslatedString(57123), "Analysis of %s completed");
    // A number without a text gives an empty string, not an error.
    EXPECT_EQ(GetTranslatedString(4), "");
    {
        // Lives in an inner block so that its destructor has removed the translation before the
        // last check.
        ScopedTranslation german({{186, "Temporäre Datei nicht anlegbar"}});
        EXPECT_EQ(GetTranslatedString(186), "Temporäre Datei nicht anlegbar");
        EXPECT_EQ(GetTranslatedString(57123), "Analysis of %s completed");  // not translated
        // EnglishString passes over the translation in force, which is what a fallback needs.
        EXPECT_EQ(EnglishString(186), "Can't create temporary file");
    }
    EXPECT_EQ(GetTranslatedString(186), "Can't create temporary file");
}

TEST(StringTable, TranslatedFormatWithWrongPlaceholdersFallsBackToEnglish)
{
    ScopedTranslation broken({
        {135, "Dauer: %s Minute(n), %s Sekunde(n)."},  // texts where numbers are passed
        {136, "Gefunden: %d Ordner und %d Dateien."},  // fits
        {57123, "Analyse abgeschlossen"},             // drops the placeholder
    });
    EXPECT_EQ(FormatTranslated(135, 2, 5), "Analysis duration: 2 minute(s), 5 second(s).");
    // Shows that the fallback is decided text by text: this one fits and stays German while its
    // neighbours in the same table are replaced.
    EXPECT_EQ(FormatTranslated(136, 3, 4), "Gefunden: 3 Ordner und 4 Dateien.");
    EXPECT_EQ(FormatTranslated(57123, "Drive 0"), "Analysis of Drive 0 completed");
    // The program's own call that does not fit its own text keeps the text.
    EXPECT_EQ(FormatTranslated(57123, 7), "Analysis of %s completed");
}

TEST(StringTable, LookupsWhileTheLanguageChanges)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string text = GetTranslatedString(186);
            // In the lambda a failed ASSERT only leaves the reader's loop; the main thread goes on
            // and can still join it.
            ASSERT_TRUE(text == "Can't create temporary file" || text == "x");
        }
    });
    const auto x = std::make_shared<StringsTableTranslation>(std::map<int, std::string>{{186, "x"}});
    // Even rounds install the table and odd ones remove it, so the reader may see either text, but
    // never a mixture or a text already freed.
    for (int i = 0; i < 2000; ++i) SetTranslationSource(i % 2 ? nullptr : x);
    // Must come before join, since the reader loops until it sees the flag.
    stop = true;
    reader.join();
    SetTranslationSource(nullptr);
}

}  // namespace
}  // namespace recovery
