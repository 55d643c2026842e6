#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "core/runtime_error.h"
#include "psd/document.h"

namespace {

using namespace typhalor;
using namespace typhalor::psd;

std::unique_ptr<ByteSource> memory(const std::uint8_t* data, std::size_t size) {
    return std::make_unique<MemorySource>(std::span<const std::uint8_t>(data, size));
}

void walk(Document& doc, const std::vector<LayerNode>& items) {
    for (const LayerNode& node : items) {
        if (node.group) {
            walk(doc, node.children);
            continue;
        }
        if (doc.kind(node.record) != layer_kind::Text) continue;
        try {
            doc.text(node.record);
            TextEdit edit;
            edit.fontPostScriptName = "Fuzz-Regular";
            edit.sizePoints = 17;
            edit.color = Rgb8{1, 2, 3};
            doc.edit(node.record, edit);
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

    walk(*doc, doc->layers());
    if (!doc->modified()) return 0;
    MemorySink changed;
    try {
        doc->write(changed);
    } catch (const RuntimeError&) {
        return 0;  // a length field that would overflow
    }
    // What the editor writes, it reads again, with the same layers.
    const auto& out = changed.data();
    Document again(memory(out.data(), out.size()), "fuzz-out.psd");
    if (again.file().records.size() != doc->file().records.size()) std::abort();
    return 0;
}
