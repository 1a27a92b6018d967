#pragma once

// Old tasks put into the test's registry as REGEDIT4 text, the way users
// bring them over (`fwreg import`).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace importtest {

// "\n" written for readability; the format wants CR LF.
inline std::string withCrlf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += c;
    }
    return out;
}

inline void importReg(std::string_view text)
{
    const auto result =
        platform::registry::importRegText(*platform::registry::Database::openDefault(), withCrlf(text));
    ASSERT_TRUE(result.ok) << result.describe();
}

inline std::string fixturePath(std::string_view name)
{
    return std::string(FW_IMPORT_FIXTURES) + "/" + std::string(name);
}

}  // namespace importtest
