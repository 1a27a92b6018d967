#pragma once

// A file that changed while it was read (a save under way) is tried again,
// a few times, within the run, before it is left out. While a try that is
// not the last is under way on a thread, the run notes such a change of
// its file instead of telling it, and does not count the file as not
// stored: the next try has its say.

#include <string>

class TReadRetry {
public:
    static constexpr int kTries = 3;

    // `last`: the run tells this try's change as it always does.
    TReadRetry(const std::string& path, bool last);
    ~TReadRetry();
    TReadRetry(const TReadRetry&) = delete;
    TReadRetry& operator=(const TReadRetry&) = delete;

    // Whether this try saw its file change, and left it to the next.
    bool Changed() const { return changed_; }

    // For the run: whether a change of `path` is noted by a try under way
    // on this thread (and so not told).
    static bool Notes(const std::string& path);
    // Whether `path` is one whose change a try under way noted: it is not
    // counted as not stored before the last try.
    static bool Noted(const std::string& path);

private:
    const std::string& path_;
    bool held_;
    bool changed_ = false;
    TReadRetry* outer_;
};
