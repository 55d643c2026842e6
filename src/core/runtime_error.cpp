#include "core/runtime_error.h"

#include <new>
#include <stdexcept>
#include <system_error>

namespace typhalor {

std::string standardDescription(int number) {
    switch (number) {
        case err::InvalidProcedureCall:
            return "Invalid procedure call or argument";
        case err::Overflow:
            return "Overflow";
        case err::OutOfMemory:
            return "Out of memory";
        case err::SubscriptOutOfRange:
            return "Subscript out of range";
        case err::TypeMismatch:
            return "Type mismatch";
        case err::InternalError:
            return "Internal error";
        case err::BadFileNameOrNumber:
            return "Bad file name or number";
        case err::FileNotFound:
            return "File not found";
        case err::DiskFull:
            return "Disk full";
        case err::PermissionDenied:
            return "Permission denied";
        case err::PathFileAccessError:
            return "Path/File access error";
        case err::PathNotFound:
            return "Path not found";
        case err::ObjectVariableNotSet:
            return "Object variable or With block variable not set";
        case err::InvalidPropertyValue:
            return "Invalid property value";
        case err::ObjectRequired:
            return "Object required";
        case err::CannotCreateObject:
            return "ActiveX component can't create object";
        case err::NoSuchMember:
            return "Object doesn't support this property or method";
        case err::WrongNumberOfArguments:
            return "Wrong number of arguments or invalid property assignment";
        case err::AutomationError:
            return "Automation error";
        case err::FileNameBufferTooSmall:
            return "The FileName buffer is too small to store the selected file name(s)";
        default:
            return "Application-defined or object-defined error";
    }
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
