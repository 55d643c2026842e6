#include "app/event_pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <thread>

namespace typhalor::app {
namespace {

// The pump skips yields that follow each other closely, but an event never waits for more
// than the interval while something keeps yielding.
TEST(EventPump, PendingEventsRunAtTheFirstYieldAndAgainOnceTheIntervalHasPassed) {
    using namespace std::chrono;
    QObject target;
    int delivered = 0;
    const auto post = [&] {
        QMetaObject::invokeMethod(
            &target, [&] { ++delivered; }, Qt::QueuedConnection);
    };
    EventPump pump;
    post();
    pump.run();
    EXPECT_EQ(delivered, 1);

    post();
    std::this_thread::sleep_for(nanoseconds(EventPump::IntervalNs) + milliseconds(1));
    pump.run();
    EXPECT_EQ(delivered, 2);

    post();
    const auto start = steady_clock::now();
    while (delivered < 3 && steady_clock::now() - start < seconds(5)) pump.run();
    EXPECT_EQ(delivered, 3);
}

// An event that arrives during a round runs in the same yield even when that round took longer
// than the interval (a loaded machine): on Windows a close read from the window system is
// delivered only in the round after the one that read it, like the event posted here.
TEST(EventPump, AnEventTakenInDuringASlowRoundRunsInTheSameYield) {
    using namespace std::chrono;
    QObject target;
    bool followUp = false;
    QMetaObject::invokeMethod(
        &target,
        [&] {
            std::this_thread::sleep_for(nanoseconds(2 * EventPump::IntervalNs));
            QMetaObject::invokeMethod(
                &target, [&] { followUp = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    EventPump pump;
    pump.runNow();
    EXPECT_TRUE(followUp);
}

}  // namespace
}  // namespace typhalor::app
