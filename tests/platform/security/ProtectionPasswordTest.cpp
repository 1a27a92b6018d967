/*
 * Checks how a protection password is set, stored and compared. A password lives as one stored
 * text that is either empty (no password), plain legacy text, or a salted hash that begins with a
 * marker. set() hashes a new password, fromStored() takes up any of the three forms, and protect()
 * turns legacy text into a hash while leaving the other two alone. matches() has to give the right
 * answer in every form.
 */
#include <gtest/gtest.h>

#include "platform/security/ProtectionPassword.h"

using namespace platform::security;

namespace {

// The lowest hashing cost the limits allow, so that the tests run quickly.
const PasswordHashLimits fast = PasswordHashLimits::minimum();

TEST(ProtectionPasswordTest, HashVerifiesOnlyTheRightPassword)
{
    ProtectionPassword password;
    ASSERT_TRUE(password.set("Open Sesame", fast));
    EXPECT_TRUE(password.isProtected());
    EXPECT_TRUE(isPasswordHash(password.storedText()));
    EXPECT_EQ(password.storedText().find("Sesame"), std::string::npos);
    EXPECT_TRUE(password.matches("Open Sesame"));
    for (const char* wrong : {"open sesame", "Open Sesame ", "", "Open"}) EXPECT_FALSE(password.matches(wrong)) << wrong;

    // The same password set twice gives two different texts, so stored texts cannot be compared to
    // find equal passwords; only matches() can tell.
    ProtectionPassword again;
    ASSERT_TRUE(again.set("Open Sesame", fast));
    EXPECT_NE(again.storedText(), password.storedText()) << "salted";
}

TEST(ProtectionPasswordTest, EmptyMeansNoPassword)
{
    ProtectionPassword password;
    EXPECT_FALSE(password.isProtected());
    EXPECT_TRUE(password.matches(""));
    EXPECT_FALSE(password.matches("x"));
    ASSERT_TRUE(password.set("x", fast));
    // Setting an empty password removes the protection. protect() then succeeds without doing
    // anything, so no hash of an empty password is ever stored.
    ASSERT_TRUE(password.set("", fast));
    EXPECT_FALSE(password.isProtected());
    EXPECT_EQ(password.storedText(), "");
    EXPECT_TRUE(password.protect(fast));
    EXPECT_EQ(password.storedText(), "");
}

TEST(ProtectionPasswordTest, LegacyPlainTextComparesUntilProtected)
{
    // Text without the marker is taken as the password itself.
    auto password = ProtectionPassword::fromStored("legacy");
    EXPECT_TRUE(password.isProtected());
    EXPECT_TRUE(password.matches("legacy"));
    EXPECT_FALSE(password.matches("Legacy"));
    EXPECT_FALSE(password.matches("legacy2"));

    ASSERT_TRUE(password.protect(fast));
    const std::string hash = password.storedText();
    EXPECT_TRUE(isPasswordHash(hash));
    EXPECT_TRUE(password.matches("legacy"));
    EXPECT_FALSE(password.matches("other"));
    ASSERT_TRUE(password.protect(fast));
    EXPECT_EQ(password.storedText(), hash) << "a hash is never hashed again";
}

TEST(ProtectionPasswordTest, MalformedHashesMatchNothing)
{
    const std::string marker(kPasswordHashMarker);
    // The marker alone decides that a text is a hash. A broken one therefore stays protected and
    // matches nothing, not even itself, instead of being compared as legacy plain text.
    for (const std::string& stored : {marker, marker + "$argon2id$v=19$m=8,t=1,p=1$xx$yy", marker + std::string(200, 'a')}) {
        const auto password = ProtectionPassword::fromStored(stored);
        EXPECT_TRUE(password.isProtected());
        EXPECT_FALSE(password.matches(""));
        EXPECT_FALSE(password.matches(stored));
    }
}

}  // namespace
