#include "automation/win/com_bridge.h"

#include <gtest/gtest.h>

#include "core/runtime_error.h"
#include "mock_editor_client.h"

namespace typhalor::wintest {

namespace {

using automation::Arg;
using automation::byRef;
using automation::byVal;
using automation::call;
using automation::get;
using automation::Invoke;
using automation::ObjectRef;
using automation::put;
using automation::Variant;

std::string typeTag(const std::string& described) {
    return described.substr(0, described.find(':'));
}

class ComBridge : public ::testing::TestWithParam<Where> {
protected:
    MockEditor editor{GetParam()};
    ObjectRef open(const std::string& path) {
        const ObjectRef app = editor.create("TyphalorMock.Application");
        return call(app, "Open", {byRef(path)}).toObject();
    }
};

TEST_P(ComBridge, ArgumentsArriveWithTheirTypesAndByReferenceValuesComeBack) {
    const ObjectRef colour = editor.create("TyphalorMock.SolidColor");
    std::vector<Arg> args = {byRef(Variant("x")),
                             byRef(Variant(std::int32_t{41})),
                             byVal(Variant(std::int16_t{2})),
                             byVal(Variant(std::uint8_t{7})),
                             byVal(Variant(true)),
                             byVal(Variant(2.5)),
                             byVal(Variant(colour)),
                             byRef(Variant(std::int16_t{5}))};
    const Variant types = editor.control()->invoke("_Bump", Invoke::Method, args);
    std::vector<std::string> tags;
    for (const auto& t : [&] {
             std::vector<std::string> parts;
             std::string s = types.toString(), part;
             for (char c : s + ",") {
                 if (c == ',') {
                     parts.push_back(part);
                     part.clear();
                 } else {
                     part += c;
                 }
             }
             return parts;
         }())
        tags.push_back(typeTag(t));
    EXPECT_EQ(tags, (std::vector<std::string>{"BSTR&", "I4&", "I2", "UI1", "BOOL", "R8", "DISPATCH",
                                              "I2&"}));
    EXPECT_NE(types.toString().find("BSTR&:x,I4&:41,I2:2,UI1:7"), std::string::npos)
        << types.toString();
    EXPECT_EQ(describe(args[0].value), "String:x!");
    EXPECT_EQ(describe(args[1].value), "I4:42");
    EXPECT_EQ(describe(args[7].value), "I2:6");
    // Values passed by value stay as they were.
    EXPECT_EQ(describe(args[2].value), "I2:2");
}

TEST_P(ComBridge, ResultsOfEveryKindBecomeVariants) {
    const std::pair<const char*, const char*> cases[] = {
        {"I2", "I2:-7"},          {"I4", "I4:70000"},    {"UI1", "UI1:200"}, {"BOOL", "Bool:True"},
        {"R8", "Double:2.5"},     {"R4", "Double:1.5"},  {"CY", "Double:3"}, {"NULL", "Empty"},
        {"BSTR", "String:Grüße"}, {"DISPATCH", "Object"}};
    for (const auto& [type, expected] : cases)
        EXPECT_EQ(describe(call(editor.control(), "_Return", {byVal(type)})), expected) << type;
    // An object result is a live object of its own.
    const Variant colour = call(editor.control(), "_Return", {byVal("DISPATCH")});
    EXPECT_TRUE(get(colour, "RGB").toObject());
}

TEST_P(ComBridge, LayersWithAnIndexReachTheCollectionsDefaultMember) {
    editor.addDocument("C:\\in\\a.psd", "T:Title,A:Photo");
    const ObjectRef document = open("C:\\in\\a.psd");
    EXPECT_EQ(get(get(document, "layers"), "count").toI4(), 2);
    const ObjectRef layer = get(document, "layers", {byRef(Variant(std::int32_t{2}))}).toObject();
    EXPECT_EQ(get(layer, "name").toString(), "Photo");
    const auto items = editor.callsTo("item");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].args, std::vector<std::string>{"I4&:2"});
    EXPECT_EQ(editor.callsTo("layers").back().args, std::vector<std::string>{});
    // Past the end: the collection's own refusal, as the run-time numbers it.
    try {
        get(document, "layers", {byRef(Variant(std::int32_t{3}))});
        ADD_FAILURE() << "layer 3 of 2";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::SubscriptOutOfRange);
    }
}

TEST_P(ComBridge, AnObjectIsAssignedByReference) {
    editor.addDocument("C:\\in\\a.psd", "T:Title");
    const ObjectRef document = open("C:\\in\\a.psd");
    const ObjectRef colour = editor.create("TyphalorMock.SolidColor");
    for (const char* channel : {"red", "green", "blue"})
        put(get(colour, "RGB"), channel, Variant(std::uint8_t{9}));
    const Variant layer = get(document, "layers", {byRef(Variant(std::int32_t{1}))});
    put(get(layer, "textItem"), "Color", Variant(colour));
    put(get(layer, "textItem"), "Size", Variant(std::int16_t{12}));
    const auto colours = editor.callsTo("Color");
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_EQ(colours[0].kind, "putref");
    EXPECT_EQ(colours[0].args, std::vector<std::string>{"DISPATCH"});
    EXPECT_EQ(editor.callsTo("Size").at(0).kind, "put");
    EXPECT_EQ(editor.texts("C:\\in\\a.psd", "Title"), "Color=9,9,9;Size=12;");
}

TEST_P(ComBridge, FailuresCarryANumberAndATextAUserCanActOn) {
    editor.addDocument("C:\\in\\a.psd", "T:Title");
    const ObjectRef app = editor.create("TyphalorMock.Application");
    const std::string photoshopText =
        "General Photoshop error occurred. This functionality may not be available in this "
        "version of Photoshop.\n- The command \"Open\" is not currently available.";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> act;
        int number;
        std::string text;  // the whole description, or the start of it when it ends in "..."
    } cases[] = {
        {"UnknownMember", [] {}, [&] { get(app, "noSuchThing"); }, err::NoSuchMember,
         "Object doesn't support this property or method"},
        {"ControlError", [&] { editor.fail("Open", err::FileNotFound); },
         [&] { call(app, "Open", {byRef("C:\\in\\a.psd")}); }, err::FileNotFound, "File not found"},
        {"EditorsOwnText",
         [&] { editor.failWith("Open", static_cast<std::int32_t>(0x80004005u), photoshopText); },
         [&] { call(app, "Open", {byRef("C:\\in\\a.psd")}); },
         static_cast<std::int32_t>(0x80004005u), photoshopText},
        {"PlainHresult", [&] { editor.failWith("Open", static_cast<std::int32_t>(0x80070005u)); },
         [&] { call(app, "Open", {byRef("C:\\in\\a.psd")}); },
         static_cast<std::int32_t>(0x80070005u), "Automation error: ..."},
        {"WrongArgumentCount", [] {}, [&] { call(app, "Open"); }, err::WrongNumberOfArguments,
         "Wrong number of arguments or invalid property assignment"},
        {"ObjectMissing", [] {}, [&] { get(ObjectRef(), "layers"); }, err::ObjectVariableNotSet,
         "Object variable or With block variable not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call(editor.control(), "_Reset");
        editor.addDocument("C:\\in\\a.psd", "T:Title");
        c.setUp();
        try {
            c.act();
            ADD_FAILURE() << "no failure";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), c.number);
            if (c.text.size() > 3 && c.text.substr(c.text.size() - 3) == "...") {
                EXPECT_EQ(e.description().rfind(c.text.substr(0, c.text.size() - 3), 0), 0u)
                    << e.description();
                EXPECT_NE(e.description().find("0x80070005"), std::string::npos);
            } else {
                EXPECT_EQ(e.description(), c.text);
            }
        }
    }
}

TEST_P(ComBridge, UnregisteredProgIdIs429NamingIt) {
    EXPECT_FALSE(automation::win::isProgIdRegistered("TyphalorMock.Nothing"));
    EXPECT_TRUE(automation::win::isProgIdRegistered("TyphalorMock.Application"));
    try {
        editor.factory().createObject("TyphalorMock.Nothing");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::CannotCreateObject);
        EXPECT_NE(e.description().find("ActiveX component can't create object"), std::string::npos);
        EXPECT_NE(e.description().find("TyphalorMock.Nothing"), std::string::npos);
    }
}

TEST_P(ComBridge, EveryObjectIsReleased) {
    editor.addDocument("C:\\in\\a.psd", "T:Title,G:G[T:Inner]");
    {
        const ObjectRef document = open("C:\\in\\a.psd");
        const Variant group = get(document, "layers", {byRef(Variant(std::int32_t{2}))});
        EXPECT_EQ(get(get(group, "layers", {byVal(Variant(std::int32_t{1}))}), "name").toString(),
                  "Inner");
        EXPECT_GT(editor.liveObjects(), 0);
    }
    EXPECT_EQ(editor.liveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, ComBridge, ::testing::Values(Where::Any, Where::OutOfProcess),
                         [](const auto& p) {
                             return std::string(p.param == Where::Any ? "InProcess"
                                                                      : "OutOfProcess");
                         });

}  // namespace
}  // namespace typhalor::wintest
