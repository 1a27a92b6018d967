// Drive images: exact copies from sector 0 in 4096-sector chunks, stops,
// errors that leave an older image alone, and targets on the source.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <random>
#include <set>

#include "recovery/engine/common/App.h"
#include "recovery/engine/ImageCreate.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/image/SectorSource.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/support/TestProcess.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

// One full chunk in bytes. With 4096 sectors of 512 bytes this is 2,097,152, the size the stop
// test expects on disk.
constexpr std::size_t kChunkBytes = kImageChunkSectors * kSectorSize;

// Clears the writer's running flag at the first progress message.
class StoppingTarget final : public MessageTarget {
public:
    // Holds the context by reference, so the context must outlive the writer thread. `create` sees
    // to that by joining before it returns.
    explicit StoppingTarget(ImageCreateContext& context) : context_(context) {}
    void Post(AppMessage message) override
    {
        // The flag is cleared inside the post itself, so it is already 0 when the writer carries
        // on from its first progress message. That makes the stop land after exactly one chunk,
        // with no timing involved.
        if (message.id == kMsgImageProgress) context_.running = 0;
        recorded.Post(message);
    }
    RecordingMessageTarget recorded;

private:
    ImageCreateContext& context_;
};

// The same size and seed give the same bytes on each call, because the standard fixes the sequence
// of `mt19937`. A test can therefore build its expected content again instead of keeping it.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    return bytes;
}

class ImageCreateTest : public ::testing::Test {
protected:
    void SetUp() override { computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path())); }

    // Builds a volume over bytes in memory and keeps its source in `source_`, so that a test can
    // set an interceptor on the reads before it starts the writer. A second call replaces
    // `source_`, while the first volume's opener keeps its own pointer.
    std::shared_ptr<CVolume> memoryVolume(const std::string& bytes)
    {
        auto volume = std::make_shared<CVolume>();
        volume->kind = kImageVolume;
        volume->size = bytes.size();
        volume->totalSectors = bytes.size() / kSectorSize;
        source_ = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        volume->SetSourceOpener([source = source_](int&) { return source; }, "memory");
        // Replaces the wait between retries with nothing, so tests with failing reads don't spend
        // real time on it.
        volume->SetRetrySleep([](std::chrono::milliseconds) {});
        computer_.Adopt(*volume);
        return volume;
    }

    // Writes the volume's image to `path` and waits for the writer.
    void create(ImageCreateContext& context, std::shared_ptr<CVolume> volume, const fs::path& path)
    {
        // A target set by the test stays; the fixture's recording one is only the default.
        if (!context.window) context.window = window_;
        context.volume = std::move(volume);
        context.imagePath = path;
        ASSERT_TRUE(computer_.StartImageCreation(context));
        // The join comes before any check: the context is written by the other thread, and most
        // callers read the image right afterwards. A failed start returns above it, from this
        // helper only, and the calling test goes on.
        context.thread.join();
        EXPECT_EQ(context.running, 0);
        EXPECT_EQ(context.computer, &computer_);
    }

    // Files in the folder other than those named: the writer leaves no temporary behind.
    std::set<std::string> filesIn(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    // Declared after `app_`, which it is built from, and so destroyed before it.
    CLocalComputer computer_{app_};
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    std::shared_ptr<MemorySectorSource> source_;
};

TEST_F(ImageCreateTest, AFatVolumeImagedAndOpenedAgainHasTheSameObjects)
{
    const auto volume = analysedFixture("fat16", dir_ / "fat16.img", computer_);
    const fs::path copy = dir_ / "copy.dsk";
    ImageCreateContext context;
    create(context, volume, copy);
    EXPECT_EQ(fwtest::readFile(copy), fwtest::readFile(dir_ / "fat16.img"));
    EXPECT_EQ(context.totalSectors, fs::file_size(copy) / kSectorSize);
    // One progress message for each chunk, with a short last chunk counted too. The division
    // rounds up: 4096 sectors give 1, and 4097 give (4097 + 4095) / 4096 = 2.
    EXPECT_EQ(window_->MessagesWithId(kMsgImageProgress).size(),
              (context.totalSectors + kImageChunkSectors - 1) / kImageChunkSectors);
    EXPECT_EQ(window_->MessagesWithId(kMsgImageDone).size(), 1u);
    EXPECT_NE(context.startTime, 0u);

    const auto opened = computer_.OpenImageFile(copy);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->kind, kImageVolume);
    analyseVolume(*opened, app_);
    // Describes each object by path, name, size and deleted state. The multiset makes the order of
    // discovery irrelevant but still counts objects that look alike.
    auto listing = [](const CVolume& v) {
        std::multiset<std::string> out;
        for (std::size_t i = 0; i < v.store.Count(); ++i) {
            const FoundObject* o = v.store.At(i);
            if (o->Is(found_flags::kVolumeItem)) continue;
            out.insert(v.GetObjectPath(*o) + o->name + " " + std::to_string(o->size) + (o->Is(found_flags::kDeleted) ? " deleted" : ""));
        }
        return out;
    };
    // Without this lower bound two empty listings would be equal and the comparison below would
    // prove nothing.
    EXPECT_GT(listing(*opened).size(), 15u);
    EXPECT_EQ(listing(*opened), listing(*volume));
}

// Builds a disk by hand: 2048 sectors with the partition table in the first, then the FAT12
// volume, then 64 sectors of 'z'. The partition's image must begin at sector 2048 and not at the
// disk's start.
TEST_F(ImageCreateTest, AFoundVolumesImageStartsWithItsBootSector)
{
    unpackFixture("fat12", dir_ / "fat12.img");
    const std::string fat = fwtest::readFile(dir_ / "fat12.img");
    std::string disk(2048 * kSectorSize, '\0');
    // Stores a value with its lowest byte first, as the partition table needs: 2048, or 0x800,
    // becomes 00 08 00 00.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) disk[at + i] = static_cast<char>(v >> (8 * i));
    };
    // The first table entry begins at byte 446. Its type is at offset 4 (0x01 is FAT12), its first
    // sector at 8 and its sector count at 12; the bytes 55 AA at 510 mark the sector as a boot
    // record.
    disk[446 + 4] = 0x01;
    put32(446 + 8, 2048);
    put32(446 + 12, static_cast<std::uint32_t>(fat.size() / kSectorSize));
    disk[510] = '\x55';
    disk[511] = '\xAA';
    fwtest::writeFile(dir_ / "disk.img", disk + fat + std::string(64 * kSectorSize, 'z'));
    const auto opened = computer_.OpenImageFile(dir_ / "disk.img");
    ASSERT_NE(opened, nullptr);
    ASSERT_FALSE(opened->Children().empty());
    const auto partition = opened->Children().at(0);

    ImageCreateContext context;
    create(context, partition, dir_ / "partition.dsk");
    const std::string image = fwtest::readFile(dir_ / "partition.dsk");
    ASSERT_GE(image.size(), kSectorSize);
    EXPECT_EQ(image.substr(0, kSectorSize), fat.substr(0, kSectorSize));
    // The image may be shorter or longer than the fixture. What lies past the fixture's end must
    // be the 'z' filler that follows it on the disk, so an image one sector longer has to end in
    // 512 of them.
    EXPECT_EQ(image, fat.substr(0, image.size()) + std::string(image.size() > fat.size() ? image.size() - fat.size() : 0, 'z'));

    // The whole disk starts with its master boot record.
    ImageCreateContext whole;
    create(whole, opened, dir_ / "disk.dsk");
    EXPECT_EQ(fwtest::readFile(dir_ / "disk.dsk"), fwtest::readFile(dir_ / "disk.img"));
}

TEST_F(ImageCreateTest, AStopAfterTheFirstChunkLeavesExactlyOneChunk)
{
    // One and a half chunks, 6144 sectors, so there is still data to copy when the stop comes.
    const auto volume = memoryVolume(randomBytes(3 * kChunkBytes / 2, 1));
    ImageCreateContext context;
    auto stopper = std::make_shared<StoppingTarget>(context);
    context.window = stopper;
    create(context, volume, dir_ / "stopped.dsk");
    EXPECT_EQ(fs::file_size(dir_ / "stopped.dsk"), 2'097'152u);
    EXPECT_EQ(fwtest::readFile(dir_ / "stopped.dsk"), randomBytes(3 * kChunkBytes / 2, 1).substr(0, kChunkBytes));
    EXPECT_EQ(stopper->recorded.MessagesWithId(kMsgImageProgress).size(), 1u);
    // A stopped run also ends with the done message, not with an error.
    EXPECT_EQ(stopper->recorded.MessagesWithId(kMsgImageDone).size(), 1u);
    EXPECT_EQ(context.currentSector, kImageChunkSectors);
}

// The child's side of the test below: an image whose writer says when its
// first chunk is written, then waits to be killed.
TEST_F(ImageCreateTest, DISABLED_ChildImaging)
{
    const char* folder = std::getenv("FW_KILLED_IMAGE_FOLDER");
    if (!folder) GTEST_SKIP() << "run by ImageCreateTest.AProcessEndedMidImageLeavesNothingBeside";
    const auto volume = memoryVolume(randomBytes(3 * kChunkBytes, 4));
    // Returning no value lets the read go on to the memory source. The first read past chunk one
    // reports and then never returns, so this process ends only when it is killed.
    source_->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position < kChunkBytes) return std::nullopt;
        std::puts("mid-image");
        // Standard output to a pipe is buffered in blocks; without the flush the parent would wait
        // for a line that never leaves this process.
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    ImageCreateContext context;
    create(context, volume, fs::path(folder) / "disk.dsk");
}

TEST_F(ImageCreateTest, AProcessEndedMidImageLeavesNothingBeside)
{
    // As a logout's end of the process, or a kill, would find it.
    const fs::path folder = dir_ / "images";
    fs::create_directories(folder);
    fwtest::TestProcess::Options options;
    options.environment = {{"FW_KILLED_IMAGE_FOLDER", folder.string()}};
    // Runs this same test binary again, limited to the disabled test, which needs the folder from
    // the environment.
    fwtest::TestProcess child({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=ImageCreateTest.DISABLED_ChildImaging", "--gtest_also_run_disabled_tests"},
                              options);
    ASSERT_TRUE(child.started());
    std::optional<std::string> line;
    // Passes over the test framework's own output. The loop also ends when no line comes, and the
    // assertion below then shows the child's errors.
    while ((line = child.readLine(std::chrono::minutes(2))) && *line != "mid-image") {
    }
    ASSERT_EQ(line, "mid-image") << child.takeErrors();
    child.kill();
    ASSERT_EQ(child.waitForExit(std::chrono::minutes(1)), -1);
    // A chunk had been written by then, yet neither the image's name nor a temporary one may
    // appear in the folder.
    EXPECT_EQ(filesIn(folder), std::set<std::string>{});
}

TEST_F(ImageCreateTest, TheSessionsEndCanTellAWriterStillWrites)
{
    const auto volume = memoryVolume(randomBytes(3 * kChunkBytes, 5));
    std::promise<void> reached;
    std::promise<void> goOn;
    auto proceed = goOn.get_future().share();
    source_->SetInterceptor([&, proceed](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        // Matches one exact position because a promise can be set only once; a second `set_value`
        // would throw.
        if (position == kChunkBytes) {
            reached.set_value();
            proceed.wait();
        }
        return std::nullopt;
    });
    ImageCreateContext context;
    context.window = window_;
    context.volume = volume;
    context.imagePath = dir_ / "stopped.dsk";
    EXPECT_FALSE(computer_.ImageBeingWritten());
    ASSERT_TRUE(computer_.StartImageCreation(context));
    reached.get_future().wait();
    EXPECT_TRUE(computer_.ImageBeingWritten());
    // Cleared while the second chunk's read is still held, and only then is the read released.
    // That chunk is finished and the third never begun, hence two chunks below; in the other order
    // the writer could get further.
    context.running = 0;  // the image dialog's Cancel, which the session's end gives it
    goOn.set_value();
    context.thread.join();
    EXPECT_FALSE(computer_.ImageBeingWritten());
    // Stopped: what it wrote is in place, nothing beside it.
    EXPECT_EQ(filesIn(dir_.path()), (std::set<std::string>{"stopped.dsk"}));
    EXPECT_EQ(fs::file_size(dir_ / "stopped.dsk"), 2 * kChunkBytes);
}

TEST_F(ImageCreateTest, AnOddSizeIsExactAndAnOlderImageIsReplaced)
{
    const std::string bytes = randomBytes(kChunkBytes + 100 * kSectorSize, 2);
    const auto volume = memoryVolume(bytes);
    // Longer than the new image, so any old bytes left at the end would show.
    fwtest::writeFile(dir_ / "old.dsk", std::string(5 * kChunkBytes, 'o'));
    ImageCreateContext context;
    create(context, volume, dir_ / "old.dsk");
    // Compared inside `EXPECT_TRUE` so that a failure doesn't print megabytes of binary data.
    EXPECT_TRUE(fwtest::readFile(dir_ / "old.dsk") == bytes);
    EXPECT_EQ(window_->MessagesWithId(kMsgImageProgress).size(), 2u);
    EXPECT_EQ(filesIn(dir_.path()), (std::set<std::string>{"old.dsk"}));
}

TEST_F(ImageCreateTest, AReadErrorIsReportedAndLeavesAnOlderImageAlone)
{
    const std::string bytes = randomBytes(3 * kChunkBytes, 3);
    const auto volume = memoryVolume(bytes);
    // Fails each read at the start of the second chunk, retries included. That is sector 4096, the
    // 0x1000 in the log line checked below.
    source_->SetInterceptor([](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (position == kChunkBytes) return SourceRead{0, EIO};
        return std::nullopt;
    });
    fwtest::writeFile(dir_ / "older.dsk", "an older image");
    ImageCreateContext context;
    create(context, volume, dir_ / "older.dsk");
    EXPECT_EQ(fwtest::readFile(dir_ / "older.dsk"), "an older image");
    const auto errors = window_->MessagesWithId(kMsgImageError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].lParam, EIO);
    EXPECT_TRUE(window_->MessagesWithId(kMsgImageDone).empty());
    const auto lines = computer_.Log().Lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
        return l.find("Image_Create: Can't read sector: 0x1000") != std::string::npos;
    }));
    EXPECT_EQ(filesIn(dir_.path()), (std::set<std::string>{"older.dsk"}));

    // Where no file had the name, the chunks written so far stay.
    window_->Clear();
    // The interceptor is still set, so this run fails at the same place, and only the missing
    // older file makes the difference.
    ImageCreateContext fresh;
    create(fresh, volume, dir_ / "partial.dsk");
    EXPECT_EQ(fwtest::readFile(dir_ / "partial.dsk"), bytes.substr(0, kChunkBytes));
    EXPECT_EQ(window_->MessagesWithId(kMsgImageError).size(), 1u);
}

TEST_F(ImageCreateTest, TargetsOnTheSourceAndSourcesThatCannotBeOpenedAreReported)
{
    unpackFixture("fat12", dir_ / "source.img");
    const std::string before = fwtest::readFile(dir_ / "source.img");
    const auto image = computer_.OpenImageFile(dir_ / "source.img");
    ASSERT_NE(image, nullptr);
    ImageCreateContext context;
    // `create` asserts that the start succeeds, so this refusal, like the missing source below,
    // reaches the caller as an error message with the errno in `lParam`, not as a failed start.
    create(context, image, dir_ / "source.img");
    ASSERT_EQ(window_->MessagesWithId(kMsgImageError).size(), 1u);
    EXPECT_EQ(window_->MessagesWithId(kMsgImageError)[0].lParam, EBUSY);
    EXPECT_TRUE(fwtest::readFile(dir_ / "source.img") == before);
    EXPECT_TRUE(window_->MessagesWithId(kMsgImageProgress).empty());

    window_->Clear();
    const auto gone = CVolume::FromPath(dir_ / "missing.img", kImageVolume);
    computer_.Adopt(*gone);
    ImageCreateContext missing;
    create(missing, gone, dir_ / "copy.dsk");
    ASSERT_EQ(window_->MessagesWithId(kMsgImageError).size(), 1u);
    EXPECT_EQ(window_->MessagesWithId(kMsgImageError)[0].lParam, ENOENT);
    EXPECT_FALSE(fs::exists(dir_ / "copy.dsk"));
}

}  // namespace
}  // namespace recovery
