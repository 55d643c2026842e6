#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Small documents built byte by byte for the error paths: each field is one call, so a test
// can see (and break) exactly the field it means.
namespace typhalor::testing {

class Bytes {
public:
    Bytes& u8(std::uint8_t v);
    Bytes& u16(std::uint16_t v);
    Bytes& u32(std::uint32_t v);
    Bytes& u64(std::uint64_t v);
    Bytes& text(const std::string& raw);  // bytes as they are, no length
    Bytes& append(const Bytes& other) { return text(other.data_); }
    Bytes& zeros(std::size_t n) { return text(std::string(n, '\0')); }
    Bytes& length(std::uint64_t v, unsigned width);  // u32 or u64
    // A length field of `width` bytes (4 or 8) holding `body`'s size, then `body`.
    Bytes& sized(const Bytes& body, unsigned width = 4);
    std::size_t size() const { return data_.size(); }
    const std::string& str() const { return data_; }

private:
    std::string data_;
};

struct MiniLayer {
    std::string name;
    std::vector<std::pair<std::string, std::string>> blocks;  // key, data (padded to 4 here)
    // Pixels: the rectangle and every channel's id and data (its compression field first).
    // Without channels the layer is empty, with one raw red channel and no pixels.
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<std::pair<std::int16_t, std::string>> channels{};
    std::string maskData{};  // the layer mask data, without its length field
    std::string blendKey = "norm";
    std::uint8_t opacity = 255;
    std::uint8_t flags = 0;
};

// A 1 x 1 RGB (or greyscale) document with the given layers (bottom-most first), a resolution
// resource, and a global 'Txt2' block. `marks` receives the offset where each section begins.
struct MiniPsd {
    bool psb = false;
    double ppi = 72;
    bool grayscale = false;  // one channel, mode 1; RGB otherwise
    std::vector<MiniLayer> layers;
    bool padLayerBlocks = true;  // false: block data as given, as writers that pad to 2 leave it
    std::string txt2 = "abc";    // data of the global Txt2 block; none when empty
    // "Lr16", "Lr32" or "Layr": the layer info body goes into this global block (first, as
    // Photoshop orders them) and the main layer info stays empty.
    std::string layerBlock;
    std::string build(std::map<std::string, std::size_t>* marks = nullptr) const;
};

// Block data of a group marker ('lsct'): 1 open group, 3 end of group.
std::string sectionData(std::uint32_t type);
// Block data of a Unicode name ('luni').
std::string unicodeName(const std::u16string& name);

}  // namespace typhalor::testing
