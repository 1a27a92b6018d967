/*
 * Exercises TSafeRegistry, whose reads give the caller's default when a value is missing or has an
 * unsuitable type or size, and whose integer and string writes do nothing when the key cannot be
 * written. The fixture opens one writable key. Tests either plant raw values with put and read
 * them through the typed readers, or use the typed writers and look at the stored type and bytes.
 */
#include <gtest/gtest.h>

#include <array>

#include "backup/model/SafeRegistry.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::registry;

namespace {

class SafeRegistryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(reg.openKey("\\Software\\Fern Wright\\Vellumkeep\\1.0\\Test", true)); }
    // A failed assertion ends this helper alone, not the test that called it.
    void put(const char* name, std::uint32_t type, Bytes data) { ASSERT_TRUE(reg.writeValue(name, type, data)); }

    // Declared before reg, so it is set up first and outlives it.
    fwtest::ScopedRegistry registry;
    TSafeRegistry reg;
};

TEST_F(SafeRegistryTest, ReadsFallBackToTheirDefaultOnWrongTypes)
{
    put("dword5", REG_DWORD, encodeDword(5));
    put("textOne", REG_SZ, encodeString("1"));
    put("text12", REG_SZ, encodeString("12"));
    // Two bytes are too short for a DWORD, so the read below gives its default 9.
    put("short", REG_DWORD, {1, 0});

    EXPECT_TRUE(reg.ReadBoolDef("dword5", false));
    EXPECT_FALSE(reg.ReadBoolDef("textOne", false));
    EXPECT_TRUE(reg.ReadBoolDef("textOne", true));
    // Text is not parsed as a number: "12" gives -3, not 12.
    EXPECT_EQ(reg.ReadIntegerDef("text12", -3), -3);
    EXPECT_EQ(reg.ReadIntegerDef("dword5", -3), 5);
    EXPECT_EQ(reg.ReadIntegerDef("short", 9), 9);
    EXPECT_EQ(reg.ReadIntegerDef("missing", 42), 42);
    EXPECT_EQ(reg.ReadStringDef("dword5", "def"), "def");
    EXPECT_EQ(reg.ReadStringDef("missing", "def"), "def");
}

TEST_F(SafeRegistryTest, StringReadRules)
{
    put("expand", REG_EXPAND_SZ, encodeString("%HOME%\\x"));
    put("empty", REG_SZ, {});
    put("emptyBinary", REG_BINARY, {});
    EXPECT_EQ(reg.ReadStringDef("expand", "d"), "%HOME%\\x");
    // An empty value counts as present, so the result is empty text and not "d".
    EXPECT_EQ(reg.ReadStringDef("empty", "d"), "");
    EXPECT_EQ(reg.ReadStringDef("emptyBinary", "d"), "");

    std::string out = "old";
    reg.ReadStringDef("missing", out, "def");
    EXPECT_EQ(out, "def");
}

TEST_F(SafeRegistryTest, DatesNeedExactlyEightBinaryBytes)
{
    reg.WriteDateTimeSafe("when", 45123.5);
    // One stored value serves the date, time and date-time readers; none of them cuts off the day
    // or the fraction.
    EXPECT_EQ(reg.ReadDateDef("when", 0), 45123.5);
    EXPECT_EQ(reg.ReadTimeDef("when", 0), 45123.5);
    EXPECT_EQ(reg.ReadDateTimeDef("when", 0), 45123.5);

    put("four", REG_BINARY, {1, 2, 3, 4});
    put("nine", REG_BINARY, Bytes(9, 1));
    put("eightNone", REG_NONE, Bytes(8, 1));
    for (const char* name : {"four", "nine", "eightNone", "missing"}) EXPECT_EQ(reg.ReadDateDef(name, 7.25), 7.25) << name;
}

TEST_F(SafeRegistryTest, BinaryReadsFitTheBufferOrLeaveItAlone)
{
    put("eight", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
    put("two", REG_BINARY, {0xAA, 0xBB});
    put("none", REG_NONE, {0x11});
    put("multi", REG_MULTI_SZ, encodeMultiString({"a"}));
    put("text", REG_SZ, encodeString("a"));
    put("dword", REG_DWORD, encodeDword(1));

    std::array<std::uint8_t, 4> buf{9, 9, 9, 9};
    // Eight bytes do not fit into four, so nothing is copied, not even the first four.
    EXPECT_EQ(reg.ReadBinaryDataSafe("eight", buf.data(), buf.size()), 0u);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
    EXPECT_EQ(reg.ReadBinaryDataSafe("two", buf.data(), buf.size()), 2u);
    EXPECT_EQ(buf, (std::array<std::uint8_t, 4>{0xAA, 0xBB, 9, 9}));
    EXPECT_EQ(reg.ReadBinaryDataSafe("none", buf.data(), buf.size()), 1u);
    // The single string "a" takes three bytes: the letter, its terminator and the one that closes
    // the list.
    EXPECT_EQ(reg.ReadBinaryDataSafe("multi", buf.data(), buf.size()), 3u);
    for (const char* name : {"text", "dword", "missing"}) EXPECT_EQ(reg.ReadBinaryDataSafe(name, buf.data(), buf.size()), 0u) << name;
}

TEST_F(SafeRegistryTest, WritesStoreTheDocumentedTypes)
{
    reg.WriteBoolSafe("b", true);
    reg.WriteIntegerSafe("i", -2);
    reg.WriteStringSafe("s", "text");
    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(reg.WriteBinaryDataSafe("bin", bytes, sizeof bytes));
    EXPECT_EQ(reg.readValue("b"), (Value{REG_DWORD, encodeDword(1)}));
    // -2 as an unsigned 32-bit number is 0xFFFFFFFE.
    EXPECT_EQ(reg.readValue("i"), (Value{REG_DWORD, encodeDword(0xFFFFFFFE)}));
    EXPECT_EQ(reg.readValue("s"), (Value{REG_SZ, encodeString("text")}));
    EXPECT_EQ(reg.readValue("bin"), (Value{REG_BINARY, {1, 2, 3}}));
}

TEST_F(SafeRegistryTest, WritesIntoReadOnlyOrMissingKeysAreIgnored)
{
    reg.WriteIntegerSafe("keep", 1);
    // The same key is reopened read-only, so the 2 is dropped and the earlier 1 is read back.
    ASSERT_TRUE(reg.openKeyReadOnly("\\Software\\Fern Wright\\Vellumkeep\\1.0\\Test"));
    reg.WriteIntegerSafe("keep", 2);
    reg.WriteStringSafe("new", "x");
    const std::uint8_t b = 1;
    EXPECT_FALSE(reg.WriteBinaryDataSafe("bin", &b, 1));
    EXPECT_EQ(reg.ReadIntegerDef("keep", 0), 1);
    EXPECT_FALSE(reg.valueExists("new"));

    EXPECT_FALSE(reg.openKey("\\No\\Such\\Key", false));
    reg.WriteIntegerSafe("stray", 3);
    EXPECT_FALSE(reg.WriteBinaryDataSafe("bin", &b, 1));
    EXPECT_EQ(reg.ReadIntegerDef("stray", 9), 9);
}

}  // namespace
