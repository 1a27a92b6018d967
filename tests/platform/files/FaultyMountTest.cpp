// The FUSE file system the failing-media tests stand on: each fault must do
// what those tests take it to do, or they prove nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/FaultyMount.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

namespace {

struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// A read's result: bytes read, or minus the error.
long readAt(const std::filesystem::path& file, off_t offset, size_t size)
{
    Fd in(::open(file.c_str(), O_RDONLY));
    if (in.fd < 0) return -errno;
    std::string buffer(size, '\0');
    const ssize_t got = ::pread(in.fd, buffer.data(), size, offset);
    return got < 0 ? -errno : got;
}

timespec modified(const std::filesystem::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mtim;
}

}  // namespace

TEST(FaultyMountTest, EachRuleFailsWhatItNamesAndNothingElse)
{
    fwtest::TempDir dir;
    std::filesystem::create_directories(dir / "backing");
    fwtest::writeFile(dir / "backing" / "image", std::string(4 * 4096, 'x'));
    fwtest::writeFile(dir / "backing" / "other", "other");
    fwtest::FaultyMount mount(dir / "backing", dir / "mnt", {.directIo = true});
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    const auto image = mount.root() / "image";

    // Bad pages: reads that touch them fail and are logged; the rest read.
    mount.setRules("eio-read /image 4096 4096\n");
    EXPECT_EQ(readAt(image, 4096 + 512, 512), -EIO);
    EXPECT_EQ(readAt(image, 0, 8192), -EIO);
    EXPECT_EQ(readAt(image, 0, 4096), 4096);
    EXPECT_EQ(readAt(image, 8192, 8192), 8192);
    EXPECT_EQ(mount.failedReads(), (std::vector<std::string>{"/image 4608 512", "/image 0 8192"}));

    mount.setRules("eio-open /other\n");
    EXPECT_EQ(readAt(mount.root() / "other", 0, 5), -EIO);
    EXPECT_EQ(readAt(image, 4096, 4096), 4096);  // the earlier rules are gone

    // Times that never stick, and whole seconds.
    const timespec before = modified(image);
    mount.setRules("drop-times\n");
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
    EXPECT_EQ(modified(image).tv_sec, before.tv_sec);
    mount.setRules("time-granularity 2\n");
    const timespec odd[2] = {{1001, 700}, {1001, 700}};
    EXPECT_EQ(::utimensat(AT_FDCWD, image.c_str(), odd, 0), 0);
    EXPECT_EQ(modified(image).tv_sec, 1000);
    EXPECT_EQ(modified(image).tv_nsec, 0);

    // Renames that never happen.
    mount.setRules("drop-renames\n");
    EXPECT_EQ(::rename((mount.root() / "other").c_str(), (mount.root() / "moved").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "backing" / "other"));
    EXPECT_FALSE(std::filesystem::exists(dir / "backing" / "moved"));

    // Writes past a size answer success and are lost.
    mount.setRules("lose-writes-beyond /other 2\n");
    {
        Fd out(::open((mount.root() / "other").c_str(), O_WRONLY | O_TRUNC));
        ASSERT_GE(out.fd, 0);
        EXPECT_EQ(::write(out.fd, "abcdef", 6), 6);
    }
    EXPECT_EQ(fwtest::readFile(dir / "backing" / "other"), "ab");

    // A held read waits, once logged, until its rule goes; then it reads.
    mount.setRules("hold /other\n");
    std::atomic<long> got = 0;
    std::thread reader([&] { got = readAt(mount.root() / "other", 0, 2); });
    const bool held = fwtest::pollUntil([&] { return !mount.held().empty(); });
    EXPECT_TRUE(held);
    EXPECT_EQ(got, 0) << "read while held";
    mount.setRules("");
    reader.join();
    EXPECT_EQ(got, 2);
    EXPECT_EQ(mount.held(), std::vector<std::string>{"/other"});
}
