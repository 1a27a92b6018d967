#pragma once

#include <QString>

#include <csignal>
#include <string>

namespace fwtest {

// What starting a whole program (or an application object of its own) in a
// test leaves on the process for good: the end signals' handlers, the
// application's names and the C locale taken from the environment. Held by
// such a test and put back when it ends, so the next test starts as the
// others do.
class ProgramTraces {
public:
    ProgramTraces();
    ~ProgramTraces();
    ProgramTraces(const ProgramTraces&) = delete;
    ProgramTraces& operator=(const ProgramTraces&) = delete;

private:
    struct sigaction term_ {};
    struct sigaction hangUp_ {};
    QString name_, organization_, domain_, version_;
    std::string locale_;
};

}  // namespace fwtest
