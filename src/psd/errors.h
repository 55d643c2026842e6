#pragma once

#include <string>
#include <utility>

#include "core/byte_reader.h"
#include "core/runtime_error.h"

// The errors of the built-in editor: format errors that name the place where they were found,
// and the refusal of a request the editor cannot honour.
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

// A request on a document that cannot be honoured in its present state (closed, or left
// unusable by a failed save): Photoshop's automation error 440.
inline RuntimeError refusal(const std::string& what) {
    return RuntimeError(err::AutomationError, what);
}

}  // namespace typhalor::psd
