#include "doc_builder.h"

#include <cmath>

#include "core/byte_writer.h"
#include "psd/channel_codec.h"

namespace typhalor::testing {

TestLayer solidLayer(const std::string& name, psd::Rect rect, std::array<std::uint8_t, 3> rgb,
                     std::uint8_t alpha) {
    TestLayer l;
    l.name = name;
    l.rect = rect;
    const auto n = std::size_t(rect.width() * rect.height());
    for (std::size_t i = 0; i < n; ++i) {
        l.rgba.insert(l.rgba.end(), rgb.begin(), rgb.end());
        l.rgba.push_back(alpha);
    }
    return l;
}

std::vector<TestLayer> group(const std::string& name, const std::string& blend,
                             std::vector<TestLayer> children, std::uint8_t opacity) {
    std::vector<TestLayer> out;
    TestLayer end;
    end.name = "</Layer group>";
    end.section = TestLayer::Section::End;
    end.blocks.push_back({"lsct", std::string("\0\0\0\3", 4)});
    out.push_back(end);
    out.insert(out.end(), children.begin(), children.end());
    TestLayer g;
    g.name = name;
    g.section = TestLayer::Section::Group;
    g.blend = blend == "pass" ? "norm" : blend;
    g.opacity = opacity;
    g.blocks.push_back({"lsct", std::string("\0\0\0\1", 4) + "8BIM" + blend});
    out.push_back(g);
    return out;
}

namespace {

psd::DescriptorId code(const char* c) {
    return psd::DescriptorId::code(c);
}

}  // namespace

void add(psd::Descriptor& d, const char* key, psd::DescriptorValue v) {
    d.items.push_back(
        {std::string(key).size() == 4 ? code(key) : psd::DescriptorId::string(key), std::move(v)});
}

psd::DescriptorValue unitFloat(const char* unit, double v) {
    psd::DescriptorValue x;
    x.kind = "UntF";
    x.unit = unit;
    x.number = v;
    return x;
}

psd::DescriptorValue enumerated(const char* type, const char* value) {
    psd::DescriptorValue x;
    x.kind = "enum";
    x.typeId = code(type);
    x.enumValue = std::string(value).size() == 4 ? code(value) : psd::DescriptorId::string(value);
    return x;
}

psd::DescriptorValue boolean(bool v) {
    psd::DescriptorValue x;
    x.kind = "bool";
    x.boolean = v;
    return x;
}

psd::DescriptorValue object(psd::Descriptor d) {
    psd::DescriptorValue x;
    x.kind = "Objc";
    x.object = std::move(d);
    return x;
}

psd::Descriptor rgbColour(std::array<double, 3> rgb) {
    psd::Descriptor c;
    c.name = u"";
    c.classId = code("RGBC");
    psd::DescriptorValue v;
    v.kind = "doub";
    const char* keys[] = {"Rd  ", "Grn ", "Bl  "};
    for (int i = 0; i < 3; ++i) {
        v.number = rgb[std::size_t(i)];
        add(c, keys[i], v);
    }
    return c;
}

std::string solidColourBlock(std::array<double, 3> rgb) {
    psd::Descriptor d;
    d.classId = code("null");
    add(d, "Clr ", object(rgbColour(rgb)));
    std::vector<std::uint8_t> out;
    ByteWriter(out).u32(16);
    psd::writeDescriptor(out, d);
    return std::string(out.begin(), out.end());
}

std::string effectsBlock(const std::vector<std::pair<std::string, psd::Descriptor>>& effects) {
    std::vector<std::pair<std::string, psd::DescriptorValue>> values;
    for (const auto& [key, e] : effects) values.push_back({key, object(e)});
    return effectsBlock(values, 100);
}

psd::DescriptorValue objectList(std::vector<psd::Descriptor> items) {
    psd::DescriptorValue x;
    x.kind = "VlLs";
    for (psd::Descriptor& d : items) x.list.push_back(object(std::move(d)));
    return x;
}

std::string effectsBlock(const std::vector<std::pair<std::string, psd::DescriptorValue>>& effects,
                         double scale) {
    psd::Descriptor d;
    d.classId = code("null");
    add(d, "Scl ", unitFloat("#Prc", scale));
    add(d, "masterFXSwitch", boolean(true));
    for (const auto& [key, e] : effects) add(d, key.c_str(), e);
    std::vector<std::uint8_t> out;
    ByteWriter(out).u32(0).u32(16);
    psd::writeDescriptor(out, d);
    return std::string(out.begin(), out.end());
}

std::string rectangleVectorMask(psd::Rect rect, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u32(3).u32(0);  // version, flags
    const auto record = [&](std::uint16_t type, const std::vector<std::int32_t>& values,
                            std::size_t zeros) {
        w.u16(type);
        for (std::int32_t v : values) w.i32(v);
        for (std::size_t i = 0; i < zeros; ++i) w.u8(0);
    };
    record(6, {}, 24);  // path fill rule
    w.u16(8).u16(0);    // initial fill: empty
    for (int i = 0; i < 22; ++i) w.u8(0);
    w.u16(0).u16(4).i16(1);  // a closed subpath of four knots, combined
    for (int i = 0; i < 20; ++i) w.u8(0);
    // Points as (y, x), fractions of the document's height and width in 8.24 fixed point.
    const auto fixed = [](double v) { return std::int32_t(std::lround(v * (1 << 24))); };
    const double t = double(rect.top) / height, b = double(rect.bottom) / height;
    const double l = double(rect.left) / width, r = double(rect.right) / width;
    for (const auto& [y, x] : {std::pair(t, l), std::pair(t, r), std::pair(b, r), std::pair(b, l)})
        record(2, {fixed(y), fixed(x), fixed(y), fixed(x), fixed(y), fixed(x)}, 0);
    return std::string(out.begin(), out.end());
}

std::string TestDoc::build() const {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    const unsigned wide = psb ? 8 : 4;
    w.bytes(std::string_view("8BPS")).u16(psb ? 2 : 1).zeros(6).u16(3).u32(height).u32(width);
    w.u16(8).u16(3);  // depth, RGB
    w.u32(0);         // colour mode data
    w.u32(0);         // image resources

    std::vector<std::uint8_t> records, channels;
    ByteWriter r(records), c(channels);
    const auto plane = [&](const psd::Rect& rect, const std::vector<std::uint8_t>& data) {
        psd::PlaneFormat f{std::uint32_t(std::max<std::int64_t>(0, rect.width())),
                           std::uint32_t(std::max<std::int64_t>(0, rect.height())), 8, psb};
        return psd::encodePlane(f.height ? psd::Compression::Rle : psd::Compression::Raw, f, data);
    };
    for (const TestLayer& l : layers) {
        r.i32(l.rect.top).i32(l.rect.left).i32(l.rect.bottom).i32(l.rect.right);
        std::vector<std::pair<std::int16_t, std::vector<std::uint8_t>>> data;
        const auto n = std::size_t(std::max<std::int64_t>(0, l.rect.width() * l.rect.height()));
        for (int ch : {3, 0, 1, 2}) {
            std::vector<std::uint8_t> p(n);
            for (std::size_t i = 0; i < n && !l.rgba.empty(); ++i)
                p[i] = l.rgba[i * 4 + std::size_t(ch)];
            data.push_back({std::int16_t(ch == 3 ? -1 : ch), plane(l.rect, p)});
        }
        if (l.hasMask) data.push_back({-2, plane(l.maskRect, l.maskValues)});
        if (l.hasRealMask) data.push_back({-3, plane(l.realMaskRect, l.realMaskValues)});
        r.u16(std::uint16_t(data.size()));
        for (const auto& [id, bytes] : data) {
            r.i16(id).be(bytes.size(), wide);
            c.bytes(bytes);
        }
        r.bytes(std::string_view("8BIM")).bytes(std::string_view(l.blend));
        r.u8(l.opacity).u8(l.clipping).u8(l.flags | 0x08).u8(0);
        std::vector<std::uint8_t> extra;
        ByteWriter e(extra);
        if (l.hasMask && l.hasRealMask) {
            e.u32(36).i32(l.maskRect.top).i32(l.maskRect.left).i32(l.maskRect.bottom);
            e.i32(l.maskRect.right).u8(l.maskDefault).u8(l.maskFlags);
            e.u8(l.realMaskFlags).u8(l.realMaskDefault);
            e.i32(l.realMaskRect.top).i32(l.realMaskRect.left).i32(l.realMaskRect.bottom);
            e.i32(l.realMaskRect.right);
        } else if (l.hasMask) {
            e.u32(20).i32(l.maskRect.top).i32(l.maskRect.left).i32(l.maskRect.bottom);
            e.i32(l.maskRect.right).u8(l.maskDefault).u8(l.maskFlags).u16(0);
        } else {
            e.u32(0);
        }
        e.u32(std::uint32_t(l.blendingRanges.size() * 8));  // blending ranges
        for (const psd::BlendingRange& b : l.blendingRanges) {
            for (std::uint8_t v : b.source) e.u8(v);
            for (std::uint8_t v : b.destination) e.u8(v);
        }
        const std::size_t nameStart = extra.size();
        e.u8(std::uint8_t(l.name.size())).bytes(std::string_view(l.name));
        while ((extra.size() - nameStart) % 4) e.u8(0);
        for (const auto& [key, d] : l.blocks) {
            std::string padded = d;
            while (padded.size() % 4) padded.push_back('\0');
            e.bytes(std::string_view("8BIM"))
                .bytes(std::string_view(key))
                .u32(std::uint32_t(padded.size()));
            e.bytes(std::string_view(padded));
        }
        r.u32(std::uint32_t(extra.size())).bytes(extra);
    }
    std::vector<std::uint8_t> info;
    ByteWriter i(info);
    i.u16(std::uint16_t(layers.size())).bytes(records).bytes(channels);
    while (info.size() % 4) i.u8(0);
    std::vector<std::uint8_t> section;
    ByteWriter s(section);
    s.be(info.size(), wide).bytes(info).u32(0);
    for (const auto& [key, d] : globalBlocks) {
        std::string padded = d;
        while (padded.size() % 4) padded.push_back('\0');
        s.bytes(std::string_view("8BIM")).bytes(std::string_view(key));
        s.u32(std::uint32_t(padded.size())).bytes(std::string_view(padded));
    }
    w.be(section.size(), wide).bytes(section);

    // The merged image, raw.
    w.u16(0);
    if (!withMerged) return std::string(out.begin(), out.end());
    const std::size_t n = std::size_t(width) * height;
    for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t p = 0; p < n; ++p) w.u8(merged.empty() ? 255 : merged[p * 3 + ch]);
    return std::string(out.begin(), out.end());
}

}  // namespace typhalor::testing
