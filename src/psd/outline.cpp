/*
 * Builds an offset-free outline of a parsed document and compares two outlines, reporting the
 * first difference in words. outlineOf copies the header, whether the layers came from a global
 * block, the mask-info state, each record's name, group marker and block keys in order, and the
 * global block keys. difference checks in a fixed order (header, layer place, mask info, record
 * count, each record, global keys) and returns at the first mismatch, or an empty string when all
 * agree.
 */
#include "psd/outline.h"

namespace typhalor::psd {
namespace {

// Joins keys with ", " in their stored order; an empty list reads as "none" so the message still
// names it.
std::string keyList(const std::vector<FourCC>& keys) {
    if (keys.empty()) return "none";
    std::string out;
    for (const FourCC k : keys) out += (out.empty() ? "" : ", ") + k.str();
    return out;
}

// What follows the layer info, as the reader takes it.
const char* afterLayerInfo(MaskInfo m) {
    switch (m) {
        case MaskInfo::None:
            return "nothing";
        case MaskInfo::Present:
            return "a global layer mask info";
        case MaskInfo::Absent:
            return "tagged blocks without a global layer mask info";
        case MaskInfo::CutShort:
            return "a global layer mask info cut in its length";
        case MaskInfo::LongerThanSection:
            return "a global layer mask info longer than the section";
    }
    // A value outside the listed enumerators falls through to an empty description.
    return "";
}

}  // namespace

Outline outlineOf(const PsdFile& file) {
    Outline o;
    o.header = file.header;
    o.layersInGlobalBlock = file.layerInfo.inGlobalBlock;
    o.maskInfo = file.maskInfo;
    for (const LayerRecord& r : file.records) {
        RecordOutline& ro = o.records.emplace_back();
        ro.name = r.name;
        ro.section = r.section;
        for (const TaggedBlock& b : r.blocks) ro.keys.push_back(b.key);
    }
    for (const TaggedBlock& b : file.globalBlocks) o.globalKeys.push_back(b.key);
    return o;
}

std::string difference(const Outline& expected, const Outline& actual) {
    const Header& a = expected.header;
    const Header& b = actual.header;
    // Any of these six fields differing gives the same sentence, without naming which one.
    if (a.version != b.version || a.channels != b.channels || a.height != b.height ||
        a.width != b.width || a.depth != b.depth || a.mode != b.mode)
        return "the header differs";
    if (expected.layersInGlobalBlock != actual.layersInGlobalBlock)
        return actual.layersInGlobalBlock ? "the layers would be read from a global block"
                                          : "the layers would not be read from their global block";
    if (expected.maskInfo != actual.maskInfo)
        return std::string("what follows the layer info would read as ") +
               afterLayerInfo(actual.maskInfo) + ", not as " + afterLayerInfo(expected.maskInfo);
    // Counts must match first, since the loop below indexes actual.records by expected's indices.
    if (expected.records.size() != actual.records.size())
        return std::to_string(actual.records.size()) + " layer records instead of " +
               std::to_string(expected.records.size());
    std::size_t layers = 0;  // numbered as messages number them: group ends left out
    for (std::size_t i = 0; i < expected.records.size(); ++i) {
        const RecordOutline& e = expected.records[i];
        const RecordOutline& r = actual.records[i];
        // Counted before the equality check so every later record keeps its number; with records
        // layer, divider, layer the third is "layer 2", as LayerRecord::label numbers it.
        if (e.section != SectionType::Divider) ++layers;
        if (e == r) continue;
        const std::string label = e.section == SectionType::Divider
                                      ? "the end of a group (record " + std::to_string(i + 1) + ")"
                                      : "layer " + std::to_string(layers) + " '" + e.name + "'";
        if (e.name != r.name) return label + " would be named '" + r.name + "'";
        if (e.keys != r.keys)
            return label + " would have the blocks " + keyList(r.keys) + " instead of " +
                   keyList(e.keys);
        // Name and keys agree here, so section is the only RecordOutline field that can differ.
        return label + " would change its group marker";
    }
    if (expected.globalKeys != actual.globalKeys)
        return "the global tagged blocks would be " + keyList(actual.globalKeys) + " instead of " +
               keyList(expected.globalKeys);
    return {};
}

}  // namespace typhalor::psd
