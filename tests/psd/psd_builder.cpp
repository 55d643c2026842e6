#include "psd_builder.h"

#include <cmath>

#include "core/byte_writer.h"

namespace typhalor::testing {

Bytes& Bytes::u8(std::uint8_t v) {
    StringByteWriter(data_).u8(v);
    return *this;
}
Bytes& Bytes::u16(std::uint16_t v) {
    StringByteWriter(data_).u16(v);
    return *this;
}
Bytes& Bytes::u32(std::uint32_t v) {
    StringByteWriter(data_).u32(v);
    return *this;
}
Bytes& Bytes::u64(std::uint64_t v) {
    StringByteWriter(data_).u64(v);
    return *this;
}
Bytes& Bytes::text(const std::string& raw) {
    StringByteWriter(data_).bytes(raw);
    return *this;
}
Bytes& Bytes::length(std::uint64_t v, unsigned width) {
    StringByteWriter(data_).be(v, width);
    return *this;
}
Bytes& Bytes::sized(const Bytes& body, unsigned width) {
    return length(body.size(), width).append(body);
}

std::string sectionData(std::uint32_t type) {
    return Bytes().u32(type).str();
}

std::string unicodeName(const std::u16string& name) {
    Bytes b;
    b.u32(static_cast<std::uint32_t>(name.size()));  // count of UTF-16 units
    for (char16_t c : name) b.u16(c);                // UTF-16BE
    return b.str();
}

std::string MiniPsd::build(std::map<std::string, std::size_t>* marks) const {
    const unsigned wide = psb ? 8 : 4;
    auto mark = [&](const char* what, std::size_t at) {
        if (marks) (*marks)[what] = at;
    };
    Bytes doc;
    doc.text("8BPS");            // signature
    doc.u16(psb ? 2 : 1);        // version
    doc.zeros(6);                // reserved
    doc.u16(grayscale ? 1 : 3);  // channels
    doc.u32(1);                  // height
    doc.u32(1);                  // width
    doc.u16(8);                  // bits per channel
    doc.u16(grayscale ? 1 : 3);  // colour mode: greyscale or RGB

    mark("colour mode data", doc.size());
    doc.u32(0);  // colour mode data: none

    mark("image resources", doc.size());
    Bytes resolution;
    resolution.u32(static_cast<std::uint32_t>(std::lround(ppi * 65536)));  // hRes, 16.16
    resolution.u16(1).u16(1);  // hRes unit ppi, width unit inches
    resolution.u32(static_cast<std::uint32_t>(std::lround(ppi * 65536)));  // vRes
    resolution.u16(1).u16(1);                                              // vRes unit, height unit
    Bytes resources;
    resources.text("8BIM").u16(0x03ED);  // signature, resource id
    resources.u16(0);                    // empty Pascal name, padded to 2
    resources.sized(resolution);         // size + data (even: no pad)
    doc.sized(resources);                // section length + blocks

    mark("layer and mask section", doc.size());
    Bytes records, channelData;
    for (const MiniLayer& layer : layers) {
        Bytes extra;
        extra.sized(Bytes().text(layer.maskData));  // layer mask data: none when empty
        extra.u32(0);                               // blending ranges: none
        Bytes name;
        name.u8(static_cast<std::uint8_t>(layer.name.size())).text(layer.name);  // Pascal name
        name.zeros((4 - name.size() % 4) % 4);                                   // padded to 4
        extra.append(name);
        for (const auto& [key, data] : layer.blocks) {
            Bytes padded;
            padded.text(data);  // per-layer: padding in length
            if (padLayerBlocks) padded.zeros((4 - data.size() % 4) % 4);
            extra.text("8BIM").text(key).sized(padded);  // signature, key, length + data
        }
        records.u32(static_cast<std::uint32_t>(layer.top));  // rectangle
        records.u32(static_cast<std::uint32_t>(layer.left));
        records.u32(static_cast<std::uint32_t>(layer.bottom));
        records.u32(static_cast<std::uint32_t>(layer.right));
        if (layer.channels.empty()) {
            records.u16(1);           // one channel
            records.u16(0);           // channel id 0 (red)
            records.length(2, wide);  // its data length
            channelData.u16(0);       // raw compression, no pixels
        } else {
            records.u16(static_cast<std::uint16_t>(layer.channels.size()));
            for (const auto& [id, data] : layer.channels) {
                records.u16(static_cast<std::uint16_t>(id)).length(data.size(), wide);
                channelData.text(data);
            }
        }
        records.text("8BIM").text(layer.blendKey);              // blend signature and mode
        records.u8(layer.opacity).u8(0).u8(layer.flags).u8(0);  // opacity, clipping, flags, filler
        records.sized(extra);                                   // extra data length + data
    }
    Bytes layerInfo;
    if (!layers.empty()) {
        layerInfo.u16(static_cast<std::uint16_t>(layers.size()));  // layer count
        layerInfo.append(records).append(channelData);
        layerInfo.zeros((4 - layerInfo.size() % 4) % 4);  // padded to 4
    }
    Bytes section;
    if (layerBlock.empty()) {
        section.sized(layerInfo, wide);  // layer info length + body
    } else {
        section.length(0, wide);  // layer info: empty, the layers are in the block below
    }
    section.u32(0);  // global layer mask info: none
    if (!layerBlock.empty()) {
        Bytes body;
        body.u16(static_cast<std::uint16_t>(layers.size())).append(records).append(channelData);
        section.text("8BIM").text(layerBlock).sized(body, wide);  // length without padding
        section.zeros((4 - (8 + wide + body.size()) % 4) % 4);    // padded from the block start
    }
    if (!txt2.empty()) {
        section.text("8BIM").text("Txt2");                                // signature, key
        section.u32(static_cast<std::uint32_t>(txt2.size())).text(txt2);  // unpadded length + data
        section.zeros((4 - (12 + txt2.size()) % 4) % 4);  // padded to 4 from the block start
    }
    const std::size_t sectionStart = doc.size() + wide;
    doc.sized(section, wide);  // layer and mask length + body
    mark("layer info", sectionStart);
    mark("layer records", sectionStart + wide + 2);
    const std::size_t mainLayerInfo = layerBlock.empty() ? layerInfo.size() : 0;
    mark("global layer mask info", sectionStart + wide + mainLayerInfo);
    mark("global tagged blocks", sectionStart + wide + mainLayerInfo + 4);

    mark("merged image data", doc.size());
    doc.u16(0);                         // raw compression
    doc.u8(10);                         // one pixel: first channel
    if (!grayscale) doc.u8(20).u8(30);  // the other two
    mark("end", doc.size());
    return doc.str();
}

}  // namespace typhalor::testing
