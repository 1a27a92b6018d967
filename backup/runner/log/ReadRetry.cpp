/*
 * Links the tries under way on a thread through outer_, innermost first; only the innermost is
 * asked.
 */
#include "backup/runner/log/ReadRetry.h"

namespace {

thread_local TReadRetry* t_current = nullptr;

}  // namespace

// Only a reference to path is kept, so the string must outlive the try.
TReadRetry::TReadRetry(const std::string& path, bool last) : path_(path), held_(!last), outer_(t_current)
{
    t_current = this;
}

TReadRetry::~TReadRetry()
{
    t_current = outer_;
}

bool TReadRetry::Notes(const std::string& path)
{
    TReadRetry* retry = t_current;
    if (!retry || !retry->held_ || retry->path_ != path) return false;
    retry->changed_ = true;
    return true;
}

bool TReadRetry::Noted(const std::string& path)
{
    const TReadRetry* retry = t_current;
    return retry && retry->held_ && retry->changed_ && retry->path_ == path;
}
