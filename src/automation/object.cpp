#include "automation/object.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/runtime_error.h"

namespace typhalor::automation {
namespace {

Variant invokeOn(const ObjectRef& object, std::string_view member, Invoke kind,
                 std::vector<Arg>& args) {
    if (!object) throw RuntimeError(err::ObjectVariableNotSet);
    return object->invoke(member, kind, std::span<Arg>(args));
}

}  // namespace

bool sameMemberName(std::string_view a, std::string_view b) {
    return equalsIgnoringAsciiCase(a, b);
}

Variant get(const ObjectRef& object, std::string_view member, std::vector<Arg> args) {
    return invokeOn(object, member, Invoke::PropertyGet, args);
}

void put(const ObjectRef& object, std::string_view member, Variant value, std::vector<Arg> args) {
    args.push_back(byVal(std::move(value)));
    invokeOn(object, member, Invoke::PropertyPut, args);
}

Variant call(const ObjectRef& object, std::string_view member, std::vector<Arg> args) {
    return invokeOn(object, member, Invoke::Method, args);
}

Variant get(const Variant& object, std::string_view member, std::vector<Arg> args) {
    return get(object.toObject(), member, std::move(args));
}

void put(const Variant& object, std::string_view member, Variant value, std::vector<Arg> args) {
    put(object.toObject(), member, std::move(value), std::move(args));
}

Variant call(const Variant& object, std::string_view member, std::vector<Arg> args) {
    return call(object.toObject(), member, std::move(args));
}

void Object::forEach(const std::function<void(const Variant&)>&) {
    throw RuntimeError(err::NoSuchMember);
}

void forEach(const Variant& collection, const std::function<void(const Variant&)>& visit) {
    const ObjectRef object = collection.toObject();
    if (!object) throw RuntimeError(err::ObjectVariableNotSet);
    object->forEach(visit);
}

bool DispatchObject::NameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return asciiLower(x) < asciiLower(y);
    });
}

void DispatchObject::defineProperty(std::string name, Getter getter, Putter putter) {
    auto& m = members_[std::move(name)];
    m.getter = std::move(getter);
    m.putter = std::move(putter);
}

void DispatchObject::defineMethod(std::string name, Method method) {
    members_[std::move(name)].method = std::move(method);
}

Variant DispatchObject::invoke(std::string_view member, Invoke kind, std::span<Arg> args) {
    const auto it = members_.find(std::string(member));
    if (it == members_.end()) throw RuntimeError(err::NoSuchMember);
    const Member& m = it->second;
    switch (kind) {
        case Invoke::PropertyGet:
            // IDispatch lets a method be called as a property get and vice versa.
            if (m.getter) return m.getter(args);
            if (m.method) return m.method(args);
            break;
        case Invoke::Method:
            if (m.method) return m.method(args);
            if (m.getter) return m.getter(args);
            break;
        case Invoke::PropertyPut:
            if (m.putter) {
                if (args.empty()) throw RuntimeError(err::WrongNumberOfArguments);
                m.putter(args.first(args.size() - 1), args.back().value);
                return {};
            }
            break;
    }
    throw RuntimeError(err::NoSuchMember);
}

void Registry::add(std::string progId, Creator creator) {
    creators_.emplace_back(std::move(progId), std::move(creator));
}

ObjectRef Registry::createObject(std::string_view progId) {
    for (const auto& [id, creator] : creators_) {
        if (!sameMemberName(id, progId)) continue;
        ObjectRef object = creator();
        if (!object) break;
        return object;
    }
    throw RuntimeError(err::CannotCreateObject);
}

}  // namespace typhalor::automation
