#pragma once

// A task's main-thread timer for delayed starts and the shut-down time
// limit. It is created stopped with a 1000 ms interval; the run triggers
// give it its handler.

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class TTaskTimer {
public:
    TTaskTimer();
    ~TTaskTimer();
    TTaskTimer(const TTaskTimer&) = delete;
    TTaskTimer& operator=(const TTaskTimer&) = delete;

    bool Enabled() const;
    void SetEnabled(bool enabled);
    int Interval() const;  // milliseconds
    void SetInterval(int milliseconds);
    void SetOnTimer(std::function<void()> handler);

    // Sets the interval from seconds, the handler, and starts the timer,
    // replacing whatever it was armed for.
    void Arm(std::int64_t seconds, std::function<void()> handler);
    void ArmMilliseconds(int milliseconds, std::function<void()> handler);
    // Runs the handler as a tick would; for tests that cannot wait.
    void Fire();

    // seconds x 1000 within 0 .. 2^31 - 1 ms; a negative count is 0.
    static int SecondsToInterval(std::int64_t seconds);

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> handler_;
    // Started once the event loop exists; gone with the timer.
    std::shared_ptr<bool> startPending_ = std::make_shared<bool>(false);
};
