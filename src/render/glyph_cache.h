#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Glyphs drawn once for the run: a run sets one font and one size, so the same glyphs at the
// same sub-pixel positions recur across layers and documents. A glyph is kept by its outline
// as the rasteriser gets it (26.6 points moved to their whole-pixel origin, tags, contours),
// so a hit is exactly the coverage the rasteriser would give there; moved by whole pixels, its
// coverage moves with it. Shared by the worker threads (a lock around the table; the coverage
// itself is read-only once made), its memory bounded: the oldest glyphs go first.
namespace typhalor::render {

// A glyph's coverage over its own box: rows top down from `top`, columns from `left`, in
// whole pixels of the rasteriser's space (y up).
struct GlyphCoverage {
    std::int32_t left = 0, bottom = 0;  // the box's lower left pixel
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> values;  // height rows of width, the top row first
};

class GlyphCache {
public:
    // No room at all: nothing kept, every glyph drawn straight into its layer's pixels.
    explicit GlyphCache(std::size_t maxBytes = std::size_t(32) << 20) : maxBytes_(maxBytes) {}
    bool keeps() const { return maxBytes_ > 0; }

    // The coverage kept under `key`, or null.
    std::shared_ptr<const GlyphCoverage> find(const std::string& key);
    // Keeps `coverage` under `key` (a glyph already kept stays as it is).
    void keep(const std::string& key, std::shared_ptr<const GlyphCoverage> coverage);

    // What it holds, for the tests and the benchmarks.
    std::size_t size() const;
    std::size_t bytes() const;
    std::uint64_t hits() const;

    // The run's cache, which every rasterisation without one of its own uses.
    static GlyphCache& shared();

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const GlyphCoverage>> table_;
    std::list<std::string> order_;  // oldest first
    std::size_t bytes_ = 0;
    std::size_t maxBytes_;
    std::uint64_t hits_ = 0;
};

}  // namespace typhalor::render
