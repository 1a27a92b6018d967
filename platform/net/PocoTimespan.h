#pragma once

#include <algorithm>
#include <chrono>

#include <Poco/Timespan.h>

namespace platform::net {

// Poco takes microseconds, and a zero timespan means "wait forever": the
// shortest wait it is given is one millisecond.
inline Poco::Timespan toTimespan(std::chrono::milliseconds ms)
{
    return Poco::Timespan(std::max<std::chrono::milliseconds::rep>(ms.count(), 1) * 1000);
}

} // namespace platform::net
