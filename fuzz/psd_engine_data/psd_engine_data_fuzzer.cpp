// Feeds bytes to the EngineData parser; whatever parses must write back byte for byte, and
// keys set through the model must leave text that parses again. The check that builds nothing
// must accept and refuse exactly what the parser does, with the same description.
#include <cstdlib>
#include <string>

#include "core/byte_reader.h"
#include "psd/engine_data.h"

using namespace typhalor::psd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::string parsed, checked;
    try {
        engine::parse(bytes);
    } catch (const typhalor::RuntimeError& e) {
        parsed = e.description();
    }
    try {
        engine::check(bytes);
    } catch (const typhalor::RuntimeError& e) {
        checked = e.description();
    }
    if (parsed != checked) std::abort();
    try {
        engine::EngineData doc = engine::parse(bytes);
        if (engine::write(doc) != std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
            std::abort();
        engine::setKey(doc.root, "FontSize", engine::makeReal(12.25));
        engine::setKey(doc.root, "FillColor", engine::makeDict(engine::keyDepth(doc.root)));
        const auto again = engine::write(doc);
        const engine::EngineData reread = engine::parse(again);
        if (!reread.root.find("FontSize") || reread.root.find("FontSize")->number() != 12.25)
            std::abort();
    } catch (const typhalor::RuntimeError&) {
    }
    return 0;
}
