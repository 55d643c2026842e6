#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "automation/is_installed.h"
#include "automation/object.h"
#include "core/runtime_error.h"
#include "support/scripted_dialogs.h"

namespace typhalor::automation {
namespace {

int errorNumber(const std::function<void()>& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

TEST(Variant, ConversionsRoundHalfToEvenAndCheckRange) {
    struct Case {
        Variant in;
        int expectI2;  // or the error number when negative
    };
    const Case cases[] = {
        {Variant(12.5), 12},
        {Variant(13.5), 14},
        {Variant(std::string("12.5")), 12},
        {Variant(-0.5), 0},
        {Variant(32767.4), 32767},
        {Variant(std::int32_t(40000)), -err::Overflow},
        {Variant(std::string("abc")), -err::TypeMismatch},
        {Variant(std::string("")), -err::TypeMismatch},
        {Variant(std::int32_t(-32768)), -32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.in));
        if (c.expectI2 < 0 && c.expectI2 > -100) {
            EXPECT_EQ(errorNumber([&] { (void)c.in.toI2(); }), -c.expectI2);
        } else {
            EXPECT_EQ(c.in.toI2(), c.expectI2);
        }
    }
    EXPECT_EQ(errorNumber([] { (void)Variant(std::int32_t(256)).toUI1(); }), err::Overflow);
    EXPECT_EQ(errorNumber([] { (void)Variant(std::int32_t(1)).toObject(); }), err::ObjectRequired);
}

TEST(Variant, InfinityAndNaNOverflowEveryIntegerConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    const Variant values[] = {Variant(inf),
                              Variant(-inf),
                              Variant(std::nan("")),
                              Variant(std::string("inf")),
                              Variant(std::string("-inf")),
                              Variant(std::string("infinity"))};
    for (const Variant& v : values) {
        SCOPED_TRACE(describe(v));
        EXPECT_EQ(errorNumber([&] { (void)v.toI2(); }), err::Overflow);
        EXPECT_EQ(errorNumber([&] { (void)v.toI4(); }), err::Overflow);
        EXPECT_EQ(errorNumber([&] { (void)v.toUI1(); }), err::Overflow);
    }
}

class Counter : public DispatchObject {
public:
    Counter() {
        defineProperty(
            "Value", [this](std::span<Arg>) { return Variant(value); },
            [this](std::span<Arg>, const Variant& v) { value = v.toI4(); });
        defineMethod("Bump", [this](std::span<Arg> args) {
            // Writes back through a by-reference argument.
            if (!args.empty() && args[0].byRef) args[0].value = Variant(std::int32_t(value + 1));
            return Variant(++value);
        });
    }
    std::int32_t value = 0;
};

TEST(DispatchObject, MembersAreReachedByNameCaseInsensitively) {
    auto counter = std::make_shared<Counter>();
    ObjectRef obj = counter;
    put(obj, "VALUE", std::int32_t(41));
    EXPECT_EQ(get(obj, "value").toI4(), 41);
    std::vector<Arg> args{byRef(std::int32_t(0))};
    EXPECT_EQ(obj->invoke("bump", Invoke::Method, args).toI4(), 42);
    EXPECT_EQ(args[0].value.toI4(), 42);
    EXPECT_EQ(errorNumber([&] { call(obj, "Missing"); }), err::NoSuchMember);
    EXPECT_EQ(errorNumber([&] { put(obj, "Bump", 1); }), err::NoSuchMember);
    EXPECT_EQ(errorNumber([&] { get(ObjectRef(), "Value"); }), err::ObjectVariableNotSet);
}

TEST(Registry, CreatesByProgIdOrFailsWith429) {
    Registry registry;
    registry.add("Test.Counter", [] { return std::make_shared<Counter>(); });
    EXPECT_TRUE(registry.createObject("test.counter"));
    EXPECT_EQ(errorNumber([&] { registry.createObject("Photoshop.Application"); }),
              err::CannotCreateObject);
}

TEST(CheckInstalled, TellsTheUserOnlyWhenNoEditorCanBeCreated) {
    Registry none;
    testing::ScriptedDialogs dialogs;
    CheckInstalled(none, dialogs);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{NotInstalledMessage});

    class App : public DispatchObject {
    public:
        explicit App(int& quits) {
            defineMethod("quit", [&quits](std::span<Arg>) {
                ++quits;
                throw RuntimeError(err::AutomationError);  // ignored by the check
                return Variant();
            });
        }
    };
    int quits = 0;
    Registry some;
    some.add("Photoshop.Application", [&] { return std::make_shared<App>(quits); });
    testing::ScriptedDialogs quietDialogs;
    CheckInstalled(some, quietDialogs);
    EXPECT_TRUE(quietDialogs.shown.empty());
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace typhalor::automation
