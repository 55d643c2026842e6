#include "app/event_pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

namespace typhalor::app {

void EventPump::run() {
    if (sinceRun_.isValid() && sinceRun_.nsecsElapsed() < IntervalNs) return;
    runNow();
}

void EventPump::runNow() {
    // An event taken in during one round reaches its receiver only in a later one: on Windows
    // a close or a click read from the window system is handed to the widgets at the start of
    // the next round, and an event posted by a handler waits for the next round too. A fixed
    // number of rounds comes first, however long they take: bounded by time alone, a round
    // slowed by a loaded machine was the only one, and a close read during a document's work
    // took effect a document late (or, in the last one, was lost behind the final message).
    // Further rounds run while they find events, within the interval.
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) return;
    QElapsedTimer rounds;
    rounds.start();
    for (int round = 1;; ++round) {
        const bool found = dispatcher->processEvents(QEventLoop::AllEvents);
        if (round >= MinimumRounds && (!found || rounds.nsecsElapsed() >= IntervalNs)) break;
    }
    // Counted from the end of the rounds: a long round (a dialog opened from it) is followed
    // by a whole interval of work.
    sinceRun_.start();
}

}  // namespace typhalor::app
