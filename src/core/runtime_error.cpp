#include "core/runtime_error.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace typhalor {

namespace {

struct ErrorText {
    int number;
    const char* text;
};

// The one table of error numbers and their texts.
constexpr ErrorText ErrorTexts[] = {
    {err::InvalidProcedureCall, "Invalid procedure call or argument"},
    {err::Overflow, "Overflow"},
    {err::OutOfMemory, "Out of memory"},
    {err::SubscriptOutOfRange, "Subscript out of range"},
    {err::DivisionByZero, "Division by zero"},
    {err::TypeMismatch, "Type mismatch"},
    {err::InternalError, "Internal error"},
    {err::BadFileNameOrNumber, "Bad file name or number"},
    {err::FileNotFound, "File not found"},
    {err::FileAlreadyExists, "File already exists"},
    {err::DiskFull, "Disk full"},
    {err::PermissionDenied, "Permission denied"},
    {err::PathFileAccessError, "Path/File access error"},
    {err::PathNotFound, "Path not found"},
    {err::ObjectVariableNotSet, "Object variable or With block variable not set"},
    {err::InvalidFileFormat, "Invalid file format"},
    {err::InvalidPropertyValue, "Invalid property value"},
    {err::ObjectRequired, "Object required"},
    {err::CannotCreateObject, "ActiveX component can't create object"},
    {err::NoSuchMember, "Object doesn't support this property or method"},
    {err::AutomationError, "Automation error"},
    {err::ActionNotSupported, "Object doesn't support this action"},
    {err::ArgumentNotOptional, "Argument not optional"},
    {err::WrongNumberOfArguments, "Wrong number of arguments or invalid property assignment"},
    {err::ServerUnavailable, "The remote server machine does not exist or is unavailable"},
    {err::FileNameBufferTooSmall,
     "The FileName buffer is too small to store the selected file name(s)"},
    {err::IndexOutOfBounds, "Index out of bounds"},
};

}  // namespace

std::string standardDescription(int number) {
    for (const ErrorText& e : ErrorTexts)
        if (e.number == number) return e.text;
    return "Application-defined or object-defined error";
}

RuntimeError::RuntimeError(int number)
    : number_(number), description_(standardDescription(number)) {}

RuntimeError::RuntimeError(int number, std::string description)
    : number_(number), description_(std::move(description)) {}

RuntimeError toRuntimeError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RuntimeError& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return RuntimeError(err::OutOfMemory);
    } catch (const std::out_of_range& e) {
        return RuntimeError(err::SubscriptOutOfRange, e.what());
    } catch (const std::system_error& e) {
        const auto code = e.code();
        if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
            return RuntimeError(err::PermissionDenied, e.what());
        if (code == std::errc::no_such_file_or_directory)
            return RuntimeError(err::PathNotFound, e.what());
        if (code == std::errc::no_space_on_device) return RuntimeError(err::DiskFull, e.what());
        return RuntimeError(err::PathFileAccessError, e.what());
    } catch (const std::exception& e) {
        return RuntimeError(err::InternalError, e.what());
    } catch (...) {
        return RuntimeError(err::InternalError);
    }
}

}  // namespace typhalor
