#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>

#include "automation/object.h"
#include "batch/layer_walk.h"
#include "core/runtime_error.h"
#include "psd/document.h"
#include "psd_editor/editor.h"

namespace {

using namespace typhalor;
using namespace typhalor::psd;
using automation::ObjectRef;
using automation::Variant;

std::unique_ptr<ByteSource> memory(const std::uint8_t* data, std::size_t size) {
    return std::make_unique<MemorySource>(std::span<const std::uint8_t>(data, size));
}

// Failures are what the fuzzer feeds the editor; a refused layer or setting is expected.
class IgnoringRunner : public batch::StepRunner {
public:
    bool step(int, const std::function<void()>& body) override {
        try {
            body();
            return true;
        } catch (const RuntimeError&) {
            return false;
        }
    }
    bool test(int, const std::function<bool()>& condition) override {
        try {
            return condition();
        } catch (const RuntimeError&) {
            return false;
        }
    }
};

// The window's walk over every layer at any depth, with each text layer's current values
// read before the new ones are set.
void walk(const ObjectRef& document, const ObjectRef& colour) {
    batch::TextEdit edit;
    edit.font = [](const ObjectRef&, const ObjectRef& text) {
        automation::get(text, "Font");
        return Variant("Fuzz-Regular");
    };
    edit.size = [](const ObjectRef&, const ObjectRef& text) {
        automation::get(text, "Size");
        return Variant(std::int16_t{17});
    };
    edit.colour = [&](const ObjectRef&, const ObjectRef& text) {
        automation::get(text, "Color");
        return Variant(colour);
    };
    IgnoringRunner runner;
    batch::walkTextLayers(document, edit, runner);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<Document> doc;
    try {
        doc = std::make_shared<Document>(memory(data, size), "fuzz.psd");
    } catch (const RuntimeError&) {
        return 0;
    }
    // Unchanged, the save is the input byte for byte.
    MemorySink same;
    doc->write(same);
    if (same.data().size() != size || !std::equal(same.data().begin(), same.data().end(), data))
        std::abort();

    const ObjectRef colour = solidColorObject();
    const ObjectRef rgb = automation::get(colour, "RGB").toObject();
    automation::put(rgb, "red", Variant(std::uint8_t{1}));
    automation::put(rgb, "green", Variant(std::uint8_t{2}));
    automation::put(rgb, "blue", Variant(std::uint8_t{3}));
    walk(documentObject(doc), colour);
    if (!doc->modified()) return 0;
    MemorySink changed;
    try {
        doc->write(changed);
    } catch (const RuntimeError& e) {
        // A length field that would overflow, or a departure from the format whose reading the
        // save would change (refused, naming it). A plan that does not read back for any other
        // reason is the editor's own fault.
        if (e.number() == err::InternalError) std::abort();
        return 0;
    }
    // What the editor writes, it reads again: the save's own read-back passes, and the saved
    // file opens as a document with the same layers.
    const auto& out = changed.data();
    MemorySource written(std::span<const std::uint8_t>(out.data(), out.size()));
    doc->checkSaved(written);
    Document again(memory(out.data(), out.size()), "fuzz-out.psd");
    if (again.file().records.size() != doc->file().records.size()) std::abort();
    return 0;
}
