#pragma once

#include <cstddef>

namespace typhalor {

// How deep layer groups may nest, for the document reader and for every walk over an editor's
// layers. Photoshop itself stops well below this; a document or an editor that reports more is
// damaged (or hands back a group that contains itself), and following it would exhaust the
// stack.
inline constexpr std::size_t MaxGroupDepth = 64;

}  // namespace typhalor
