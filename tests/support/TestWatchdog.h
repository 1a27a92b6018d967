#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fwtest {

// Ends the test program when one test (or a suite's set-up or tear-down, or
// the program's end) takes longer than its limit, naming what hung: a hang
// then fails by name at its own limit, not at the end of its whole group.
class TestWatchdog : public testing::EmptyTestEventListener {
public:
    explicit TestWatchdog(std::chrono::seconds limit);
    ~TestWatchdog() override;
    TestWatchdog(const TestWatchdog&) = delete;
    TestWatchdog& operator=(const TestWatchdog&) = delete;

    void OnTestSuiteStart(const testing::TestSuite& suite) override;
    void OnTestStart(const testing::TestInfo& test) override;
    void OnTestEnd(const testing::TestInfo& test) override;
    void OnTestSuiteEnd(const testing::TestSuite& suite) override;
    void OnTestProgramEnd(const testing::UnitTest& unitTest) override;

private:
    void arm(std::string what);
    void disarm();
    void watch();
    [[noreturn]] void expire(const std::string& what) const;

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string what_;  // empty while nothing is watched
    std::chrono::steady_clock::time_point deadline_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace fwtest
