#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <zlib.h>

#include "backup/model/FileUtils.h"
#include "platform/core/LocaleText.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Utils.h"
#include "backup/model/WorkFolderHold.h"
#include "platform/core/ProgramFolder.h"
#include "platform/net/FakeMailSender.h"
#include "platform/shell/FakeShell.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::registry::Hive;

namespace {

// Installs a fake for one test and puts the previous service back.
template <typename Fake, typename Install>
class Scoped {
public:
    explicit Scoped(Install install) : install_(install), fake_(std::make_shared<Fake>()), previous_(install(fake_)) {}
    ~Scoped() { install_(previous_); }
    Fake& operator*() { return *fake_; }
    Fake* operator->() { return fake_.get(); }

private:
    Install install_;
    std::shared_ptr<Fake> fake_;
    decltype(install_(nullptr)) previous_;
};

template <typename Fake, typename Install>
Scoped<Fake, Install> scoped(Install install)
{
    return Scoped<Fake, Install>(install);
}

void seedProfile(int number, const std::string& name)
{
    platform::registry::RegistryKey key;
    key.setRootKey(Hive::LocalMachine);
    ASSERT_TRUE(key.openKey("\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB\\Hardware Profiles\\" +
                                IntToStrPad4(number),
                            true));
    if (!name.empty()) key.writeString("FriendlyName", name);
}

void setCurrentProfile(int number)
{
    platform::registry::RegistryKey key;
    key.setRootKey(Hive::LocalMachine);
    ASSERT_TRUE(key.openKey("\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB", true));
    key.writeInteger("CurrentConfig", number);
}

}  // namespace

TEST(Utils, VersionRecords)
{
    EXPECT_EQ(OSVersionInfo().dwOSVersionInfoSize, 148u);
    EXPECT_EQ(OSVersionInfo().dwPlatformId, VER_PLATFORM_WIN32_NT);

    EXPECT_EQ(BuildFromFileVersion("1.0.0.123"), "123");
    EXPECT_EQ(BuildFromFileVersion("2.1.0.4.5"), "4.5");
    EXPECT_EQ(BuildFromFileVersion("1.0.0."), "");
    EXPECT_EQ(BuildFromFileVersion("1.0"), "1.0");
    EXPECT_EQ(BuildFromFileVersion(""), "");
    const TProgramVersionInfo& info = ProgramVersionInfo();
    EXPECT_FALSE(info.ProductName.empty());
    EXPECT_EQ(info.Build, BuildFromFileVersion(info.FileVersion));
}

TEST(Utils, ProgramFolderEndsWithASlash)
{
    const std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(fs::path(folder).parent_path(), platform::programFile().parent_path());
}

TEST(Utils, WorkFoldersArePrivateAndNeverShared)
{
    fwtest::TempDir base;
    std::error_code ec;
    const std::string a = GetWorkFolder(false, base.path().string(), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string b = GetWorkFolder(false, base.path().string(), ec);
    ASSERT_FALSE(ec);
    EXPECT_NE(a, b);  // two runs at once never share a folder
    for (const std::string& folder : {a, b}) {
        EXPECT_EQ(folder.back(), '/');
        EXPECT_EQ(fs::path(folder).parent_path().parent_path(), base.path());
        EXPECT_EQ(fs::path(folder).parent_path().filename().string().rfind("~Vellumkeep-", 0), 0u) << folder;
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // The system folder, and an empty custom base, mean $TMPDIR.
    const fs::path tmp = std::getenv("TMPDIR");
    EXPECT_EQ(fs::path(GetWorkFolder(true, base.path().string(), ec)).parent_path().parent_path(), tmp);
    EXPECT_EQ(fs::path(GetWorkFolder(false, "  ", ec)).parent_path().parent_path(), tmp);

    // A missing base is made first.
    const std::string nested = GetWorkFolder(false, (base / "x/y").string(), ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(fs::is_directory(nested));
}

TEST(Utils, WorkFolderFailureIsReported)
{
    fwtest::TempDir base;
    fwtest::writeFile(base / "file", "");
    std::error_code ec;
    EXPECT_EQ(GetWorkFolder(false, (base / "file").string(), ec), "");
    EXPECT_TRUE(ec);
    EXPECT_EQ(GetWorkFolder(false, "c:\\Temp\\", ec), "");  // not a path here; never made in the current folder
    EXPECT_TRUE(ec);
    ::chmod(base.path().c_str(), 0500);
    if (::access(base.path().c_str(), W_OK) != 0) {  // root may write anyway
        EXPECT_EQ(GetWorkFolder(false, base.path().string(), ec), "");
        EXPECT_TRUE(ec);
    }
    ::chmod(base.path().c_str(), 0700);
}

// A run removes the work folders that killed runs left, and nothing else:
// not a folder a running run holds, not one a run ended and left its files
// in, not a folder of another name or a link to one.
TEST(Utils, LeftWorkFoldersOfKilledRunsAreRemoved)
{
    fwtest::TempDir base;
    std::error_code ec;
    const auto made = [&](const std::string& file) {
        const std::string folder = GetWorkFolder(false, base.path().string(), ec);
        fwtest::writeFile(fs::path(folder) / file, "x");
        return folder;
    };
    const std::string own = GetWorkFolder(false, base.path().string(), ec);
    platform::UniqueFd ownHold = HoldWorkFolder(own);
    ASSERT_TRUE(ownHold);

    const std::string killed = made(".encrypt-ahead-file.crypt");
    { platform::UniqueFd hold = HoldWorkFolder(killed); }  // the run died holding it
    const std::string running = made("a.zip");
    platform::UniqueFd runningHold = HoldWorkFolder(running);
    // A run that ended takes what it left (a file it could not store) with its folder.
    const std::string ended = made("kept.tmp");
    fs::create_directories(fs::path(ended) / "sub");
    fwtest::writeFile(fs::path(ended) / "sub" / "inner.tmp", "x");
    {
        platform::UniqueFd hold = HoldWorkFolder(ended);
        ReleaseWorkFolder(ended, hold);
    }
    EXPECT_FALSE(fs::exists(ended));
    const std::string unmarked = made("b.zip");
    fs::create_directories(base / "~Vellumkeep-other1x" / "sub");
    fwtest::TempDir elsewhere;
    fwtest::writeFile(elsewhere / ".vellumkeep-run", "");
    fs::create_directory_symlink(elsewhere.path(), base / "~Vellumkeep-linked");

    EXPECT_EQ(RemoveLeftWorkFolders(own), 1);

    EXPECT_FALSE(fs::exists(killed));
    for (const std::string& stays : {own, running, unmarked}) EXPECT_TRUE(fs::is_directory(stays)) << stays;
    EXPECT_TRUE(fs::exists(base / "~Vellumkeep-other1x/sub"));
    EXPECT_TRUE(fs::exists(elsewhere / ".vellumkeep-run"));

    // The run's own folder goes at its end, and only that one.
    ReleaseWorkFolder(own, ownHold);
    EXPECT_TRUE(fs::is_directory(running));
    EXPECT_FALSE(fs::exists(own));
}

TEST(Utils, HardwareProfilesFromTheLocalMachineHive)
{
    fwtest::ScopedRegistry registry;
    EXPECT_EQ(GetHardwareProfileName(), "");  // a fresh system has none
    EXPECT_EQ(GetHardwareProfileNames(), "");

    seedProfile(1, "Docked");
    seedProfile(2, "Away from desk");
    seedProfile(3, "");  // key without a name
    seedProfile(5, "After a gap");
    setCurrentProfile(2);
    EXPECT_EQ(GetHardwareProfileName(), "Away from desk");
    EXPECT_EQ(GetHardwareProfileNames(), "Docked,\"Away from desk\",");  // stops at the first missing key

    setCurrentProfile(4);
    EXPECT_EQ(GetHardwareProfileName(), "");
    setCurrentProfile(0);
    EXPECT_EQ(GetHardwareProfileName(), "");
    setCurrentProfile(9999);
    EXPECT_EQ(GetHardwareProfileName(), "");
}

TEST(Utils, ShortCutToHotKey)
{
    struct Case {
        std::uint16_t shortcut;
        std::uint16_t key;
        unsigned modifiers;
    } cases[] = {
        {0x0041, 0x41, 0},
        {0x4000 | 0x0041, 0x41, MOD_CONTROL},
        {0x2000 | 0x8000 | 0x0070, 0x70, MOD_SHIFT | MOD_ALT},
        {0xE000 | 0x0020, 0x20, MOD_SHIFT | MOD_CONTROL | MOD_ALT},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        std::uint16_t key = 0xFFFF;
        unsigned modifiers = 99;
        ShortCutToHotKey(c.shortcut, key, modifiers);
        EXPECT_EQ(key, c.key) << c.shortcut;
        EXPECT_EQ(modifiers, c.modifiers) << c.shortcut;
    }
}

TEST(Utils, AutoStartValueAndDesktopEntryStayInStep)
{
    fwtest::ScopedRegistry registry;
    EXPECT_FALSE(IsAutoStartSet());

    SetAutoStart();
    EXPECT_TRUE(IsAutoStartSet());
    TSafeRegistry reg;
    ASSERT_TRUE(reg.openKeyReadOnly("Software\\Microsoft\\Windows\\CurrentVersion\\Run"));
    EXPECT_EQ(reg.ReadStringDef("Vellumkeep", ""), platform::programFile().string() + " /SYSTEMSTARTUP");
    EXPECT_EQ(reg.getDataType("Vellumkeep"), platform::registry::REG_SZ);
    reg.closeKey();

    const fs::path entry = AutoStartDesktopFile();
    EXPECT_EQ(entry, platform::userConfigHome() / "autostart" / "Vellumkeep.desktop");
    const std::string text = fwtest::readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Vellumkeep\nExec=\"" + platform::programFile().string() +
                        "\" /SYSTEMSTARTUP\nTerminal=false\n");

    RemoveAutoStart();
    EXPECT_FALSE(IsAutoStartSet());
    EXPECT_FALSE(fs::exists(entry));
    RemoveAutoStart();  // nothing to remove is fine
}

TEST(Utils, DesktopExecLineQuotesThePath)
{
    EXPECT_EQ(DesktopExecLine("/opt/Vellum keep/vk", {"/SYSTEMSTARTUP"}), "\"/opt/Vellum keep/vk\" /SYSTEMSTARTUP");
    // ", `, $ and \ take a backslash inside the quotes, % is doubled, and the
    // backslashes are then escaped once more as the file's string rule asks.
    EXPECT_EQ(DesktopExecLine("/a\"b`c$d\\e%f", {}), "\"/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f\"");
    // Arguments are quoted only where they must be, each stays one argument.
    EXPECT_EQ(DesktopExecLine("/p", {"/RunTaskById=AB12", "/ExitWhenIdle"}), "\"/p\" /RunTaskById=AB12 /ExitWhenIdle");
    EXPECT_EQ(DesktopExecLine("/p", {"/RunTaskById=A B\"c", "50%", ""}),
              "\"/p\" \"/RunTaskById=A B\\\\\"c\" 50%% \"\"");
    EXPECT_EQ(DesktopEntryString("a\nExec=x\t\\"), "a\\nExec=x\\t\\\\");
}

TEST(Utils, ShellOpenReportsAFailureInTheErrorBox)
{
    auto shell = scoped<platform::shell::FakeShell>(platform::shell::installShell);
    auto boxes = scoped<platform::ui::FakeMessageBoxes>(platform::ui::installMessageBoxes);

    EXPECT_TRUE(ShellOpen("/usr/bin/prog", "/a \"b c\""));
    ASSERT_EQ(shell->requests.size(), 1u);
    EXPECT_EQ(shell->requests[0].target, "/usr/bin/prog");
    EXPECT_EQ(shell->requests[0].parameters, "/a \"b c\"");
    EXPECT_TRUE(shell->requests[0].program);
    EXPECT_TRUE(ShellOpenDocument("https://example.org"));
    ASSERT_EQ(shell->requests.size(), 2u);
    EXPECT_FALSE(shell->requests[1].program) << "a document or address is opened, never run";
    EXPECT_TRUE(boxes->shown.empty());

    shell->result = {2, "No such file or directory"};
    EXPECT_FALSE(ShellOpen("explorer.exe", "/tmp"));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
    EXPECT_EQ(boxes->shown[0].text,
              "Unable to execute external program \"explorer.exe\". (Description: No such file or directory; "
              "System error code: 2).");
    EXPECT_EQ(boxes->shown[0].icon, platform::ui::MessageIcon::Error);
    EXPECT_EQ(boxes->shown[0].buttons, platform::ui::MessageButtons::Ok);
}

TEST(Utils, SoundsRelativeToTheProgramFolder)
{
    auto player = scoped<platform::sound::FakeSoundPlayer>(platform::sound::installSoundPlayer);
    PlaySoundFile("Media\\Male Voice\\Male Error.wav");
    PlaySoundFile("/usr/share/sounds/x.wav");
    StopSound();
    const std::string folder = platform::programFolder().string();
    EXPECT_EQ(player->calls, (std::vector<std::string>{"play " + folder + "/Media/Male Voice/Male Error.wav",
                                                        "play /usr/share/sounds/x.wav", "stop"}));
}

TEST(Utils, SendEmailPassesEveryField)
{
    auto sender = scoped<platform::net::FakeMailSender>(platform::net::installMailSender);
    EXPECT_TRUE(SendEmail("to@x.org", "from@x.org", "Subject", "pw", "user", true, "smtp.x.org", 587, "Body"));
    sender->result = false;
    EXPECT_FALSE(SendEmail("to@x.org", "from@x.org", "S", "pw", "user", false, "smtp.x.org", 25, "B"));

    ASSERT_EQ(sender->sent.size(), 2u);
    const auto& first = sender->sent[0];
    EXPECT_EQ(first.message.to, "to@x.org");
    EXPECT_EQ(first.message.from, "from@x.org");
    EXPECT_EQ(first.message.subject, "Subject");
    EXPECT_EQ(first.message.body, "Body");
    EXPECT_EQ(first.server.host, "smtp.x.org");
    EXPECT_EQ(first.server.port, 587);
    EXPECT_TRUE(first.server.useAuthentication);
    EXPECT_EQ(first.server.user, "user");
    EXPECT_EQ(first.server.password, "pw");
    // Without authentication the credentials are not handed on.
    EXPECT_FALSE(sender->sent[1].server.useAuthentication);
    EXPECT_EQ(sender->sent[1].server.password, "");
    EXPECT_GT(first.server.overallTimeout.count(), 0);
}

TEST(Utils, FileCrc32MatchesZlib)
{
    fwtest::TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65521}, std::size_t{65522}, std::size_t{200000}}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        fwtest::writeFile(dir / "f", bytes);
        std::uint32_t crc = 1;
        ASSERT_TRUE(GetFileCrc32(dir / "f", crc));
        EXPECT_EQ(crc, ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size))) << size;
    }
    std::uint32_t crc = 1;
    EXPECT_FALSE(GetFileCrc32(dir / "missing", crc));
    EXPECT_EQ(crc, 0u);
}

TEST(Utils, TypeNamesComeFromTheNameAlone)
{
    std::string name;
    ASSERT_TRUE(GetShellTypeName("/nowhere/report.pdf", 0, name));  // the file need not exist
    EXPECT_NE(name.find("PDF"), std::string::npos) << name;
    EXPECT_FALSE(GetFileTypeName("/nowhere/photo.jpg").empty());
    EXPECT_NE(GetFileTypeName("/nowhere/folder.pdf", FILE_ATTRIBUTE_DIRECTORY), GetFileTypeName("/nowhere/x.pdf"));
}

// The date filters and the storages read one file's date through the same
// rule: a file written at 12:00:01 is 12:00:02 for both.
TEST(Utils, FileDatesFollowOneDosRuleInFiltersAndStorages)
{
    struct Case {
        platform::TDateTime written;
        platform::TDateTime expected;  // -1 for "out of the DOS range"
    };
    const Case cases[] = {
        {platform::encodeDateTime(2008, 1, 31, 12, 0, 0), platform::encodeDateTime(2008, 1, 31, 12, 0, 0)},
        {platform::encodeDateTime(2008, 1, 31, 12, 0, 1), platform::encodeDateTime(2008, 1, 31, 12, 0, 2)},
        // The carry runs through minutes, hours and the month's end.
        {platform::encodeDateTime(2008, 1, 31, 23, 59, 59), platform::encodeDateTime(2008, 2, 1, 0, 0, 0)},
        {platform::encodeDateTime(1979, 12, 31, 12, 0, 0), -1.0},
        {platform::encodeDateTime(2108, 1, 1, 12, 0, 0), -1.0},
    };
    fwtest::TempDir dir;
    const fs::path file = dir / "f";
    fwtest::writeFile(file, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::formatLocalDateTime(c.written));
        const auto when = platform::fromDateTime(c.written);
        const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
        EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(platform::unixToFileTime(seconds)), c.expected);

        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_DOUBLE_EQ(GetFileDateTime(file.string()), c.expected < 0 ? 0.0 : c.expected);
    }
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(0), -1.0);  // 1601
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(UINT64_MAX), -1.0);
}
