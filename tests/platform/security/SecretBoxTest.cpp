/*
 * Checks how secrets are sealed into marked text with a key kept in a file, and how they are
 * opened again. protect() seals plain text but passes sealed text through, seal() encrypts on each
 * call, open() accepts sealed text only, and reveal() also returns unmarked legacy text as it
 * stands. The key file is the state they share: sealing makes it when it is first needed, and
 * reading never does. The tests then remove, damage or expose that file and check that no stored
 * secret is lost or given away.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/security/SecretBox.h"
#include "tests/support/TestEnvironment.h"

using platform::security::SecretBox;
namespace fs = std::filesystem;

namespace {

// The members build on each other in this order: the folder, the key path inside it, then the box
// on that path. The key file does not exist when a test starts.
class SecretBoxTest : public testing::Test {
protected:
    fwtest::TempDir dir;
    fs::path keyFile = dir / "keys" / "secrets.key";
    SecretBox box{keyFile};
};

TEST_F(SecretBoxTest, SealsAndOpensWithAPrivateKeyMadeOnFirstUse)
{
    // An empty secret goes through both calls without needing a key.
    EXPECT_EQ(box.reveal(box.protect("").value()), "");
    EXPECT_FALSE(fs::exists(keyFile)) << "no key for an empty secret";

    const auto stored = box.protect("pa55 wörd");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(SecretBox::isSealed(*stored));
    EXPECT_EQ(stored->find("pa55"), std::string::npos);
    EXPECT_EQ(box.reveal(*stored), "pa55 wörd");

    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    // Only the owner may read or write the key, and it holds exactly 32 bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(std::distance(fs::directory_iterator(keyFile.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left beside the key";
}

TEST_F(SecretBoxTest, StoredTextIsNeverSealedTwice)
{
    const std::string stored = box.protect("secret").value();
    // protect() recognises its own output, so saving a value that was loaded in stored form does
    // not wrap it a second time.
    EXPECT_EQ(box.protect(stored).value(), stored);
    // The second argument is the text stored so far. It is kept when it already holds this secret,
    // although sealing afresh would give a different text; a changed secret is sealed anew.
    EXPECT_EQ(box.protect("secret", stored).value(), stored) << "same secret keeps its stored text";
    const std::string changed = box.protect("other", stored).value();
    EXPECT_NE(changed, stored);
    EXPECT_EQ(box.reveal(changed), "other");
    EXPECT_NE(box.seal("secret").value(), stored) << "every seal takes a fresh nonce";
}

TEST_F(SecretBoxTest, PlainLegacyTextReadsAsItself)
{
    EXPECT_EQ(box.reveal("legacy"), "legacy");
    // open() is the strict one: unmarked text is no sealed secret, so it gives nothing where
    // reveal() gives the text.
    EXPECT_FALSE(box.open("legacy"));
    EXPECT_FALSE(fs::exists(keyFile)) << "reading makes no key";
}

TEST_F(SecretBoxTest, TextThatDoesNotOpenRevealsNothingAndKeepsItsStoredForm)
{
    const std::string stored = box.protect("secret").value();
    std::string tampered = stored;
    // One character is swapped for "A", or for "B" if it is an "A" already, so the text differs in
    // either case.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    // A changed text, one too short to hold a secret, one that cannot be decoded, and the marker
    // alone.
    const std::string cases[] = {
        tampered,
        std::string(platform::security::kSealedMarker) + "AAAA",
        std::string(platform::security::kSealedMarker) + "not base64 !",
        std::string(platform::security::kSealedMarker),
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(box.open(text)) << text;
        EXPECT_FALSE(box.reveal(text)) << "never the stored text as if it were the secret";
        // Text that cannot be opened is still handed back unchanged, so a save does not destroy a
        // secret whose key may return.
        EXPECT_EQ(box.protect(text).value(), text);
    }
    SecretBox otherUser(dir / "other.key");
    // Sealing something first gives the second box a key of its own, so the failure below comes
    // from the wrong key and not from a missing one.
    EXPECT_EQ(otherUser.protect("x").has_value(), true);
    EXPECT_FALSE(otherUser.reveal(stored)) << "another key cannot open it";
}

TEST_F(SecretBoxTest, MissingKeyLosesNothingUntilItIsBack)
{
    const std::string stored = box.protect("secret").value();
    fs::rename(keyFile, dir / "saved.key");
    // The same box object fails here and works again below, so it goes by the file as it is now,
    // not by a key remembered from an earlier call.
    EXPECT_FALSE(box.reveal(stored));
    // A new key made at this point would take the place of the one that can still open the stored
    // text.
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_EQ(box.protect(stored).value(), stored);

    fs::rename(dir / "saved.key", keyFile);
    EXPECT_EQ(box.reveal(stored), "secret");
}

TEST_F(SecretBoxTest, DamagedKeyIsMovedAsideNeverOverwritten)
{
    const std::string stored = box.protect("secret").value();
    const std::string original = fwtest::readFile(keyFile);
    // Keeps 20 of the 32 bytes, too few for a key.
    fwtest::writeFile(keyFile, original.substr(0, 20));  // truncated

    EXPECT_FALSE(box.reveal(stored));
    testing::internal::CaptureStderr();
    // Unlike the reveal() above, sealing needs a usable key: the damaged file is moved aside, a
    // new key is made and a warning goes to stderr.
    const std::string fresh = box.protect("new").value();
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("cannot be read"), std::string::npos) << warning;
    EXPECT_EQ(box.reveal(fresh), "new");

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(keyFile.parent_path()))
        if (entry.path() != keyFile) aside.push_back(entry.path());
    // Exactly one other file may lie beside the new key, and it must hold the damaged bytes
    // unchanged.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fwtest::readFile(aside[0]), original.substr(0, 20));

    // Putting the good key back makes the old secret readable again.
    fwtest::writeFile(keyFile, original);
    EXPECT_EQ(box.reveal(stored), "secret");
}

TEST(SecretBoxDefaultTest, KeyLiesBesideTheRegistryDatabase)
{
    // The registry has to be in place before the default path is asked for, since the path follows
    // its database.
    fwtest::ScopedRegistry registry;
    EXPECT_EQ(SecretBox::defaultKeyFile(), registry.databasePath().parent_path() / "secrets.key");
}

}  // namespace

// A key another user made, or one others can read, would hand them every
// secret sealed with it: it is refused, neither used nor replaced.
TEST_F(SecretBoxTest, AKeyOthersCanReadOrThatIsAnotherUsersIsRefused)
{
    // Sealing makes the key while everything is still in order; its bytes are kept to show later
    // that no case replaced it.
    const auto sealed = box.protect("secret");
    ASSERT_TRUE(sealed);
    const std::string key = fwtest::readFile(keyFile);

    // `spoil` breaks a single condition on the key or its folder, and `what` names the case in
    // failure messages.
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    std::vector<Case> cases{{"readable by others", [&] { fs::permissions(keyFile, fs::perms::others_read,
                                                                         fs::perm_options::add); }},
                            {"folder writable by others", [&] { fs::permissions(keyFile.parent_path(),
                                                                                fs::perms::others_write,
                                                                                fs::perm_options::add); }}};
    // Giving a file to another user takes root rights, so this case is added only when the tests
    // run as root.
    if (::geteuid() == 0)
        cases.push_back({"another user's", [&] { ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        testing::internal::CaptureStderr();
        // Both directions are refused: the key neither opens old secrets nor seals new ones.
        EXPECT_FALSE(box.open(*sealed));
        EXPECT_FALSE(box.seal("more"));
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("another user or gives others access"), std::string::npos) << message;
        EXPECT_EQ(fwtest::readFile(keyFile), key) << "left for the user to judge";

        // Puts back owner, file mode and folder mode whichever one was spoiled, so each case
        // starts from a good key. The last check shows that a refusal does not outlast its cause.
        ASSERT_EQ(::chown(keyFile.c_str(), ::geteuid(), ::getegid()), 0);
        fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(keyFile.parent_path(), fs::perms::owner_all);
        EXPECT_EQ(box.open(*sealed), "secret");
    }
}
