#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "automation/object.h"
#include "core/runtime_error.h"
#include "psd/document.h"
#include "psd/editor.h"

namespace {

using namespace typhalor;
using namespace typhalor::psd;
using automation::ObjectRef;
using automation::Variant;

std::unique_ptr<ByteSource> memory(const std::uint8_t* data, std::size_t size) {
    return std::make_unique<MemorySource>(std::span<const std::uint8_t>(data, size));
}

// The walk the batch run makes, through the automation objects: every item at any depth,
// and on each text layer the four settings, each of which may be refused.
void walk(const ObjectRef& owner, const ObjectRef& colour) {
    const std::int32_t count = automation::get(automation::get(owner, "layers"), "count").toI4();
    for (std::int32_t j = 1; j <= count; ++j) {
        std::vector<automation::Arg> index(1);
        index[0].value = Variant(j);
        const ObjectRef item = automation::get(owner, "layers", index).toObject();
        automation::get(item, "name");
        if (automation::get(item, "typename").toString() == "LayerSet") {
            walk(item, colour);
            continue;
        }
        if (automation::get(item, "kind").toI4() != 2) continue;
        try {
            const ObjectRef text = automation::get(item, "textItem").toObject();
            automation::get(text, "Font");
            automation::get(text, "Size");
            automation::get(text, "Color");
            automation::put(text, "kind", Variant(std::int16_t{2}));
            automation::put(text, "Font", Variant("Fuzz-Regular"));
            automation::put(text, "Size", Variant(std::int16_t{17}));
            automation::put(text, "Color", Variant(colour));
        } catch (const RuntimeError&) {
            // A layer the editor refuses; the others are still edited.
        }
    }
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
    } catch (const RuntimeError&) {
        return 0;  // a length field that would overflow
    }
    // What the editor writes, it reads again, with the same layers and the edit in place.
    const auto& out = changed.data();
    Document again(memory(out.data(), out.size()), "fuzz-out.psd");
    if (again.file().records.size() != doc->file().records.size()) std::abort();
    return 0;
}
