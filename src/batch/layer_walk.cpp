#include "batch/layer_walk.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/runtime_error.h"

namespace typhalor::batch {

using automation::get;
using automation::ObjectRef;
using automation::put;
using automation::Variant;

namespace {

constexpr std::int16_t TextLayerKind = 2;

// An item whose type name cannot be read is taken for a plain layer.
bool isGroup(const ObjectRef& layer) {
    try {
        const Variant name = get(layer, "typename");
        return name.type() == automation::VarType::String && name.toString() == "LayerSet";
    } catch (...) {
        return false;
    }
}

class Walk {
public:
    Walk(const TextEdit& edit, StepRunner& run) : edit_(edit), run_(run) {}

    void items(const ObjectRef& container, std::size_t depth) {
        std::int32_t m = 0;
        run_.step(step::LayerCount, [&] {
            if (depth > MaxGroupDepth)
                throw RuntimeError(err::Overflow, "Layer groups are nested more than " +
                                                      std::to_string(MaxGroupDepth) +
                                                      " levels deep");
            m = get(get(container, "layers"), "count").toI4();
        });
        for (std::int32_t j = 1; j <= m; ++j) item(container, j, depth);
    }

private:
    void item(const ObjectRef& container, std::int32_t j, std::size_t depth) {
        ObjectRef layer;
        bool group = false;
        const bool text = run_.test(step::LayerKindTest, [&] {
            // The index goes by reference, as a 32-bit integer. Filled in place: GCC 12 with
            // sanitizers takes the move of an integer Variant for a read of an uninitialised
            // string and fails the build.
            std::vector<automation::Arg> index(1);
            index[0].value = Variant(j);
            index[0].byRef = true;
            layer = get(container, "layers", std::move(index)).toObject();
            group = isGroup(layer);
            return !group && get(layer, "kind").toDouble() == TextLayerKind;
        });
        if (group) {
            items(layer, depth + 1);
            return;
        }
        if (!text) return;
        run_.step(step::TextKind,
                  [&] { put(get(layer, "textItem"), "kind", Variant(TextLayerKind)); });
        set(step::Font, layer, edit_.fontMember.c_str(), edit_.font);
        set(step::Size, layer, "Size", edit_.size);
        set(step::Colour, layer, "Color", edit_.colour);
    }

    void set(int statement, const ObjectRef& layer, const char* member,
             const TextEdit::Value& value) {
        if (!value) return;
        run_.step(statement, [&] {
            const ObjectRef textItem = get(layer, "textItem").toObject();
            put(textItem, member, value(layer, textItem));
        });
    }

    const TextEdit& edit_;
    StepRunner& run_;
};

}  // namespace

void walkTextLayers(const ObjectRef& document, const TextEdit& edit, StepRunner& run) {
    Walk(edit, run).items(document, 0);
}

}  // namespace typhalor::batch
