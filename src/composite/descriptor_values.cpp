/*
 * Provides typed readers over a descriptor's keys. Each one looks up the key, checks its kind tag
 * and returns the value. When the key is missing or of another kind, it returns the fallback
 * instead: an empty string for enumValue, null for object. blockDescriptor places a reader inside
 * a tagged block's data, checks the version and parses the descriptor that follows.
 */
#include "composite/descriptor_values.h"

#include <algorithm>
#include <cmath>

namespace typhalor::composite::desc {

double number(const psd::Descriptor& d, const char* key, double fallback) {
    const psd::DescriptorValue* v = d.find(key);
    if (!v) return fallback;
    // Integers need no finiteness test; only double and unit-float values can be NaN or infinite.
    if (v->kind == "long" || v->kind == "comp") return double(v->integer);
    if ((v->kind == "doub" || v->kind == "UntF") && std::isfinite(v->number)) return v->number;
    return fallback;
}

float fraction(const psd::Descriptor& d, const char* key, double fallback) {
    // The fallback is given in per cent too and is scaled the same way: 150 gives 1, and -20 gives
    // 0.
    return float(std::clamp(number(d, key, fallback) / 100.0, 0.0, 1.0));
}

bool flag(const psd::Descriptor& d, const char* key, bool fallback) {
    const psd::DescriptorValue* v = d.find(key);
    return v && v->kind == "bool" ? v->boolean != 0 : fallback;
}

std::string enumValue(const psd::Descriptor& d, const char* key) {
    const psd::DescriptorValue* v = d.find(key);
    return v && v->kind == "enum" ? v->enumValue.text : std::string();
}

const psd::Descriptor* object(const psd::Descriptor& d, const char* key) {
    const psd::DescriptorValue* v = d.find(key);
    return v && (v->kind == "Objc" || v->kind == "GlbO") ? &v->object : nullptr;
}

psd::Descriptor blockDescriptor(ByteSource& source, const psd::TaggedBlock& b, std::uint64_t skip) {
    ByteReader r(source, b.dataOffset, b.dataEnd());
    r.skip(skip);
    const std::uint32_t version = r.u32();
    // Any version other than 16 stops the read through the reader's fail.
    if (version != 16) r.fail("descriptor version " + std::to_string(version));
    return psd::readDescriptor(r);
}

}  // namespace typhalor::composite::desc
