#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "automation/object.h"
#include "automation/win/com_bridge.h"

// The tests' side of the mock editor server (tests/win/mock_editor): its Control object,
// reached through the COM bridge like everything else.
namespace typhalor::wintest {

using Where = automation::win::ComObjectFactory::Where;

// One call the server received, as it arrived after marshalling.
struct LogLine {
    std::string object, document, layer, member;
    std::string kind;               // get, put, putref, method
    std::vector<std::string> args;  // "BSTR&:C:\in\a.psd", "I2:12", "DISPATCH"
    bool failed = false;
    std::string str() const;
};

// Out of process, the Control object is made in a surrogate and every other object of the
// test is made by it, in that same process (Wine's dllhost starts one surrogate per object
// created); the surrogate ends with the MockEditor.
class MockEditor {
public:
    explicit MockEditor(Where where);
    ~MockEditor();
    MockEditor(const MockEditor&) = delete;
    MockEditor& operator=(const MockEditor&) = delete;
    // A mock object by ProgID ("TyphalorMock.Application", "TyphalorMock.SolidColor").
    automation::ObjectRef create(std::string_view progId);
    // items: "T:Title,A:Photo,A4:Shape,G:Group[T:Inner]" (T text layer, A<kind> other, G group)
    void addDocument(const std::string& path, const std::string& items);
    // Fails a member with an HRESULT and optional text; empty fields match anything.
    void failWith(const std::string& member, std::int32_t hresult, const std::string& text = {},
                  const std::string& document = {}, const std::string& layer = {},
                  const std::string& object = {});
    // Fails a member with a run-time error number (as a control's HRESULT carries it).
    void fail(const std::string& member, int number, const std::string& document = {},
              const std::string& layer = {}, const std::string& object = {});
    std::vector<LogLine> log() const;
    std::vector<LogLine> callsTo(const std::string& member) const;
    std::vector<std::string> trace() const;  // "Object.member" of every call, in order
    std::string texts(const std::string& document, const std::string& layer) const;
    std::vector<std::string> saves() const;  // "source>output"
    int liveObjects() const;                 // editor objects not yet released by anyone
    automation::ObjectRef control() const { return control_; }
    automation::win::ComObjectFactory& factory() { return factory_; }

private:
    Where where_;
    automation::win::ComObjectFactory factory_;
    automation::ObjectRef control_;
};

// Creates "Photoshop.Application" and "Photoshop.SolidColor" as the mock's classes.
class MockPhotoshop : public automation::ObjectFactory {
public:
    explicit MockPhotoshop(MockEditor& editor) : editor_(editor) {}
    automation::ObjectRef createObject(std::string_view progId) override;

private:
    MockEditor& editor_;
};

}  // namespace typhalor::wintest

namespace typhalor::automation::win {
inline void PrintTo(ComObjectFactory::Where where, std::ostream* os) {
    *os << (where == ComObjectFactory::Where::Any ? "in process" : "out of process");
}
}  // namespace typhalor::automation::win
