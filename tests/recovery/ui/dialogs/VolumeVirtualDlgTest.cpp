// "Create Virtual Drive": the range slider's arithmetic, the dialog's texts
// as the thumbs move, its ways out, and the found volume OK adds.

#include "recovery/ui/dialogs/VolumeVirtualDlg.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RangeCtrl.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace {

using recovery::ui::CRangeCtrl;
using recovery::ui::CVolumeVirtualDlg;
using recovery::ui::RangeTrack;
using Thumb = RangeTrack::Thumb;

TEST(RangeTrackTest, DragsMoveTheThumbsAndStopThemAtTheEndsAndAtEachOther)
{
    // Both are pixel positions along the control. From 7 to 37 are 30 pixels, so 10 percent; from
    // 320 back to 200 are 120, so the right thumb goes from 100 to 60.
    struct Drag {
        int press;
        int to;
    };
    struct Case {
        const char* what;
        // Done one after another on the same track, so a later press has to aim at where the thumb
        // now is: after 7 to 67, the next press is at 67.
        std::vector<Drag> drags;
        int low;
        int high;
    };
    // The control is 328 wide: the left thumb covers 0..13, the right one
    // 314..327, and every 3 pixels between them are a percent.
    const Case cases[] = {
        {"left thumb to 10 %", {{7, 37}}, 10, 100},
        {"right thumb to 60 %", {{320, 200}}, 0, 60},
        {"left thumb out and back to the start", {{7, 67}, {67, 7}}, 0, 100},
        {"quick drag of the left thumb past the start", {{7, 37}, {37, -500}}, 0, 100},
        {"quick drag of the right thumb past the end", {{320, 200}, {200, 900}}, 0, 100},
        {"left thumb pushed onto the right one", {{320, 200}, {7, 900}}, 60, 60},
        {"right thumb pushed onto the left one", {{7, 37}, {320, -900}}, 10, 10},
        {"press beside the thumbs moves nothing", {{150, 250}}, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RangeTrack track;
        // Each press lands on a thumb where the previous drag left it.
        for (const Drag& drag : c.drags) {
            // The thumb that was hit is not looked at here. For a press at 150 there is none, and
            // the move that follows must leave 0 and 100 as they are.
            track.Press(drag.press);
            track.Move(drag.to);
            track.Release();
        }
        EXPECT_EQ(track.Low(), c.low);
        EXPECT_EQ(track.High(), c.high);
        // Holds after every row, even for drags to -500 or 900: the thumbs may meet but not cross,
        // and each still fits with its full width between its position and the end of the track.
        EXPECT_LE(track.LeftPosition(), track.RightPosition());
        EXPECT_GE(track.LeftPosition() - RangeTrack::kThumbWidth, track.LeftLimit());
        EXPECT_LE(track.RightPosition() + RangeTrack::kThumbWidth, track.RightLimit());
    }
}

// Tries the pixels on both sides of each thumb's edge: 13 is still inside the left one and 14 is
// not, 313 is outside the right one and 314 inside.
TEST(RangeTrackTest, OnlyPressesInsideAThumbHoldIt)
{
    RangeTrack track;
    EXPECT_EQ(track.Press(0), Thumb::Left);
    EXPECT_EQ(track.Press(13), Thumb::Left);
    EXPECT_EQ(track.Press(14), Thumb::None);
    // The press at 13 was never released, yet the miss at 14 has ended its hold, so there is
    // nothing to move.
    EXPECT_FALSE(track.Move(100));
    EXPECT_EQ(track.Press(313), Thumb::None);
    EXPECT_EQ(track.Press(314), Thumb::Right);
    EXPECT_EQ(track.Press(327), Thumb::Right);
    track.Release();
    // The right thumb was held until Release(). Now a move is refused and High stays at 100.
    EXPECT_FALSE(track.Move(0));
    EXPECT_EQ(track.High(), 100);
}

class VolumeVirtualDlgTest : public fwtest::RecoveryDialogTest {
protected:
    // Only the size is set. That is enough for the texts, but there is no data behind it, so tests
    // that press OK use other volumes.
    static std::shared_ptr<recovery::CVolume> volumeOfSize(std::uint64_t bytes)
    {
        auto volume = std::make_shared<recovery::CVolume>();
        volume->size = bytes;
        return volume;
    }

    // Sends the event straight to the widget, which works even when the dialog is not shown.
    // "buttons" is the state after the event, so a release passes NoButton.
    static void mouse(QWidget& target, QEvent::Type type, int x, Qt::MouseButtons buttons)
    {
        const QPointF at(x, 10);
        QMouseEvent event(type, at, target.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&target, &event);
    }

    // Drags a thumb of the dialog's slider from `from` to `to` and lets the
    // dialog take the posted range.
    static void drag(CVolumeVirtualDlg& dialog, int from, int to)
    {
        CRangeCtrl& range = dialog.Range();
        mouse(range, QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(range, QEvent::MouseMove, to, Qt::LeftButton);
        mouse(range, QEvent::MouseButtonRelease, to, Qt::NoButton);
        // The slider posts its new range, so without this the dialog's texts would still be those
        // from before the drag.
        QCoreApplication::processEvents();
    }

    // A missing field gives an empty string, which no test expects.
    static QString edit(QWidget& dialog, int id)
    {
        auto* line = fwtest::child<QLineEdit>(dialog, id);
        return line ? line->text() : QString();
    }
};

// Gigabytes here are 1000000000 bytes. With the thumbs at 10 and 60 percent, 15 GB give a start of
// 1.5 and a size of 7.5, the distance between the thumbs and not the end. A volume of size 0 shows
// 0.0 throughout while its thumbs still move.
TEST_F(VolumeVirtualDlgTest, TextsFollowTheSliderInTenthsOfAGigabyte)
{
    struct Case {
        std::uint64_t bytes;
        const char* size;
        const char* start10;  // thumbs at 10 % and 60 %
        const char* size50;
    };
    const Case cases[] = {
        {500'000'000'000ULL, "500.0", "50.0", "250.0"},
        {15'000'000'000ULL, "15.0", "1.5", "7.5"},
        {4'000'000'000ULL, "4.0", "0.4", "2.0"},
        {0, "0.0", "0.0", "0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CVolumeVirtualDlg dialog(*computer, volumeOfSize(c.bytes));
        EXPECT_EQ(edit(dialog, 1106), "0.0");
        EXPECT_EQ(edit(dialog, 1070), c.size);
        EXPECT_EQ(fwtest::text(dialog, 1111), std::string(c.size) + " GB");
        drag(dialog, 7, 37);
        drag(dialog, 320, 200);
        EXPECT_EQ(dialog.Range().Track().Low(), 10);
        EXPECT_EQ(dialog.Range().Track().High(), 60);
        EXPECT_EQ(edit(dialog, 1106), c.start10);
        EXPECT_EQ(edit(dialog, 1070), c.size50);
    }
}

TEST_F(VolumeVirtualDlgTest, ControlsAndThumbsShownPressedWhileHeld)
{
    CVolumeVirtualDlg dialog(*computer, volumeOfSize(1'000'000'000));
    EXPECT_EQ(dialog.windowTitle(), "Create Virtual Drive");
    // With no close button in the frame, the ways out are the dialog's own buttons and Esc.
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    for (int id : {1045, 1046}) {
        auto* box = fwtest::child<QComboBox>(dialog, id);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->count(), 3);
        EXPECT_EQ(box->itemText(0), "Gb");
        EXPECT_EQ(box->itemText(1), "Mb");
        EXPECT_EQ(box->itemText(2), "Kb");
        EXPECT_EQ(box->currentText(), "Gb");
    }
    // The pixel positions used in these tests hold for this width only.
    EXPECT_EQ(dialog.Range().width(), 328);
    CRangeCtrl& range = dialog.Range();
    mouse(range, QEvent::MouseButtonPress, 320, Qt::LeftButton);
    EXPECT_TRUE(range.RightThumb()->isDown());
    EXPECT_FALSE(range.LeftThumb()->isDown());
    mouse(range, QEvent::MouseMove, 260, Qt::LeftButton);
    // The thumb starts at 314 and follows the 60 pixels from 320 to 260, so it ends at 254.
    EXPECT_EQ(range.RightThumb()->x(), 254);
    mouse(range, QEvent::MouseButtonRelease, 260, Qt::NoButton);
    EXPECT_FALSE(range.RightThumb()->isDown());
}

// Records the commands posted to it, as the frame's command handler takes them.
class CommandOwner : public QWidget {
public:
    std::vector<std::uint64_t> commands;

protected:
    // Commands are noted by their wParam. Other application messages are taken as handled without
    // being noted, and all remaining events go on to QWidget.
    bool event(QEvent* event) override
    {
        if (const auto* message = recovery::ui::AppMessageEvent::messageOf(event)) {
            if (message->id == recovery::ui::kMsgCommand) commands.push_back(message->wParam);
            return true;
        }
        return QWidget::event(event);
    }
};

TEST_F(VolumeVirtualDlgTest, EscAndCancelEndWithTwoAndHelpGoesToTheOwner)
{
    CommandOwner owner;
    owner.resize(400, 300);
    owner.show();
    {
        CVolumeVirtualDlg dialog(*computer, volumeOfSize(1'000'000'000));
        fwtest::whenShown("278", [](QDialog& shown) {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&shown, &esc);
        });
        EXPECT_EQ(dialog.DoModal(&owner), CVolumeVirtualDlg::kCancel);
    }
    {
        CVolumeVirtualDlg dialog(*computer, volumeOfSize(1'000'000'000));
        fwtest::whenShown("278", [](QDialog& shown) {
            // Help leaves the dialog open, so the Cancel after it is what ends DoModal.
            fwtest::click(shown, 9);
            fwtest::click(shown, 2);
        });
        EXPECT_EQ(dialog.DoModal(&owner), CVolumeVirtualDlg::kCancel);
    }
    // The help command is posted, so it has to be delivered before the list is looked at. One
    // entry in all shows that neither Esc nor Cancel sends a command.
    QCoreApplication::processEvents();
    EXPECT_EQ(owner.commands, std::vector<std::uint64_t>{57670});
}

// Marks the second half of a disk, where a FAT16 volume begins, and presses OK twice. The volume
// must be found at that start and be listed once.
TEST_F(VolumeVirtualDlgTest, OkAddsTheMarkedRangeAsAFoundVolumeOnce)
{
    // 8 MiB of zeros, then a FAT16 volume of 8 MiB.
    const auto part = dir / "part.img";
    // 8192 blocks of 1 KB make 8 MiB. With one sector to a cluster there are enough clusters for
    // FAT16 even on so small a volume.
    recovery::output({"mkfs.fat", "-F", "16", "-s", "1", "-C", part.string(), "8192"});
    auto bytes = std::vector<char>(8 << 20, 0);
    const std::string fat = fwtest::readFile(part);
    ASSERT_EQ(fat.size(), 8u << 20) << "mkfs.fat made no volume";
    bytes.insert(bytes.end(), fat.begin(), fat.end());
    const auto image = dir / "disk.img";
    fwtest::writeFile(image, std::string(bytes.begin(), bytes.end()));
    auto disk = computer->OpenImageFile(image);
    ASSERT_NE(disk, nullptr);

    for (int round = 0; round < 2; ++round) {
        CVolumeVirtualDlg dialog(*computer, disk);
        // 150 pixels are 50 percent, and half of the 16 MiB disk is 8 MiB, exactly where the FAT16
        // volume begins.
        drag(dialog, 7, 7 + 150);
        EXPECT_EQ(dialog.StartOffset(), 8u << 20);
        EXPECT_EQ(dialog.EndOffset(), 16u << 20);
        // Called without DoModal, so the outcome is read from result().
        dialog.OnOK();
        EXPECT_EQ(dialog.result(), CVolumeVirtualDlg::kOk);
    }
    std::vector<std::shared_ptr<recovery::CVolume>> found;
    for (const auto& v : computer->Volumes().Volumes())
        if (v->kind == recovery::kFoundVolume && v->root.parentId == disk->root.id) found.push_back(v);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->baseOffset, 8u << 20);
    // A partition type other than 0 shows that a file system was recognised at the marked start.
    EXPECT_NE(found[0]->FileSystem()->PartitionType(), 0);
}

TEST_F(VolumeVirtualDlgTest, AnEmptyRangeKeepsTheDialogOpen)
{
    auto disk = memoryVolume(std::vector<std::uint8_t>(1 << 20, 0));
    CVolumeVirtualDlg dialog(*computer, disk);
    drag(dialog, 7, 900);  // the left thumb onto the right one
    // A value that OnOK would not set by itself. If it is still there afterwards, the dialog has
    // not been ended.
    dialog.setResult(-5);
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), -5);
}

// A picture for the documentation, when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(VolumeVirtualDlgTest, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty variable counts like an unset one, so ordinary runs skip the test and write no
    // picture.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const auto file = QString::fromStdString((std::filesystem::path(folder) / "recovery-virtual-drive-dialog.png").string());
    CVolumeVirtualDlg dialog(*computer, volumeOfSize(500'107'862'016ULL));
    fwtest::whenShown("278", [&](QDialog& shown) {
        // drag() also lets the dialog update its texts, so the picture shows numbers that match
        // the thumbs.
        drag(dialog, 7, 37);
        drag(dialog, 320, 200);
        fwtest::shoot(shown, file);
        fwtest::click(shown, 2);
    });
    dialog.DoModal(nullptr);
}

}  // namespace
