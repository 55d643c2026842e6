#pragma once

#include <cstdint>
#include <string>

#include "core/byte_reader.h"
#include "psd/descriptor.h"
#include "psd/psd_file.h"

// Values read from the descriptors of layer blocks (effects, fills, adjustments), each with the
// value to take when the key is missing or of another kind: files can say anything.
namespace typhalor::composite::desc {

// A number (integer, double or unit float; not-a-number and infinities give the fallback).
double number(const psd::Descriptor& d, const char* key, double fallback);
// A percentage as 0..1.
float fraction(const psd::Descriptor& d, const char* key, double fallback);
bool flag(const psd::Descriptor& d, const char* key, bool fallback);
// An enumeration's value, empty when the key is not one.
std::string enumValue(const psd::Descriptor& d, const char* key);
const psd::Descriptor* object(const psd::Descriptor& d, const char* key);
// A version-16 descriptor that follows `skip` bytes of the block's data.
psd::Descriptor blockDescriptor(ByteSource& source, const psd::TaggedBlock& b, std::uint64_t skip);

}  // namespace typhalor::composite::desc
