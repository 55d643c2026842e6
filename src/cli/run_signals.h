#pragma once

namespace typhalor::cli {

// The signals of one run of the change command, from construction to destruction.
//
// Ctrl-C (SIGINT), SIGTERM and SIGHUP (a terminal or an ssh link gone) stop the run: the
// documents under way are finished and saved whole, and no new one is started. A second one
// stops at once: the temporary files of the saves under way are removed and the process ends
// with 128 + the first signal's number. (On Windows a second Ctrl-C is taken like the first.)
//
// SIGPIPE and SIGXFSZ are ignored, so that writing to a reader that has gone, or past the file
// size limit (ulimit -f), fails as an error of that write instead of killing the process with
// temporary files left behind.
//
// A signal that was ignored when the run started (a script's `trap '' INT`) stays ignored.
// The previous handlers come back at the end.
class RunSignals {
public:
    // What the first signal says on standard error (a text that lives as long as the program),
    // unless `quiet`.
    static constexpr const char* ChangeStopMessage =
        "typhalor-cli: stopping: the documents under way are finished, no new one is started "
        "(interrupt again to stop at once)\n";
    explicit RunSignals(bool quiet, const char* message = ChangeStopMessage);
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;

    // The signal that stopped the run; 0 while none has.
    static int stopSignal();
};

}  // namespace typhalor::cli
