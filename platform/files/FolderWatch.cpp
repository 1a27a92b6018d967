/*
 * Sends the creation of folder watches through one replaceable factory, with inotify as the
 * default. Installing another affects later calls, not watches already handed out.
 */
#include "platform/files/FolderWatch.h"

#include "platform/core/ServiceSlot.h"
#include "platform/files/InotifyFolderWatch.h"

namespace platform::files {
namespace {

ServiceSlot<FolderWatchFactory>& factorySlot()
{
    static ServiceSlot<FolderWatchFactory> slot(
        [] { return std::make_shared<FolderWatchFactory>(&makeInotifyFolderWatch); });
    return slot;
}

}  // namespace

std::unique_ptr<FolderWatch> makeFolderWatch(FolderWatch::ChangeHandler onChange, FolderWatch::LimitHandler onLimit)
{
    return (*factorySlot().current())(std::move(onChange), std::move(onLimit));
}

FolderWatchFactory installFolderWatchFactory(FolderWatchFactory factory)
{
    // An empty factory is passed on as null rather than wrapped, because calling an empty
    // std::function throws.
    auto previous = factorySlot().install(factory ? std::make_shared<FolderWatchFactory>(std::move(factory)) : nullptr);
    return previous ? *previous : FolderWatchFactory();
}

}  // namespace platform::files
