/*
 * Tests how failures are reported: `errorReportText` builds the dialog text from a message, a
 * handler's tag and a line, and `RuntimeError` maps numbers to descriptions. `Statements` runs
 * numbered statements against scripted dialogs, catching what each throws. It shows one warning
 * per failure that names the failing statement's line, then goes on to the next statement. Its
 * quiet variant skips failures silently.
 */
#include "core/error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/product.h"
#include "support/scripted_dialogs.h"

namespace typhalor {
namespace {

using testing::ScriptedDialogs;

TEST(ErrorReport, TextHasTheFourLinesInOrder) {
    // The expected text joins its lines with CRLF, then two bare carriage returns before the
    // support line, so the comparison depends on those exact bytes.
    EXPECT_EQ(
        errorReportText("Path not found", "Kelvane2021/08/31.Form1.PushButton7_Click", 126),
        std::string("Path not found\r\nin Kelvane2021/08/31.Form1.PushButton7_Click at line 126\r\r"
                    "Please email screenshot of this message to ") +
            product::SupportEmail);
}

// Users quote these texts: each number raised anywhere (the COM bridge, the list view, the
// batch run, the byte reader) reads as the run-time or the control that owns it words it.
TEST(ErrorReport, EveryNumberRaisedHasItsOwnText) {
    // 12345 has no text of its own, so it gets the generic application-defined wording.
    const std::pair<int, const char*> cases[] = {
        {err::SubscriptOutOfRange, "Subscript out of range"},
        {err::DivisionByZero, "Division by zero"},
        {err::InvalidFileFormat, "Invalid file format"},
        {err::ActionNotSupported, "Object doesn't support this action"},
        {err::ArgumentNotOptional, "Argument not optional"},
        {err::ServerUnavailable, "The remote server machine does not exist or is unavailable"},
        {err::FileNameBufferTooSmall,
         "The FileName buffer is too small to store the selected file name(s)"},
        {err::IndexOutOfBounds, "Index out of bounds"},
        {12345, "Application-defined or object-defined error"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(RuntimeError(number).description(), text) << number;
        EXPECT_EQ(RuntimeError(number).number(), number);
    }
}

void failingRoutine() {
    throw RuntimeError(err::PermissionDenied);
}

// The throw in `failingRoutine` leaves the lambda at 102 before `ran.push_back(-1)`, so `ran`
// holds only 100 and 104. The report cites 102, the caller's statement.
TEST(ErrorReport, FailureInsideCalledRoutineIsReportedAtCallerStatementAndHandlerGoesOn) {
    ScriptedDialogs dialogs;
    Statements s(dialogs, "Tag.Module.Handler");
    std::vector<int> ran;
    s.at(100, [&] { ran.push_back(100); });
    s.at(102, [&] {
        failingRoutine();
        ran.push_back(-1);
    });
    s.at(104, [&] { ran.push_back(104); });
    EXPECT_EQ(ran, (std::vector<int>{100, 104}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "Application Error");
    EXPECT_EQ(dialogs.shown[0].icon, MsgIcon::Warning);
    EXPECT_EQ(dialogs.shown[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(dialogs.shown[0].text,
              errorReportText("Permission denied", "Tag.Module.Handler", 102));
    EXPECT_EQ(s.failures(), 1);
}

TEST(ErrorReport, FailedTestEntersTheThenBranch) {
    ScriptedDialogs dialogs;
    Statements s(dialogs, "T");
    EXPECT_TRUE(s.test(100, []() -> bool { throw RuntimeError(err::SubscriptOutOfRange); }));
    EXPECT_FALSE(s.test(102, [] { return false; }));
    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{100});
}

TEST(ErrorReport, StandardExceptionsBecomeRunTimeErrors) {
    ScriptedDialogs dialogs;
    Statements s(dialogs, "T");
    // A standard exception's `what()` text becomes the description, and `bad_alloc` reads "Out of
    // memory". Only prefixes are compared because the report's later lines follow.
    s.at(100, [] { throw std::out_of_range("index 5"); });
    s.at(102, [] { throw std::bad_alloc(); });
    ASSERT_EQ(dialogs.reports().size(), 2u);
    EXPECT_EQ(dialogs.reports()[0].substr(0, 7), "index 5");
    EXPECT_EQ(dialogs.reports()[1].substr(0, 13), "Out of memory");
}

TEST(ErrorReport, QuietVariantSkipsWithoutReport) {
    auto quiet = Statements::quiet();
    int value = 1;
    // Quiet statements skip the throw without a dialog, and the next statement still runs. `value`
    // returns its fallback, 7, when its lambda throws.
    quiet.at(0, [&] { throw RuntimeError(err::PathNotFound); });
    quiet.at(0, [&] { value = 2; });
    EXPECT_EQ(value, 2);
    EXPECT_EQ(quiet.value(
                  0, []() -> int { throw RuntimeError(5); }, 7),
              7);
}

}  // namespace
}  // namespace typhalor
