#pragma once

#include <exception>
#include <string>

namespace typhalor {

// Run-time error numbers as the Windows scripting run-time and its controls assign them; users
// quote these from the error report, so they must match what the editor and the shell would
// report. Each has its text in the one table of runtime_error.cpp.
namespace err {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int SubscriptOutOfRange = 9;
inline constexpr int DivisionByZero = 11;
inline constexpr int TypeMismatch = 13;
inline constexpr int InternalError = 51;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int ObjectVariableNotSet = 91;
inline constexpr int InvalidFileFormat = 321;
inline constexpr int InvalidPropertyValue = 380;
inline constexpr int ObjectRequired = 424;
inline constexpr int CannotCreateObject = 429;
inline constexpr int NoSuchMember = 438;
inline constexpr int AutomationError = 440;
inline constexpr int ActionNotSupported = 445;
inline constexpr int ArgumentNotOptional = 449;
inline constexpr int WrongNumberOfArguments = 450;
inline constexpr int ServerUnavailable = 462;
inline constexpr int FileNameBufferTooSmall = 20476;
inline constexpr int IndexOutOfBounds = 35600;  // the list view control's
}  // namespace err

// The standard description for a run-time error number ("Subscript out of range"); a number
// without one reads "Application-defined or object-defined error".
std::string standardDescription(int number);

// A failure as the run-time reports it: a number and a description. Every module raises
// these, so one handler can report any failure the same way.
class RuntimeError : public std::exception {
public:
    explicit RuntimeError(int number);
    RuntimeError(int number, std::string description);

    int number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    int number_;
    std::string description_;
};

// Turns whatever was thrown into a RuntimeError (for exceptions from the standard library).
RuntimeError toRuntimeError(std::exception_ptr failure);

}  // namespace typhalor
