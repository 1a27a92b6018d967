#include <gtest/gtest.h>

#include "backup/model/UtilsCommandLine.h"
#include "platform/core/ProgramFolder.h"

TEST(UtilsCommandLine, CountAndParameters)
{
    const std::string line = "\"C:\\Program Files\\Vellumkeep\\Vellumkeep.exe\" /RunTask=\"Daily Job\"  /Silent=1 ";
    EXPECT_EQ(CmdLineParamCount(line), 2);
    EXPECT_EQ(CmdLineParamStr(line, 1), "/RunTask=Daily Job");
    EXPECT_EQ(CmdLineParamStr(line, 2), "/Silent=1");
    EXPECT_EQ(CmdLineParamStr(line, 3), "");
    EXPECT_EQ(CmdLineParamStr(line, -1), "");

    EXPECT_EQ(CmdLineParamCount(""), 0);
    EXPECT_EQ(CmdLineParamCount("prog"), 0);
    EXPECT_EQ(CmdLineParamCount("prog \"\" /EXIT"), 1);  // an empty quote pair is skipped
}

TEST(UtilsCommandLine, ParameterZeroIsAlwaysTheRunningExecutable)
{
    EXPECT_EQ(CmdLineParamStr("other.exe /x", 0), platform::programFile().string());
    EXPECT_EQ(CmdLineParamStr("", 0), platform::programFile().string());
}

TEST(UtilsCommandLine, NextParamWalksTheText)
{
    const std::string line = "prog \"a b\" c";
    std::string param;
    std::size_t pos = CmdLineNextParam(line, 0, param);
    EXPECT_EQ(param, "prog");
    pos = CmdLineNextParam(line, pos, param);
    EXPECT_EQ(param, "a b");
    pos = CmdLineNextParam(line, pos, param);
    EXPECT_EQ(param, "c");
    CmdLineNextParam(line, pos, param);
    EXPECT_EQ(param, "");
}
