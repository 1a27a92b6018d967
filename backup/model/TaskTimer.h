#pragma once

// A task's main-thread timer for delayed starts and the shut-down time
// limit. It is created stopped with a 1000 ms interval; the run triggers
// give it its handler.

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

private:
    std::unique_ptr<QTimer> timer_;
    std::function<void()> handler_;
};
