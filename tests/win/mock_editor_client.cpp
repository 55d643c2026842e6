/*
 * Drives the mock editor server through its Control object: setup, failure injection and every
 * query is an underscore-named call on that one object, and the answers come back as newline- and
 * pipe-separated text split here into vectors and LogLine records. Out of process, mock classes
 * are created through the Control so they live in its surrogate, which the destructor ends.
 * MockPhotoshop is a factory that moves ProgIDs onto the mock's prefix and hands them to a
 * MockEditor.
 */
#include "mock_editor_client.h"

#include <sstream>

#include "core/runtime_error.h"
#include "mock_editor/mock_editor_ids.h"

namespace typhalor::wintest {
namespace {

using automation::byVal;
using automation::call;
using automation::Variant;

// A trailing separator yields no empty last piece and empty text yields no pieces at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) out.push_back(part);
    return out;
}

}  // namespace

std::string LogLine::str() const {
    // Object "Layer", layer "Title", member "Name", kind "get" and args {"I2:12"} give
    // Layer(Title).Name get [I2:12].
    std::string out = object + "(" + layer + ")." + member + " " + kind + " [";
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
    return out + "]" + (failed ? " failed" : "");
}

MockEditor::MockEditor(Where where) : where_(where), factory_(where) {
    // Every other member reaches the server through this object, so it is made and reset first.
    control_ = factory_.createObject(typhalor_mock::ControlProgId);
    call(control_, "_Reset");
}

MockEditor::~MockEditor() {
    // Only an out-of-process editor has a surrogate to end; a RuntimeError from one already gone
    // is swallowed so the destructor does not throw.
    if (where_ != Where::OutOfProcess) return;
    try {
        call(control_, "_EndProcess");
    } catch (const RuntimeError&) {
        // Already gone.
    }
}

automation::ObjectRef MockEditor::create(std::string_view progId) {
    if (where_ != Where::OutOfProcess) return factory_.createObject(progId);
    // Only the mock's own classes are made in the surrogate.
    const std::string_view prefix = "TyphalorMock.";
    if (progId.substr(0, prefix.size()) != prefix) return factory_.createObject(progId);
    // The Control gets the name without its prefix: TyphalorMock.SolidColor becomes
    // _Create("SolidColor").
    return call(control_, "_Create", {byVal(std::string(progId.substr(prefix.size())))}).toObject();
}

void MockEditor::addDocument(const std::string& path, const std::string& items) {
    call(control_, "_AddDocument", {byVal(path), byVal(items)});
}

void MockEditor::failWith(const std::string& member, std::int32_t hresult, const std::string& text,
                          const std::string& document, const std::string& layer,
                          const std::string& object) {
    // The HRESULT travels as unsigned decimal text: 0x800A004C is sent as "2148139084".
    call(control_, "_Fail",
         {byVal(member), byVal(std::to_string(static_cast<std::uint32_t>(hresult))), byVal(text),
          byVal(document), byVal(layer), byVal(object)});
}

void MockEditor::fail(const std::string& member, int number, const std::string& document,
                      const std::string& layer, const std::string& object) {
    // The number is ORed into the low bits: 76 gives 0x800A004C.
    failWith(member, static_cast<std::int32_t>(0x800A0000u | static_cast<std::uint32_t>(number)),
             {}, document, layer, object);
}

std::vector<LogLine> MockEditor::log() const {
    std::vector<LogLine> out;
    for (const std::string& line : split(call(control_, "_Log").toString(), '\n')) {
        // The appended separator keeps an empty last field, so "o|d|l|m|get|" splits into six
        // fields instead of five; blank and shorter lines are skipped.
        const auto f = split(line + "|", '|');
        if (f.size() < 6) continue;
        LogLine l{f[0], f[1], f[2], f[3], f[4], {}, f.size() > 6 && f[6] == "failed"};
        if (!f[5].empty()) l.args = split(f[5], ',');
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<LogLine> MockEditor::callsTo(const std::string& member) const {
    std::vector<LogLine> out;
    // Each call fetches and parses the whole log from the server again.
    for (auto& l : log())
        if (l.member == member) out.push_back(l);
    return out;
}

std::vector<std::string> MockEditor::trace() const {
    std::vector<std::string> out;
    for (const auto& l : log()) out.push_back(l.object + "." + l.member);
    return out;
}

std::string MockEditor::texts(const std::string& document, const std::string& layer) const {
    return call(control_, "_Texts", {byVal(document), byVal(layer)}).toString();
}

std::vector<std::string> MockEditor::saves() const {
    return split(call(control_, "_Saves").toString(), '\n');
}

int MockEditor::liveObjects() const {
    return call(control_, "_Live").toI4();
}

automation::ObjectRef MockPhotoshop::createObject(std::string_view progId) {
    const std::string_view prefix = "Photoshop.";
    if (progId.substr(0, prefix.size()) == prefix)
        return editor_.create("TyphalorMock." + std::string(progId.substr(prefix.size())));
    return editor_.create(progId);
}

}  // namespace typhalor::wintest
