#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "psd/four_cc.h"

// The mark the built-in editor leaves on a text layer whose pixels it drew: which type data the
// pixels were drawn from and what they were, so that a later reader can tell the pixels of the
// text as it is from stale ones (docs/editor.md says why it is a block of its own).
namespace typhalor::psd {

// 64-bit FNV-1a, for the mark that says which type data a layer's pixels were drawn from.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0);

// The per-layer block the editor writes beside the pixels it drew: its key, and its data
// (format version, fingerprint of the TySh payload, fingerprint of the drawn channels' data).
inline constexpr FourCC RenderMarkKey{"TyRn"};
struct RenderMark {
    std::uint64_t typeTool = 0;
    std::uint64_t pixels = 0;
};
std::vector<std::uint8_t> encodeRenderMark(const RenderMark& mark);
std::optional<RenderMark> decodeRenderMark(std::span<const std::uint8_t> data);

}  // namespace typhalor::psd
