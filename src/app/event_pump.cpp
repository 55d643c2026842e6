#include "app/event_pump.h"

#include <QCoreApplication>

namespace typhalor::app {

void EventPump::run() {
    if (sinceRun_.isValid() && sinceRun_.nsecsElapsed() < IntervalNs) return;
    runNow();
}

void EventPump::runNow() {
    QCoreApplication::processEvents();
    // Counted from the end of the round: a long round (a dialog opened from it) is followed
    // by a whole interval of work.
    sinceRun_.start();
}

}  // namespace typhalor::app
