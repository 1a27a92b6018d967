// "Enter probable file size": what it shows of a find, its results, and the
// question of a real recovery thread answered through it.

#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "recovery/engine/carving/Searcher.h"
#include "recovery/ui/dialogs/RecoveryProgressDlg.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using recovery::ProbableSizeQuestion;
using recovery::ui::CProbableFileSizeDlg;

// The English text of control 1228 with its placeholder still in. The tests compare against it
// twice over: for the built-in text, and for a translation the dialog has to give up.
constexpr const char* kFoundText =
    "The file of the '%s' type is found, but its attributes such as name, parent folder, size, security settings, "
    "etc. are lost. We tried to determine its size by its content, but did not succeed. We don't know the exact size "
    "of this particular file.";

// Swaps the two characters of the first "%s" for the type name. The placeholder has to be in
// kFoundText: without it find() returns npos and replace() throws. An empty type leaves the two
// quotes side by side.
std::string foundText(const std::string& type)
{
    std::string text = kFoundText;
    return text.replace(text.find("%s"), 2, type);
}

// A find whose numbers show how the dialog rounds and groups. 5000000 bytes are 4.77 MB and open
// as 4, and the distance of 5 MB plus 700 bytes loses its 700 when shown in KBytes.
ProbableSizeQuestion gifQuestion()
{
    ProbableSizeQuestion q;
    q.typeName = "GIF image";
    q.offset = 1234567;
    q.size = 5000000;
    q.name = "found_000123.gif";
    q.deleted = true;
    q.defaultSizeBytes = 2048 * 1024;
    q.distanceToNext = 5 * 1024 * 1024 + 700;
    q.distanceToNextOfType = std::int64_t{1234} * 1024 * 1024;
    return q;
}

// Clicks instead of calling setChecked(), so whatever the dialog does on a user's click happens
// too. A missing button is passed over here and shows up only in the checks that follow.
void check(QDialog& dialog, int id)
{
    if (auto* radio = fwtest::child<QRadioButton>(dialog, id)) radio->click();
}

QLineEdit* number(QDialog& dialog)
{
    return fwtest::child<QLineEdit>(dialog, 1070);
}

QComboBox* unit(QDialog& dialog)
{
    return fwtest::child<QComboBox>(dialog, 1089);
}

using ProbableSize = fwtest::RecoveryDialogTest;

// The handler is set up before DoModal, which does not return until the dialog ends. So the checks
// run inside the open dialog, and the handler has to end it with a click of its own.
TEST_F(ProbableSize, ShowsTheFindAndItsDistances)
{
    CProbableFileSizeDlg dialog;
    fwtest::whenShown("106", [&](QDialog& shown) {
        EXPECT_EQ(shown.windowTitle(), "Enter probable file size");
        EXPECT_EQ(fwtest::text(shown, 1228), foundText("GIF image"));
        EXPECT_EQ(fwtest::text(shown, 1229), "1234567");
        EXPECT_EQ(fwtest::text(shown, 1230), "found_000123.gif");
        EXPECT_EQ(fwtest::text(shown, 1231), "GIF image");
        EXPECT_EQ(fwtest::text(shown, 1232), "Deleted");
        // Sizes are in whole KBytes with a space between groups of three digits: 2048 * 1024 bytes
        // give 2 048.
        EXPECT_EQ(fwtest::text(shown, 1237), "2 048 KBytes");
        // Cut down, not rounded: 5243580 bytes are 5120.68 KBytes and show as 5 120.
        EXPECT_EQ(fwtest::text(shown, 1235), "5 120 KBytes");
        EXPECT_EQ(fwtest::text(shown, 1236), "1 263 616 KBytes");
        // The starting choices, one in each group. An OK without further clicks therefore gives
        // choice 1 and scope 0, as the "kilobytes" row of the table below has it.
        EXPECT_TRUE(fwtest::child<QRadioButton>(shown, 1087)->isChecked());
        EXPECT_TRUE(fwtest::child<QRadioButton>(shown, 1122)->isChecked());
        // The custom number follows its radio button.
        EXPECT_FALSE(number(shown)->isEnabled());
        EXPECT_FALSE(unit(shown)->isEnabled());
        check(shown, 1124);
        EXPECT_TRUE(number(shown)->isEnabled());
        EXPECT_TRUE(unit(shown)->isEnabled());
        // Picking another choice of the same group has to disable the pair again, not just leave
        // it as 1124 set it.
        check(shown, 1088);
        EXPECT_FALSE(number(shown)->isEnabled());
        EXPECT_FALSE(unit(shown)->isEnabled());
        // Help makes one shell request and leaves the dialog open, so the Cancel that follows is
        // still needed to end DoModal.
        fwtest::click(shown, 57670);
        EXPECT_EQ(shell->requests.size(), 1u);
        fwtest::click(shown, 2);
    });
    EXPECT_EQ(dialog.DoModal(nullptr, gifQuestion()), 2);
}

TEST_F(ProbableSize, ResultsAsATable)
{
    // One row is one session with the dialog. From the rows, 1087, 1088, 1123 and 1124 give
    // choices 1 to 4, while 1085 and 1086 give scopes 1 and 2.
    struct Case {
        const char* name;
        // -1 stands for an unknown size: the number opens empty and the unit at KB.
        std::int64_t size;                  // the find's size
        // A unit is used only once the size is above one of it: 1024 still opens as 1024 B, 1025
        // as 1 KB. The rest is cut off, so 3221225473 opens as 3 GB.
        std::string shownNumber, shownUnit; // what the dialog opens with
        std::vector<int> radios;            // clicked in order
        // No value keeps the number the dialog opened with, while an empty string clears it.
        std::optional<std::string> typed;   // over the number
        // Index 0 is bytes and 3 is GB: "3" at index 3 gives 3221225472, which no longer fits a
        // signed 32-bit number.
        int unitIndex = -1;                 // chosen unit; -1 leaves it
        int button = 1;
        // Skip File (5) and Cancel (2) leave these at 0, even though radio buttons were clicked
        // and a number typed before.
        int result = 1, choice = 0, scope = 0;
        // Number times unit, and only for choice 4: "12" in KB gives 12288. The other choices
        // leave it 0 whatever the field holds.
        std::uint64_t customSize = 0;
    } cases[] = {
        {"5000000 bytes open as 4 MB", 5000000, "4", " MB", {1124}, {}, -1, 1, 1, 4, 0, 4194304},
        {"3 GB", 5000000, "4", " MB", {1124, 1086}, "3", 3, 1, 1, 4, 2, 3221225472u},
        {"above a GB", 3221225473, "3", " GB", {1123, 1085}, {}, -1, 1, 1, 3, 1, 0},
        {"bytes", 1024, "1024", " B ", {1088}, {}, -1, 1, 1, 2, 0, 0},
        {"kilobytes", 1025, "1", " KB", {}, {}, -1, 1, 1, 1, 0, 0},
        {"unknown size", -1, "", " KB", {1124}, "12", -1, 1, 1, 4, 0, 12288},
        {"the largest number", -1, "", " KB", {1124}, "2147483647", 0, 1, 1, 4, 0, 2147483647u},
        {"Skip File", 5000000, "4", " MB", {1124, 1086}, "7", -1, 5, 5, 0, 0, 0},
        {"Cancel", 5000000, "4", " MB", {1124}, "7", -1, 2, 2, 0, 0, 0},
        {"a number not read with another choice", 5000000, "4", " MB", {1124, 1087}, "", -1, 1, 1, 1, 0, 0},
    };
    // Question and dialog are made anew for each row, so no choice or number is carried from one
    // row into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbableSizeQuestion question = gifQuestion();
        question.size = c.size;
        CProbableFileSizeDlg dialog;
        fwtest::whenShown("106", [&](QDialog& shown) {
            EXPECT_EQ(number(shown)->text().toStdString(), c.shownNumber);
            EXPECT_EQ(unit(shown)->currentText().toStdString(), c.shownUnit);
            // Within a group the last click wins. {1124, 1087} ends at choice 1, so the emptied
            // number is not read and OK still closes the dialog.
            for (const int id : c.radios) check(shown, id);
            if (c.typed) number(shown)->setText(QString::fromStdString(*c.typed));
            if (c.unitIndex >= 0) unit(shown)->setCurrentIndex(c.unitIndex);
            fwtest::click(shown, c.button);
        });
        EXPECT_EQ(dialog.DoModal(nullptr, question), c.result);
        EXPECT_EQ(dialog.choice, c.choice);
        EXPECT_EQ(dialog.scope, c.scope);
        EXPECT_EQ(dialog.customSize, c.customSize);
    }
    // No row is refused, not even the one with the empty number, because a number is judged only
    // when its choice is the one taken.
    EXPECT_EQ(boxes->beeps, 0);
}

// OK with an unreadable number beeps, puts the focus back on the field and does not end DoModal.
// The same dialog can then be finished with a good number.
TEST_F(ProbableSize, ACustomNumberThatCannotBeReadKeepsTheDialogOpenOnIt)
{
    CProbableFileSizeDlg dialog;
    fwtest::whenShown("106", [&](QDialog& shown) {
        check(shown, 1124);
        // Nothing at all, one more than the largest number the table above accepts (2147483647),
        // and a value too big even for 32 unsigned bits.
        for (const char* bad : {"", "2147483648", "9999999999"}) {
            number(shown)->setText(bad);
            fwtest::click(shown, 1);
            EXPECT_TRUE(shown.isVisible()) << bad;
            EXPECT_EQ(shown.focusWidget(), number(shown)) << bad;
        }
        // One beep for each refused OK.
        EXPECT_EQ(boxes->beeps, 3);
        // Letters never get in.
        number(shown)->clear();
        // insert() is checked by the field as typing is, which setText() is not. The whole piece
        // is refused for its one letter, so not even the digits stay.
        number(shown)->insert("12a3");
        EXPECT_EQ(number(shown)->text(), "");
        number(shown)->insert("123");
        fwtest::click(shown, 1);
    });
    EXPECT_EQ(dialog.DoModal(nullptr, gifQuestion()), 1);
    EXPECT_EQ(dialog.choice, 4);
    // The unit was left at the MB the dialog opened with, so 123 becomes 128974848 bytes.
    EXPECT_EQ(dialog.customSize, 123u * 1048576);
}

// The sizes and distances of the question keep their defaults, which have to show as zero and not
// as a negative or huge number. The empty type name leaves an empty pair of quotes in the text.
TEST_F(ProbableSize, UnknownTypeAndTheLastFindShowZeroKBytes)
{
    ProbableSizeQuestion question;
    question.name = "raw";
    question.offset = 0;
    CProbableFileSizeDlg dialog;
    fwtest::whenShown("106", [&](QDialog& shown) {
        EXPECT_EQ(fwtest::text(shown, 1228), foundText(""));
        EXPECT_EQ(fwtest::text(shown, 1237), "0 KBytes");
        EXPECT_EQ(fwtest::text(shown, 1235), "0 KBytes");
        EXPECT_EQ(fwtest::text(shown, 1236), "0 KBytes");
        EXPECT_EQ(fwtest::text(shown, 1232), "Live");
        fwtest::click(shown, 2);
    });
    EXPECT_EQ(dialog.DoModal(nullptr, question), 2);
}

// The translated text is used only if it has a place for the type name. "Good" has one, "Bad" does
// not and would drop the type, so the English sentence is expected there.
TEST_F(ProbableSize, ATranslationWithoutItsPlaceholderGivesWayToTheEnglishText)
{
    const fs::path languages = dir / "program" / "Languages";
    fs::create_directories(languages);
    fwtest::writeFile(languages / "English.lng", "[StringsTable]\n");
    fwtest::writeFile(languages / "Good.lng", "[ProbableFileSizeDlg]\n1228=Typ '%s' gefunden.\n");
    fwtest::writeFile(languages / "Bad.lng", "[ProbableFileSizeDlg]\n1228=Typ gefunden.\n");
    // Languages are listed when the program object is made.
    computer.reset();
    // The computer was made with a reference to the program object, so it is dropped before it and
    // made again after it.
    app.reset();
    app = std::make_unique<recovery::ui::CApp>();
    computer = std::make_unique<recovery::CLocalComputer>(*app);
    const struct {
        const char* language;
        std::string text;
    } cases[] = {{"Good", "Typ 'GIF image' gefunden."}, {"Bad", foundText("GIF image")}};
    // Each dialog is made after its language is selected, so its texts come from that language.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        app->Languages().SelectLanguageByName(c.language);
        CProbableFileSizeDlg dialog;
        fwtest::whenShown("106", [&](QDialog& shown) {
            EXPECT_EQ(fwtest::text(shown, 1228), c.text);
            fwtest::click(shown, 2);
        });
        dialog.DoModal(nullptr, gifQuestion());
    }
}

// --- Asked by a real recovery thread ---

TEST_F(ProbableSize, ARawFindsQuestionArrivesAsTheDialogAndItsCustomSizeIsUsed)
{
    // Loaded before the searcher takes its snapshot of the file types, which it needs to know the
    // planted signatures.
    ASSERT_TRUE(computer->FileTypes().LoadFileTypes());
    // The gaps give the distances checked below: 0x30000 - 0x10000 is 128 KB to the next find,
    // 0x58000 - 0x10000 is 288 KB to the next GIF.
    constexpr std::int64_t kGif1 = 0x10000, kPdf = 0x30000, kGif2 = 0x58000;
    std::vector<std::uint8_t> data(4 << 20);
    // The filler runs through the 23 letters a to w. With no capitals, digits or percent signs in
    // it, neither planted signature can turn up by chance.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('a' + i % 23);
    auto plant = [&](std::int64_t at, std::string_view bytes) { std::ranges::copy(bytes, data.begin() + at); };
    plant(kGif1, "GIF89a");
    plant(kPdf, "%PDF-1.4");
    plant(kGif2, "GIF89a");
    auto volume = memoryVolume(data);
    volume->store.EnableOffsetIndex(true);
    app->Analysis().running = 1;
    // The store gets its own copy of each find, and the pointers gathered below are to those
    // copies. The volume has to outlive the run that uses them.
    recovery::CSearcher searcher(volume, computer->FileTypes().Snapshot(), *app, [&](recovery::FoundObject& find) {
        volume->store.AddRawFound(std::make_unique<recovery::FoundObject>(find), nullptr);
    });
    searcher.ScanVolume();
    app->Analysis().running = 0;
    std::vector<recovery::FoundObject*> finds;
    for (std::size_t i = 0; i < volume->store.Count(); ++i)
        if (auto* o = volume->store.At(i); o->Is(recovery::found_flags::kRawFind)) finds.push_back(o);
    // Put in disk order so that the first GIF comes first: the question is expected to be about
    // it, with both other finds still ahead.
    std::ranges::sort(finds, {}, &recovery::FoundObject::offset);
    ASSERT_EQ(finds.size(), 3u);

    auto& recovery = computer->Recovery();
    recovery.SetItems(finds);
    ASSERT_TRUE(recovery.StartRecovery());
    int asked = 0;
    recovery::ui::CRecoveryProgressDlg progress(*computer);
    // No waiting inside a handler here: the question's dialog runs its own
    // loop inside the progress dialog's.
    fwtest::whenShown("106", [&](QDialog& shown) {
        ++asked;
        EXPECT_EQ(shown.parentWidget(), &progress);  // owned by the active dialog
        EXPECT_EQ(fwtest::text(shown, 1229), std::to_string(kGif1));
        EXPECT_EQ(fwtest::text(shown, 1235), "128 KBytes");
        EXPECT_EQ(fwtest::text(shown, 1236), "288 KBytes");
        check(shown, 1124);
        // 3 at unit index 1, which is KB, so 3072 bytes. Both are set after 1124 has been clicked,
        // which enables them.
        number(shown)->setText("3");
        unit(shown)->setCurrentIndex(1);
        check(shown, 1086);
        fwtest::click(shown, 1);
    });
    fwtest::when([&] { return progress.isVisible() && fwtest::child<QWidget>(progress, 1)->isVisible(); },
                 [&] { fwtest::click(progress, 1); }, "the end of the run");
    EXPECT_EQ(progress.DoModal(nullptr, recovery), 1);
    EXPECT_EQ(asked, 1);  // "All files of any type": asked once
    EXPECT_EQ(recovery.RecoveredCount(), 3);
    // The one answer reaches all three finds, the PDF too, and is written back into each as its
    // size.
    for (auto* find : finds) EXPECT_EQ(find->size, 3 * 1024);
    std::size_t files = 0;
    // Searched through all folders, since the test does not fix where or under which names the
    // files are written.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.file_size(), 3u * 1024) << entry.path();
    }
    EXPECT_EQ(files, 3u);
}

}  // namespace
