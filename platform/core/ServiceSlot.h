#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/WindowStart.h"

namespace platform {

// The mark of a slot's stand-in default: what a service answers while no
// program installed its real implementation.
class StandInService {
public:
    virtual ~StandInService() = default;
};

// True for no service or a stand-in.
template <class Service>
bool isStandIn(const std::shared_ptr<Service>& service)
{
    return !service || dynamic_cast<const StandInService*>(service.get()) != nullptr;
}

// The one installed implementation of a platform service. The real one is
// made on first use; tests install a fake and get the previous one back.
template <class Service>
class ServiceSlot {
public:
    using Factory = std::function<std::shared_ptr<Service>()>;

    explicit ServiceSlot(Factory makeDefault) : makeDefault_(std::move(makeDefault)) {}

    std::shared_ptr<Service> current()
    {
        std::lock_guard lock(mutex_);
        if (!service_) service_ = makeDefault_();
        return service_;
    }

    // For a service that shows windows: asked for while the stand-in still
    // holds it, in a program whose windows come in later, they come in
    // first and install the real one.
    std::shared_ptr<Service> currentShowing()
    {
        std::shared_ptr<Service> service = current();
        if (!isStandIn(service)) return service;
        startWindowsNow();
        return current();
    }

    // Installs the service (null: the default again at next use) and returns the previous one.
    std::shared_ptr<Service> install(std::shared_ptr<Service> service)
    {
        std::lock_guard lock(mutex_);
        std::swap(service_, service);
        return service;
    }

private:
    Factory makeDefault_;
    std::mutex mutex_;
    std::shared_ptr<Service> service_;
};

}  // namespace platform
