#pragma once

#include <QElapsedTimer>

namespace typhalor::app {

// Lets the window's pending events run, at most once in a few milliseconds. The long
// operations yield at every step (a scan of 10,000 folders some 40,000 times), and a round of
// the event loop costs more than most of those steps; an event that waits a few milliseconds
// goes unnoticed, and the window keeps answering all through.
class EventPump {
public:
    static constexpr qint64 IntervalNs = 5'000'000;
    // Rounds of the event loop in every yield, whatever their time: enough for an event read
    // in the first to be delivered (see runNow).
    static constexpr int MinimumRounds = 3;

    // Runs the pending events unless they ran less than the interval ago.
    void run();
    // Runs them whenever they ran last.
    void runNow();

private:
    QElapsedTimer sinceRun_;
};

}  // namespace typhalor::app
