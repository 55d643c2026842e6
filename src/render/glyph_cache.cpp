#include "render/glyph_cache.h"

namespace typhalor::render {

namespace {

std::size_t entryBytes(const std::string& key, const GlyphCoverage& c) {
    // The key twice (table and order), the coverage, and the bookkeeping around them.
    return 2 * key.size() + c.values.size() + 128;
}

}  // namespace

std::shared_ptr<const GlyphCoverage> GlyphCache::find(const std::string& key) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = table_.find(key);
    if (it == table_.end()) return nullptr;
    ++hits_;
    return it->second;
}

void GlyphCache::keep(const std::string& key, std::shared_ptr<const GlyphCoverage> coverage) {
    const std::size_t bytes = entryBytes(key, *coverage);
    if (bytes > maxBytes_) return;
    const std::lock_guard<std::mutex> hold(lock_);
    if (table_.count(key)) return;
    while (!order_.empty() && bytes_ + bytes > maxBytes_) {
        const auto oldest = table_.find(order_.front());
        bytes_ -= entryBytes(oldest->first, *oldest->second);
        table_.erase(oldest);
        order_.pop_front();
    }
    order_.push_back(key);
    table_.emplace(key, std::move(coverage));
    bytes_ += bytes;
}

std::size_t GlyphCache::size() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return table_.size();
}

std::size_t GlyphCache::bytes() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return bytes_;
}

std::uint64_t GlyphCache::hits() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return hits_;
}

GlyphCache& GlyphCache::shared() {
    static GlyphCache cache;
    return cache;
}

}  // namespace typhalor::render
