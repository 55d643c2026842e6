#pragma once

#include <string>
#include <utility>

#include "core/byte_reader.h"

namespace typhalor::psd {

// A FormatError whose description already starts with a place.
class PlacedError : public FormatError {
public:
    using FormatError::FormatError;
};

// Runs f; a format error inside it gets `place` in front of its description, so that the
// message reads from the outside in: "layer and mask section / layer 3 'Title' / block
// 'luni': length exceeds its container at byte 1234".
template <class F>
void within(const std::string& place, F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const PlacedError& e) {
        throw PlacedError(place + " / " + e.description());
    } catch (const FormatError& e) {
        throw PlacedError(place + ": " + e.description());
    }
}

}  // namespace typhalor::psd
