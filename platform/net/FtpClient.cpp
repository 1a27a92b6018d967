#include "platform/net/FtpClient.h"

#include "platform/net/FtpClientEngine.h"
#include "platform/net/NetModule.h"

namespace platform::net {
namespace {

// Without the module there is never a session to use.
template <class Call>
FtpResult forwarded(FtpClientEngine* engine, const std::string& unavailable, Call&& call)
{
    if (!engine) return {FtpOutcome::NotConnected, 0, unavailable};
    return call(*engine);
}

}  // namespace

FtpClient::FtpClient()
{
    if (const NetModule* module = LoadNetModule(&unavailable_)) engine_ = module->makeFtpClient();
}

FtpClient::~FtpClient() = default;

void FtpClient::setTrafficHook(TrafficHook hook)
{
    if (engine_) engine_->setTrafficHook(std::move(hook));
}

FtpResult FtpClient::connect(const FtpConnectSettings& settings)
{
    if (!engine_) return {FtpOutcome::Refused, 0, unavailable_};
    return engine_->connect(settings);
}

bool FtpClient::connected() const
{
    return engine_ && engine_->connected();
}

const std::vector<std::string>& FtpClient::loginMessage() const
{
    return engine_ ? engine_->loginMessage() : noMessage_;
}

void FtpClient::quit(std::chrono::milliseconds wait)
{
    if (engine_) engine_->quit(wait);
}

void FtpClient::close()
{
    if (engine_) engine_->close();
}

FtpResult FtpClient::changeDir(const std::string& folder)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.changeDir(folder); });
}

FtpResult FtpClient::currentDir(std::string& folder)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.currentDir(folder); });
}

FtpResult FtpClient::makeDir(const std::string& folder)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.makeDir(folder); });
}

FtpResult FtpClient::removeDir(const std::string& folder)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.removeDir(folder); });
}

FtpResult FtpClient::deleteFile(const std::string& path)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.deleteFile(path); });
}

FtpResult FtpClient::rename(const std::string& from, const std::string& to)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.rename(from, to); });
}

FtpResult FtpClient::list(std::vector<FtpListItem>& items)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.list(items); });
}

FtpResult FtpClient::upload(const std::string& localFile, const std::string& remoteName, const Progress& progress)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.upload(localFile, remoteName, progress); });
}

FtpResult FtpClient::download(const std::string& remoteName, const std::string& localFile, const Progress& progress)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.download(remoteName, localFile, progress); });
}

FtpResult FtpClient::command(const std::string& verb, const std::string& argument)
{
    return forwarded(engine_.get(), unavailable_, [&](FtpClientEngine& engine) { return engine.command(verb, argument); });
}

}  // namespace platform::net
