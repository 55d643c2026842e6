#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/dialogs.h"
#include "core/runtime_error.h"

namespace typhalor {

// The text of the "Application Error" box: description, CR LF, "in <tag> at line <n>",
// CR CR, and the request to mail a screenshot.
std::string errorReportText(const std::string& description, const std::string& tag, int line);
inline constexpr const char* ErrorReportTitle = "Application Error";

// The guard of a handler whose statements carry numbers. Each numbered statement runs
// through `at`; a failure anywhere inside it (also deep in a called routine) is reported
// with the handler's tag and that statement's number, and the handler goes on with the
// next statement. A handler reads like its numbered steps:
//
//     Statements s(dialogs, "Kelvane2021/08/31.Form1.PushButton5_Click");
//     s.at(100, [&] { list.clear(); });
//     if (s.test(102, [&] { return count() == 0; })) { ... }   // a failed test enters
class Statements {
public:
    // A quiet guard skips failed statements without a report (the small probing routines).
    static Statements quiet() { return Statements(); }
    Statements(Dialogs& dialogs, std::string tag) : dialogs_(&dialogs), tag_(std::move(tag)) {}

    // Runs one statement. True when it completed.
    template <class F>
    bool at(int line, F&& statement) {
        try {
            std::forward<F>(statement)();
            return true;
        } catch (...) {
            fail(line, std::current_exception());
            return false;
        }
    }

    // Runs the test of a conditional. A failed test counts as true: the then-branch runs.
    template <class F>
    bool test(int line, F&& condition) {
        try {
            return static_cast<bool>(std::forward<F>(condition)());
        } catch (...) {
            fail(line, std::current_exception());
            return true;
        }
    }

    // Evaluates an expression; on failure reports and yields `fallback`.
    template <class T, class F>
    T value(int line, F&& expression, T fallback) {
        try {
            return std::forward<F>(expression)();
        } catch (...) {
            fail(line, std::current_exception());
            return fallback;
        }
    }

    int failures() const { return failures_; }
    const std::string& tag() const { return tag_; }
    // Told of every failure, reported or not, before its report is shown (a run keeps each
    // document's errors for the report at its end).
    void onFailure(std::function<void(int line, const RuntimeError&)> observer) {
        observer_ = std::move(observer);
    }

private:
    Statements() = default;
    void fail(int line, std::exception_ptr failure);

    Dialogs* dialogs_ = nullptr;
    std::string tag_;
    int failures_ = 0;
    std::function<void(int, const RuntimeError&)> observer_;
};

}  // namespace typhalor
