#include "app/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace typhalor::app {

void EventPump::run() {
    if (sinceRun_.isValid() && sinceRun_.nsecsElapsed() < IntervalNs) return;
    runNow();
}

void EventPump::runNow() {
    // Rounds until one finds nothing, for at most the interval: a round hands the events it
    // takes in from the window system to the widgets only at the start of the next round on
    // Windows, so a single round would leave a close or a click read during a document's
    // work waiting until after the next document (and lose a close read in the last one).
    QCoreApplication::processEvents(QEventLoop::AllEvents,
                                    static_cast<int>(IntervalNs / 1'000'000));
    // Counted from the end of the round: a long round (a dialog opened from it) is followed
    // by a whole interval of work.
    sinceRun_.start();
}

}  // namespace typhalor::app
