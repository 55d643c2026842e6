#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace typhalor::automation {

class Object;
using ObjectRef = std::shared_ptr<Object>;

// The value kinds that cross the late-bound interface, as COM's VARIANT carries them.
enum class VarType { Empty, Bool, I2, I4, UI1, Double, String, Object };

class Variant {
public:
    Variant() = default;
    Variant(bool v) : value_(v) {}
    Variant(std::int16_t v) : value_(v) {}
    Variant(std::int32_t v) : value_(v) {}
    Variant(std::uint8_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(ObjectRef v) : value_(std::move(v)) {}

    VarType type() const { return static_cast<VarType>(value_.index()); }
    bool isEmpty() const { return type() == VarType::Empty; }

    // Conversions as the run-time makes them: numbers convert between kinds (rounding half
    // to even), out-of-range values raise Overflow (6), impossible ones Type mismatch (13).
    bool toBool() const;
    std::int16_t toI2() const;
    std::int32_t toI4() const;
    std::uint8_t toUI1() const;
    double toDouble() const;
    std::string toString() const;
    ObjectRef toObject() const;  // Object required (424) unless an object

    friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

private:
    std::variant<std::monostate, bool, std::int16_t, std::int32_t, std::uint8_t, double,
                 std::string, ObjectRef>
        value_;
};

// A debugging and test aid: "I4:3", "String:abc", "Object", "Empty".
std::string describe(const Variant& v);

}  // namespace typhalor::automation
