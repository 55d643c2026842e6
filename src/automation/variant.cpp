#include "automation/variant.h"

#include <cmath>
#include <limits>

#include "core/runtime_error.h"

namespace typhalor::automation {
namespace {

// std::remainder uses the nearest integer with ties to even, so the difference is that integer:
// 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
double roundHalfEven(double v) {
    return v - std::remainder(v, 1.0);
}

template <class T>
T checkedIntegral(double v) {
    // Infinity would round to NaN and pass every range test below.
    if (!std::isfinite(v)) throw RuntimeError(err::Overflow);
    // The range test runs after rounding: 32767.4 becomes 32767 and fits an I2, 32767.5 becomes
    // 32768 and overflows. For UI1, -0.4 rounds to -0.0, which is not below 0 and yields 0.
    const double r = roundHalfEven(v);
    if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
        r > static_cast<double>(std::numeric_limits<T>::max()))
        throw RuntimeError(err::Overflow);
    // The cast is reached only for an in-range whole value, so it is exact.
    return static_cast<T>(r);
}

// Whole values under 1e15 in magnitude print with no decimals (3.0 gives "3"); the rest use up to
// 15 significant digits (0.1 gives "0.1", 1e20 gives "1e+20").
std::string formatDouble(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

bool Variant::toBool() const {
    switch (type()) {
        case VarType::Empty:
            return false;
        case VarType::Bool:
            return std::get<bool>(value_);
        case VarType::String: {
            const auto& s = std::get<std::string>(value_);
            if (s == "True" || s == "true") return true;
            if (s == "False" || s == "false") return false;
            throw RuntimeError(err::TypeMismatch);
        }
        case VarType::Object:
            throw RuntimeError(err::TypeMismatch);
        default:
            return toDouble() != 0.0;
    }
}

double Variant::toDouble() const {
    switch (type()) {
        case VarType::Empty:
            return 0.0;
        case VarType::Bool:
            // True is -1, so toI2 of true gives -1, and toUI1 of true overflows.
            return std::get<bool>(value_) ? -1.0 : 0.0;
        case VarType::I2:
            return std::get<std::int16_t>(value_);
        case VarType::I4:
            return std::get<std::int32_t>(value_);
        case VarType::UI1:
            return std::get<std::uint8_t>(value_);
        case VarType::Double:
            return std::get<double>(value_);
        case VarType::String: {
            const auto& s = std::get<std::string>(value_);
            // An empty string is a mismatch, not zero.
            if (s.empty()) throw RuntimeError(err::TypeMismatch);
            std::size_t used = 0;
            double v = 0;
            try {
                // std::stod skips leading whitespace and accepts forms such as "1e3", and a value
                // out of double range throws too, so such strings raise TypeMismatch rather than
                // Overflow.
                v = std::stod(s, &used);
            } catch (...) {
                throw RuntimeError(err::TypeMismatch);
            }
            while (used < s.size() && s[used] == ' ') ++used;
            // Only trailing spaces may follow the number: "12 " gives 12, "12x" raises
            // TypeMismatch.
            if (used != s.size()) throw RuntimeError(err::TypeMismatch);
            return v;
        }
        case VarType::Object:
            break;
    }
    // Reached only for an Object.
    throw RuntimeError(err::TypeMismatch);
}

std::int16_t Variant::toI2() const {
    // The same kind is returned directly, without the round trip through double.
    if (type() == VarType::I2) return std::get<std::int16_t>(value_);
    return checkedIntegral<std::int16_t>(toDouble());
}

std::int32_t Variant::toI4() const {
    if (type() == VarType::I4) return std::get<std::int32_t>(value_);
    return checkedIntegral<std::int32_t>(toDouble());
}

std::uint8_t Variant::toUI1() const {
    if (type() == VarType::UI1) return std::get<std::uint8_t>(value_);
    return checkedIntegral<std::uint8_t>(toDouble());
}

// Bool renders as "True" or "False", spellings that toBool reads back; Empty renders as an empty
// string.
std::string Variant::toString() const {
    switch (type()) {
        case VarType::Empty:
            return {};
        case VarType::Bool:
            return std::get<bool>(value_) ? "True" : "False";
        case VarType::I2:
            return std::to_string(std::get<std::int16_t>(value_));
        case VarType::I4:
            return std::to_string(std::get<std::int32_t>(value_));
        case VarType::UI1:
            return std::to_string(std::get<std::uint8_t>(value_));
        case VarType::Double:
            return formatDouble(std::get<double>(value_));
        case VarType::String:
            return std::get<std::string>(value_);
        case VarType::Object:
            break;
    }
    throw RuntimeError(err::TypeMismatch);
}

// An Object holding a null ObjectRef is returned as null, so callers test it.
ObjectRef Variant::toObject() const {
    if (type() != VarType::Object) throw RuntimeError(err::ObjectRequired);
    return std::get<ObjectRef>(value_);
}

// Object and Empty print no value, so describe throws for neither.
std::string describe(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
            return "Empty";
        case VarType::Bool:
            return "Bool:" + v.toString();
        case VarType::I2:
            return "I2:" + v.toString();
        case VarType::I4:
            return "I4:" + v.toString();
        case VarType::UI1:
            return "UI1:" + v.toString();
        case VarType::Double:
            return "Double:" + v.toString();
        case VarType::String:
            return "String:" + v.toString();
        case VarType::Object:
            return "Object";
    }
    return "?";
}

}  // namespace typhalor::automation
