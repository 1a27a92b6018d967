#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fwtest {

// One part of the process's state that a test may change and the next test
// of the same process would inherit: taken before each test, compared after
// it, and put back where it can be.
class StateAspect {
public:
    virtual ~StateAspect() = default;

    virtual void take() = 0;
    // What differs from the state taken, one line each.
    virtual std::vector<std::string> differences() = 0;
    // Back to the state taken.
    virtual void restore() = 0;
};

// Adds an aspect to those checked after every test of this program; called
// by the test mains before the tests run.
void checkAfterEveryTest(std::unique_ptr<StateAspect> aspect);

// The aspects every test program checks: working folder, umask,
// environment, signal dispositions and mask, locale and the core
// application's names and locale.
std::vector<std::unique_ptr<StateAspect>> processAspects();

}  // namespace fwtest
