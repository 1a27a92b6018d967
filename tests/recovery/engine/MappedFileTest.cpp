/*
 * Opens CMappedFile over disk files, memory, a volume and a source that fails on purpose, and
 * checks what CHexEditLogic shows and changes on top of it. The source is opened first, then the
 * logic is built over it and Reset. Bytes are held in pages: one that could not be read stays
 * unreadable until BeginPass allows another try, and its error is counted in the log of the
 * fixture's computer_. Typing into a disk file is compared both through ByteAt and through a
 * separate handle on the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "recovery/engine/common/App.h"
#include "recovery/engine/hexedit/HexEditLogic.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

class MappedFileTest : public ::testing::Test {
protected:
    void SetUp() override { app_.SetMainWindow(window_); }

    // Counts matching log lines instead of just finding one, so a check for 1 fails on a missing
    // message as well as on a repeated one.
    int errorLines(const std::string& text)
    {
        int n = 0;
        for (const auto& line : computer_.Log().Lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    // Reads through a handle of its own, past the pages CMappedFile holds, so it shows whether a
    // typed byte really reached the file.
    static std::uint8_t byteOnDisk(const fs::path& file, std::uint64_t offset)
    {
        CFileHandle handle;
        EXPECT_TRUE(handle.Create(file, CFileHandle::kRead, CFileHandle::Disposition::OpenExisting));
        // A value no caller expects: if the read stores nothing, the comparison with 0x7F or 0
        // fails instead of passing by chance.
        std::uint8_t byte = 0xEE;
        handle.ReadAt(std::span(&byte, 1), offset);
        return byte;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CApp app_;
    std::shared_ptr<RecordingMessageTarget> window_ = std::make_shared<RecordingMessageTarget>();
    // Built from app_, so it has to be declared after it; members are constructed in the order of
    // declaration.
    CLocalComputer computer_{app_};
};

TEST_F(MappedFileTest, ALargeSparseFileIsShownAndTypedIntoBeyondFourGiB)
{
    const fs::path file = dir_ / "large.img";
    // resize_file needs an existing file, so an empty one is created first. Growing it then writes
    // no data, and the range reads as zeros.
    std::ofstream(file).close();
    const std::uint64_t size = 5ull << 30;
    fs::resize_file(file, size);
    {
        CFileHandle handle;
        ASSERT_TRUE(handle.Create(file, CFileHandle::kWrite, CFileHandle::Disposition::OpenExisting));
        const std::uint8_t tail[] = {'E', 'N', 'D'};
        handle.WriteAt(tail, size - 3);
    }

    CMappedFile data;
    ASSERT_TRUE(data.Open(file));
    EXPECT_EQ(data.Size(), size);
    EXPECT_TRUE(data.Writable());
    CHexEditLogic logic(data, HexEditorVariant::Editor());
    logic.Reset();
    logic.SetMetrics(8, 16);
    logic.SetClientHeight(160);
    bool readable = false;
    // The last line starts at size - 16 and the tail at size - 3, so 'E' (0x45) is unit 13 and 'D'
    // is cell 15. Units after the first carry a leading space, hence " 45".
    const HexLineLayout last = logic.LayoutLine(size - 16, readable);
    ASSERT_TRUE(readable);
    EXPECT_EQ(last.units[13].text, " 45");
    EXPECT_EQ(last.cells[15].character, U'D');

    // 4294967297, which cut to 32 bits would be 1: an offset narrowed anywhere on the way would
    // change the wrong byte.
    const std::uint64_t target = (4ull << 30) + 1;
    logic.SetSelection(static_cast<std::int64_t>(target), static_cast<std::int64_t>(target));
    logic.Type(U'7');
    logic.Type(U'F');
    EXPECT_EQ(byteOnDisk(file, target), 0x7F);
    EXPECT_EQ(*data.ByteAt(target), 0x7F);
    EXPECT_EQ(logic.Modifications().back().offset, target);
    // One Undo takes back both digits; if it took back only the 'F', the byte would be 0x70 and
    // not 0.
    ASSERT_TRUE(logic.Undo());
    EXPECT_EQ(byteOnDisk(file, target), 0);
    EXPECT_EQ(*data.ByteAt(target), 0);
}

TEST_F(MappedFileTest, WhatCannotBeOpenedLeavesNothingOpen)
{
    CMappedFile data;
    std::vector<std::uint8_t> bytes(10);
    // Memory is attached first so that the failed Open has something to drop: afterwards the
    // object is closed, not still showing the earlier bytes.
    data.SetMemory(bytes);
    EXPECT_FALSE(data.Open(dir_ / "missing"));
    EXPECT_FALSE(data.IsOpen());
    EXPECT_FALSE(data.Open(dir_.path()));  // a folder
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a blocking open would hang the test.
    EXPECT_FALSE(data.Open(dir_ / "fifo"));  // without waiting for a writer
    EXPECT_EQ(data.Size(), 0u);
}

TEST_F(MappedFileTest, AVolumeIsShownReadOnly)
{
    std::vector<std::uint8_t> bytes(4096, 0x41);
    auto volume = CVolume::FromMemory(bytes);
    CMappedFile data;
    data.OpenVolume(volume);
    EXPECT_EQ(data.Size(), 4096u);
    EXPECT_FALSE(data.Writable());
    CHexEditLogic logic(data, HexEditorVariant::Editor());
    logic.Reset();
    // Asserted because the Beep below says something about read-only data only if a byte is
    // selected.
    ASSERT_TRUE(logic.SetSelection(5, 5));
    EXPECT_TRUE(logic.ReadOnly());
    EXPECT_EQ(logic.Type(U'1'), TypeResult::Beep);
    EXPECT_FALSE(logic.CanUndo());
    EXPECT_EQ(*data.ByteAt(5), 0x41);
}

TEST_F(MappedFileTest, APageThatCannotBeReadShowsQuestionMarksAndIsTriedAgain)
{
    const std::size_t page = CMappedFile::kPageSize;
    auto source = std::make_shared<MemorySectorSource>(std::vector<std::uint8_t>(3 * page, 0x42));
    bool failing = true;
    // Fails reads that start in the second page and lets the others through by returning nullopt.
    // The flag is captured by reference, so clearing it later makes the same page readable without
    // a new source.
    source->SetInterceptor([&](std::uint64_t position, std::size_t) -> std::optional<SourceRead> {
        if (failing && position >= page && position < 2 * page) return SourceRead{0, EIO};
        return std::nullopt;
    });
    auto volume = std::make_shared<CVolume>();
    volume->SetSourceOpener([source](int&) { return source; }, "failing.img");
    // This volume is put together by hand and not by FromMemory, so its size is set here to match
    // the source's three pages.
    volume->size = 3 * page;
    CMappedFile data;
    data.OpenVolume(volume);
    CHexEditLogic logic(data, HexEditorVariant::Editor());
    logic.Reset();

    // Starts out true so that the false checked below must have come from LayoutLine.
    bool readable = true;
    HexLineLayout line = logic.LayoutLine(page, readable);
    EXPECT_FALSE(readable);
    EXPECT_EQ(line.units[0].text, "??");
    EXPECT_EQ(line.units[1].text, " ??");
    EXPECT_EQ(line.cells[0].character, U'.');
    EXPECT_EQ(errorLines("not read"), 1);
    logic.LayoutLine(page + 16, readable);  // the same page: no second line
    EXPECT_EQ(errorLines("not read"), 1);
    EXPECT_EQ(logic.LayoutLine(2 * page, readable).units[0].text, "42");
    EXPECT_TRUE(readable);

    // A file whose page fails: typing there is refused.
    logic.SetSelection(static_cast<std::int64_t>(page), static_cast<std::int64_t>(page));
    // A range with an unreadable byte yields no text at all, not a copy with question marks in it.
    EXPECT_FALSE(logic.CopyText(page, page + 4).has_value());

    failing = false;
    logic.LayoutLine(page, readable);
    EXPECT_FALSE(readable);  // not again in the same pass
    // The source already works again, but the failure is remembered for the pass. Only a new pass
    // reads the page again, which keeps a bad page from being retried for each line drawn.
    data.BeginPass();
    logic.LayoutLine(page, readable);
    EXPECT_TRUE(readable);
}

TEST_F(MappedFileTest, AFileWhosePageFailsLogsTheSystemTextAndRefusesTyping)
{
    // Claims to be writable and accepts every write, so a refused keystroke can only come from the
    // failed read. Only a read starting at 0 fails, which is the one that fetches the first page.
    class Failing : public HexByteSource {
    public:
        std::uint64_t Size() const override { return 1 << 20; }
        bool Writable() const override { return true; }
        Result Read(std::span<std::uint8_t> buffer, std::uint64_t position) override
        {
            if (position == 0) return {0, EIO};
            std::fill(buffer.begin(), buffer.end(), 1);
            return {buffer.size(), 0};
        }
        bool WriteByte(std::uint64_t, std::uint8_t) override { return true; }
    };
    CMappedFile data;
    data.OpenSource(std::make_unique<Failing>());
    CHexEditLogic logic(data, HexEditorVariant::Editor());
    logic.Reset();
    logic.SetSelection(3, 3);
    EXPECT_EQ(logic.Type(U'A'), TypeResult::Beep);
    EXPECT_EQ(errorLines(std::strerror(EIO)), 1);
    EXPECT_FALSE(logic.CanUndo());
    data.BeginPass();
    // The new pass tries the page again and fails again, yet the log still holds one line: a
    // repeated failure of the same page is not reported twice.
    EXPECT_EQ(logic.Type(U'A'), TypeResult::Beep);
    EXPECT_EQ(errorLines(std::strerror(EIO)), 1);
    // The next page reads well, so the refusal belongs to the failed page and not to the whole
    // source.
    logic.SetSelection(CMappedFile::kPageSize, CMappedFile::kPageSize);
    EXPECT_EQ(logic.Type(U'A'), TypeResult::Typed);
}

TEST_F(MappedFileTest, AWalkFromStartToEndKeepsAtMost64Pages)
{
    const fs::path file = dir_ / "walk.img";
    std::ofstream(file).close();
    // 100 full pages and 5 bytes more, so the walk passes far more pages than may be kept and ends
    // in a partial one.
    fs::resize_file(file, 100 * CMappedFile::kPageSize + 5);
    CMappedFile data;
    ASSERT_TRUE(data.Open(file));
    for (std::uint64_t offset = 0; offset < data.Size(); offset += 4096) ASSERT_TRUE(data.Line(offset));
    EXPECT_LE(data.CachedPages(), CMappedFile::kMaxPages);
    // A line starts at the offset asked for and stops at the end of the data: from Size() - 1 one
    // byte is left, though the last page holds 5.
    EXPECT_EQ(data.Line(data.Size() - 1)->size(), 1u);
}

}  // namespace
}  // namespace recovery
