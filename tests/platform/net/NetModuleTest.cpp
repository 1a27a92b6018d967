#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/net/FtpClient.h"
#include "platform/net/MailSender.h"
#include "platform/net/NetModule.h"

namespace {

// Whether a library whose name holds the text is mapped into this process.
bool mapped(const std::string& library)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

// A program that talks to no server starts without POCO; the first client
// brings it in, and a client of each kind works from the same module.
TEST(NetModule, PocoIsLoadedWhenTheFirstClientIsMade)
{
    EXPECT_FALSE(mapped("libPocoNet"));
    EXPECT_FALSE(mapped(platform::net::kNetModuleFileName));
    {
        platform::net::FtpClient client;
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(client.loginMessage().empty());
        const platform::net::FtpResult result = client.changeDir("/");
        EXPECT_EQ(result.outcome, platform::net::FtpOutcome::NotConnected);
    }
    EXPECT_TRUE(mapped(platform::net::kNetModuleFileName));
    EXPECT_TRUE(mapped("libPocoNet"));

    std::string error;
    ASSERT_NE(platform::net::LoadNetModule(&error), nullptr) << error;
    EXPECT_NE(platform::net::currentMailSender(), nullptr);
}

}  // namespace
