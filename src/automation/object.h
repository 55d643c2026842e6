#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"

namespace typhalor::automation {

enum class Invoke { Method, PropertyGet, PropertyPut };

// One argument of a late-bound call. A by-reference argument may be written back by the
// callee, as COM's VT_BYREF arguments are.
struct Arg {
    Variant value;
    bool byRef = false;
};
inline Arg byRef(Variant v) {
    return Arg{std::move(v), true};
}
inline Arg byVal(Variant v) {
    return Arg{std::move(v), false};
}

// A late-bound object: members are reached by name at run time, case-insensitively, as
// through IDispatch. For PropertyPut the new value is the last argument.
class Object {
public:
    virtual ~Object() = default;
    virtual Variant invoke(std::string_view member, Invoke kind, std::span<Arg> args) = 0;
    // Calls visit with each item of a collection, in the collection's order, as a script's
    // For Each does. Raises 438 when the object is no collection; a failure part-way is
    // raised after the items already visited.
    virtual void forEach(const std::function<void(const Variant& item)>& visit);
};

// Call helpers. An empty object reference raises error 91.
Variant get(const ObjectRef& object, std::string_view member, std::vector<Arg> args = {});
void put(const ObjectRef& object, std::string_view member, Variant value,
         std::vector<Arg> args = {});
Variant call(const ObjectRef& object, std::string_view member, std::vector<Arg> args = {});
// The same on a value that holds an object (424 when it holds none), so calls chain:
// put(get(layer, "textItem"), "Font", name).
Variant get(const Variant& object, std::string_view member, std::vector<Arg> args = {});
void put(const Variant& object, std::string_view member, Variant value, std::vector<Arg> args = {});
Variant call(const Variant& object, std::string_view member, std::vector<Arg> args = {});
// For Each over a value that holds a collection.
void forEach(const Variant& collection, const std::function<void(const Variant& item)>& visit);

// Case-insensitive comparison of member names (ASCII, as dispatch names are).
bool sameMemberName(std::string_view a, std::string_view b);

// A base for objects implemented in C++: members are registered by name; an unknown
// member raises 438, a wrong call kind 438 too (as IDispatch's DISP_E_MEMBERNOTFOUND).
class DispatchObject : public Object {
public:
    using Getter = std::function<Variant(std::span<Arg>)>;
    using Putter = std::function<void(std::span<Arg> index, const Variant& value)>;
    using Method = std::function<Variant(std::span<Arg>)>;

    Variant invoke(std::string_view member, Invoke kind, std::span<Arg> args) override;

protected:
    void defineProperty(std::string name, Getter getter, Putter putter = {});
    void defineMethod(std::string name, Method method);

private:
    struct Member {
        Getter getter;
        Putter putter;
        Method method;
    };
    struct NameLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, Member, NameLess> members_;
};

// Creates objects by ProgID ("Photoshop.Application").
class ObjectFactory {
public:
    virtual ~ObjectFactory() = default;
    // Raises 429 when no object can be created.
    virtual ObjectRef createObject(std::string_view progId) = 0;
};

// Maps ProgIDs to implementations; the built-in editor and, on Windows, the COM bridge
// register here.
class Registry : public ObjectFactory {
public:
    using Creator = std::function<ObjectRef()>;
    void add(std::string progId, Creator creator);
    ObjectRef createObject(std::string_view progId) override;

private:
    std::vector<std::pair<std::string, Creator>> creators_;
};

}  // namespace typhalor::automation
