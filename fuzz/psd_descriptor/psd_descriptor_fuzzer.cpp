// Feeds bytes to the descriptor parser, and the same bytes as a whole TySh payload to the text
// layer reader and editor. Whatever parses must write back to the same bytes.
#include <cstdlib>
#include <cstring>

#include "psd/descriptor.h"
#include "psd/type_tool.h"

using namespace typhalor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        MemorySource source(bytes);
        ByteReader in(source);
        const psd::Descriptor d = psd::readDescriptor(in);
        std::vector<std::uint8_t> out;
        psd::writeDescriptor(out, d);
        if (out.size() != in.position() || std::memcmp(out.data(), data, out.size()) != 0)
            std::abort();
    } catch (const RuntimeError&) {
    }
    try {
        psd::readTypeTool(bytes, psd::DocumentContext{});
        psd::TextEdit edit;
        edit.fontPostScriptName = "Fuzz-Font";
        edit.sizePoints = 17.5;
        edit.color = psd::Rgb8{1, 2, 3};
        const auto edited = psd::editTypeTool(bytes, edit, psd::DocumentContext{});
        // What the editor wrote must read back with the new values.
        const auto info = psd::readTypeTool(edited, psd::DocumentContext{});
        for (const auto& run : info.runs)
            if (run.fontPostScriptName != "Fuzz-Font") std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
