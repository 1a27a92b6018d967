// The hex editor controls offscreen: keys, mouse, copy, scrolling and paint.

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
namespace pui = platform::ui;

// Opening and closing the stream leaves an empty file, and resize_file then extends it to the size
// asked for. The added bytes read as zero, and where the file system supports sparse files they
// take almost no disk space. The name is fixed, so a second call with the same folder truncates
// the first file.
fs::path sparseFile(const fs::path& folder, std::uint64_t size)
{
    const fs::path file = folder / "sparse.img";
    std::ofstream(file).close();
    fs::resize_file(file, size);
    return file;
}

// Shows one editor over a buffer in memory with the message boxes faked. The editor writes
// straight into bytes_, so the vector must not be resized while a test runs. editor_ is declared
// last and therefore destroyed first, before the buffer it works on.
class HexEditorTest : public ::testing::Test {
protected:
    HexEditorTest()
    {
        previous_ = pui::installMessageBoxes(boxes_);
        bytes_.resize(200000);
        // The counter is a byte and wraps, so bytes_[i] holds i % 256: bytes_[18] is 18 and
        // bytes_[256] is 0 again. Tests use this to tell an untouched byte from a typed one.
        std::iota(bytes_.begin(), bytes_.end(), std::uint8_t{0});
        editor_.resize(700, 16 * 20);
        editor_.SetMemoryData(bytes_);
        editor_.show();
        editor_.setFocus();
        QApplication::processEvents();
        // Forces a paint before the test body starts. The caret position and the measured column
        // areas that the tests read depend on a paint having happened.
        editor_.viewport()->repaint();
    }
    ~HexEditorTest() override { pui::installMessageBoxes(previous_); }

    // Gives a viewport point inside the hex cell of byte column index, on the line counted from
    // the top visible one. The extra pixel moves off the cell's left edge, and half a line height
    // aims at the middle of the row.
    QPoint hexPoint(int index, int line)
    {
        CHexEditLogic& logic = editor_.Logic();
        const int x = logic.HexAreaMeasured().left + logic.HexCellOf(index) * logic.CharacterWidth() + 1;
        return {x, logic.TopMargin() + line * logic.LineHeight() + logic.LineHeight() / 2};
    }

    // The left button is the one reported as causing the event, while buttons is the state after
    // it, so a release passes NoButton. sendEvent delivers at once, and the checks can follow
    // without running the event loop.
    void sendMouse(QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, QPointF(pos), editor_.viewport()->mapToGlobal(QPointF(pos)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(editor_.viewport(), &event);
    }

    // Each call renders the widget afresh, so a changed selection shows without a repaint first.
    // The point is used as an image pixel, which equals the widget coordinate at a device pixel
    // ratio of 1.
    QColor pixelAt(QWidget* widget, QPoint point) { return widget->grab().toImage().pixelColor(point); }

    fwtest::TempDir dir_;
    std::shared_ptr<pui::FakeMessageBoxes> boxes_ = std::make_shared<pui::FakeMessageBoxes>();
    std::shared_ptr<pui::MessageBoxes> previous_;
    std::vector<std::uint8_t> bytes_;
    CHexEditorCtrl editor_;
};

TEST_F(HexEditorTest, TypingWritesIntoTheBufferAndUndoPutsItBack)
{
    ASSERT_EQ(editor_.Title(), "Memory");
    EXPECT_EQ(editor_.Logic().SelectionStart(), 0);  // the first paint placed the caret
    // Two hex digits fill one byte, high half first, and the caret then moves on to byte 1.
    QTest::keyClicks(&editor_, "c3");
    EXPECT_EQ(bytes_[0], 0xC3);
    // F6 switches to the character column and leaves the caret at byte 1, so "Hi" lands in bytes 1
    // and 2.
    QTest::keyClick(&editor_, Qt::Key_F6);
    EXPECT_FALSE(editor_.Logic().HexActive());
    QTest::keyClicks(&editor_, "Hi");
    EXPECT_EQ(bytes_[1], 'H');
    EXPECT_EQ(bytes_[2], 'i');
    EXPECT_TRUE(editor_.CanUndo());
    // Undo goes back one typed byte at a time: the command restores byte 2, and Ctrl+Z below
    // restores byte 1. Byte 0 keeps 0xC3.
    EXPECT_TRUE(editor_.OnCommand(CHexEditorBase::kUndoCommand));
    EXPECT_EQ(bytes_[2], 2);
    QTest::keyClick(&editor_, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(bytes_[1], 1);

    editor_.SetReadOnly(true);
    QTest::keyClicks(&editor_, "x");
    EXPECT_EQ(boxes_->beeps, 1);
    // An untouched byte equals its index modulo 256. This can only hold while the caret is off
    // byte 0, which still contains 0xC3.
    EXPECT_EQ(bytes_[editor_.Logic().SelectionStart()], editor_.Logic().SelectionStart() % 256);
}

TEST_F(HexEditorTest, ADragSelectsAndScrollsPastTheBottom)
{
    const QPoint start = hexPoint(2, 1);
    sendMouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    EXPECT_EQ(editor_.Logic().SelectionStart(), 18);
    sendMouse(QEvent::MouseMove, hexPoint(5, 3), Qt::LeftButton);
    // The end is exclusive: the pointer is on byte 16 * 3 + 5 = 53, so the selection ends at 54.
    EXPECT_EQ(editor_.Logic().SelectionEnd(), 16 * 3 + 5 + 1);
    const QPoint below(start.x(), editor_.viewport()->height() + 10);
    // Each move below the viewport scrolls one line, so three moves take the top line from 0 to 3.
    for (int i = 0; i < 3; ++i) sendMouse(QEvent::MouseMove, below, Qt::LeftButton);
    EXPECT_EQ(editor_.Logic().TopLine(), 3u);
    // The release moves once more where it happened.
    sendMouse(QEvent::MouseButtonRelease, below, Qt::NoButton);
    // The anchor stays at the pressed byte while the view scrolls. The release adds a fourth line,
    // which the scroll bar value below shows.
    EXPECT_EQ(editor_.Logic().SelectionStart(), 18);
    EXPECT_GT(editor_.Logic().SelectionEnd(), 16 * 20);
    EXPECT_EQ(editor_.verticalScrollBar()->value(), 4);
    // Released: moving does not select any more.
    const std::int64_t end = editor_.Logic().SelectionEnd();
    sendMouse(QEvent::MouseMove, hexPoint(0, 0), Qt::NoButton);
    EXPECT_EQ(editor_.Logic().SelectionEnd(), end);
}

TEST_F(HexEditorTest, CopyAsksAboveSixtyFourKiBAndNoCopiesNothing)
{
    // A known text on the clipboard reveals whether a later copy wrote anything.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    editor_.SetSelection(0, 65536);
    editor_.Copy();
    EXPECT_TRUE(boxes_->shown.empty());
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n10 ")));
    // Every byte gives two digits and a blank, and every 16 bytes a line break: 196608 + 4096 =
    // 200704 characters.
    EXPECT_EQ(copied.size(), 65536 * 3 + 65536 / 16);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    editor_.SetSelection(0, 65537);
    // The answer is queued before Copy because the question is asked inside that call. At 65537
    // bytes the selection is one over the size that was copied without asking.
    boxes_->answers.push_back(pui::MessageAnswer::No);
    editor_.Copy();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].caption, "Error");
    EXPECT_EQ(boxes_->shown[0].buttons, pui::MessageButtons::YesNo);
    EXPECT_EQ(boxes_->shown[0].owner, pui::windowHandle(&editor_));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    boxes_->answers.push_back(pui::MessageAnswer::Yes);
    // From the character column a copy gives one character per byte with no blanks or line breaks,
    // hence exactly 65537.
    QTest::keyClick(&editor_, Qt::Key_F6);
    editor_.Copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().size(), 65537);
}

TEST_F(HexEditorTest, AHugeSelectionIsRefusedAfterTheQuestion)
{
    const fs::path file = sparseFile(dir_.path(), 100ull << 20);
    ASSERT_TRUE(editor_.OpenFile(file));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // As hex text the whole 100 MiB would be 104857600 * 3 characters plus 6553600 line breaks,
    // about 321 million.
    editor_.SetSelection(0, -1);
    boxes_->answers.push_back(pui::MessageAnswer::Yes);
    editor_.Copy();
    // The first box is the question answered with Yes, the second the warning that refuses the
    // copy.
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1].icon, pui::MessageIcon::Warning);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(HexEditorTest, TheActiveColumnShowsTheSelectionInHighlightColours)
{
    editor_.SetSelection(0, 4);
    editor_.viewport()->repaint();
    const CHexEditLogic& logic = editor_.Logic();
    const int y = logic.TopMargin() + logic.LineHeight() / 2;
    // Two characters and two pixels in from the left is past both digits, so the sample hits
    // background and no glyph. The blank is highlighted because byte 1 is selected too.
    const QPoint hexCell(logic.HexAreaMeasured().left + logic.CharacterWidth() * 2 + 2, y);  // the blank after "00"
    const QPoint charCell(logic.CharacterAreaMeasured().left + 1, y);
    const QPalette pal = editor_.palette();
    EXPECT_EQ(pixelAt(editor_.viewport(), hexCell), pal.color(QPalette::Highlight));
    EXPECT_EQ(pixelAt(editor_.viewport(), charCell), pal.color(QPalette::Button));
    QTest::keyClick(&editor_, Qt::Key_F6);
    EXPECT_EQ(pixelAt(editor_.viewport(), hexCell), pal.color(QPalette::Button));
    EXPECT_EQ(pixelAt(editor_.viewport(), charCell), pal.color(QPalette::Highlight));
}

TEST_F(HexEditorTest, TheScrollBarMapsHugeDataProportionallyAndStepsStayExact)
{
    // 64 GiB: more lines than the bar's range.
    const fs::path file = sparseFile(dir_.path(), 64ull << 30);
    ASSERT_TRUE(editor_.OpenFile(file));
    QScrollBar* bar = editor_.verticalScrollBar();
    CHexEditLogic& logic = editor_.Logic();
    const int lines = logic.VisibleLines();
    // 64 GiB at 16 bytes a line is 2^32 lines, while an int ends at 2^31 - 1. One bar unit
    // therefore has to stand for about two lines or more.
    ASSERT_GT(logic.ScrollMax(), static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
    editor_.viewport()->repaint();
    QTest::keyClick(&editor_, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(logic.SelectionStart(), static_cast<std::int64_t>((64ull << 30) - 1));
    EXPECT_EQ(logic.TopLine(), logic.ScrollMax() - 1);  // the last line is the last full one
    EXPECT_EQ(bar->value(), editor_.BarValueOfLine(logic.TopLine()));
    EXPECT_GE(bar->value(), bar->maximum() - 1);
    const std::uint64_t top = logic.TopLine();
    // The step must move the logic by exactly one line, although a bar value alone cannot name
    // every line at this size.
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(logic.TopLine(), top - 1);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(logic.TopLine(), top - 1 - static_cast<std::uint64_t>(lines));
    bar->setValue(bar->maximum() / 2);  // a thumb jump
    // A thumb jump is only as exact as the proportional mapping, so the check allows 64 lines of
    // rounding.
    EXPECT_NEAR(static_cast<double>(logic.TopLine()), static_cast<double>(logic.ScrollMax()) / 2, 64.0);

    // The wheel: small deltas add up, two lines per 120.
    const std::uint64_t before = logic.TopLine();
    // Four deltas of -30 make one full notch of -120. The remainder has to be kept between events,
    // or none of them would scroll.
    for (int i = 0; i < 4; ++i) {
        QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -30), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor_.viewport(), &wheel);
    }
    EXPECT_EQ(logic.TopLine(), before + 2);
}

TEST(HexEditorCtrl2, HeaderAndGridTakeTheWidthOfALargeFile)
{
    fwtest::TempDir dir;
    const fs::path file = sparseFile(dir.path(), 5ull << 30);
    CHexEditorCtrl2 viewer;
    viewer.resize(800, 300);
    ASSERT_TRUE(viewer.OpenFile(file));
    viewer.show();
    QApplication::processEvents();
    const QImage image = viewer.viewport()->grab().toImage();
    const CHexEditLogic& logic = viewer.Logic();
    const int cw = logic.CharacterWidth();
    // 5 GiB is 0x140000000, which takes nine hex digits. The hex area then starts eleven character
    // widths after the 2-pixel margin, and the offset line is drawn one width before it.
    EXPECT_EQ(logic.OffsetDigits(), 9);
    EXPECT_EQ(logic.HexAreaMeasured().left, 2 + 11 * cw);
    const HexGrid grid = logic.GridLayout();
    EXPECT_EQ(grid.offsetLine, 2 + 10 * cw);
    const QColor grey(200, 200, 200);
    EXPECT_EQ(image.pixelColor(grid.offsetLine, 100), grey);
    EXPECT_EQ(image.pixelColor(grid.hexLine, 100), grey);
    EXPECT_EQ(image.pixelColor(grid.characterLine, 100), grey);
    EXPECT_EQ(image.pixelColor(grid.characterLine - 3, grid.headerLineY), grey);
    // Typing by key codes: "A" into the hex column.
    viewer.setFocus();
    QTest::keyClick(&viewer, Qt::Key_A);
    QTest::keyClick(&viewer, Qt::Key_1);
    // The two keys fill the high and the low half of one byte, as in the other editor.
    EXPECT_EQ(*viewer.Data().ByteAt(0), 0xA1);

    // A memory buffer is painted but takes no caret.
    std::vector<std::uint8_t> bytes(64, 0x41);
    viewer.SetMemoryData(bytes);
    viewer.viewport()->repaint();
    EXPECT_EQ(viewer.Logic().SelectionStart(), -1);
    QTest::keyClick(&viewer, Qt::Key_B);
    EXPECT_EQ(bytes[0], 0x41);
}

TEST(HexEditorScreenshots, EditorWithASelectionInEachColumn)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    std::vector<std::uint8_t> bytes(4096);
    const std::string text = "FernwrightPro hex editor: offsets, hex and characters. ";
    // Every seventh byte takes the low byte of its index, so unprintable values show up between
    // the letters of the text.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 7 == 0 ? static_cast<std::uint8_t>(i) : static_cast<std::uint8_t>(text[i % text.size()]);
    for (bool hex : {true, false}) {
        CHexEditorCtrl editor;
        editor.resize(660, 300);
        editor.SetMemoryData(bytes);
        editor.show();
        editor.setFocus();
        QApplication::processEvents();
        if (!hex) editor.OnCommand(CHexEditorBase::kNextPaneCommand);
        editor.SetSelection(0x23, 0x57);
        QApplication::processEvents();
        const QString name = hex ? "hex-editor-hex-selection.png" : "hex-editor-character-selection.png";
        ASSERT_TRUE(editor.grab().save(QString::fromLocal8Bit(folder) + "/" + name));
    }
    // The viewer with its header and grid, over a file.
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "sample.bin", std::string(bytes.begin(), bytes.end()));
    CHexEditorCtrl2 viewer;
    viewer.resize(660, 300);
    ASSERT_TRUE(viewer.OpenFile(dir / "sample.bin"));
    viewer.show();
    QApplication::processEvents();
    ASSERT_TRUE(viewer.grab().save(QString::fromLocal8Bit(folder) + "/hex-viewer.png"));
}

}  // namespace
}  // namespace recovery
