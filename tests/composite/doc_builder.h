#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "psd/descriptor.h"
#include "psd/layer_pixels.h"

// Small RGB documents with pixel layers, built byte by byte for the compositor's tests: each
// layer a rectangle of RGBA pixels with its blend mode, opacity, clipping, flags, mask and
// tagged blocks, groups as Photoshop lays them out (end marker below, group record on top).
namespace typhalor::testing {

struct TestLayer {
    std::string name = "layer";
    psd::Rect rect;
    std::vector<std::uint8_t> rgba;  // width x height x 4, row after row
    std::string blend = "norm";
    std::uint8_t opacity = 255;
    std::uint8_t clipping = 0;
    std::uint8_t flags = 0;  // 2: hidden
    // A user mask: its rectangle, default colour and values (rect width x height), flags.
    bool hasMask = false;
    psd::Rect maskRect;
    std::uint8_t maskDefault = 0;
    std::uint8_t maskFlags = 0;
    std::vector<std::uint8_t> maskValues;
    // Beside a vector mask, Photoshop keeps the rendered vector mask as the mask above (channel
    // -2, flagged as rendered) and the user's pixel mask as the "real" one, channel -3.
    bool hasRealMask = false;
    psd::Rect realMaskRect;
    std::uint8_t realMaskDefault = 0;
    std::uint8_t realMaskFlags = 0;
    std::vector<std::uint8_t> realMaskValues;
    std::vector<std::pair<std::string, std::string>> blocks;  // key, data
    std::vector<psd::BlendingRange> blendingRanges;           // Blend If: grey, then R, G, B
    enum class Section { None, Group, End } section = Section::None;
};

// A layer of one colour and coverage over a rectangle.
TestLayer solidLayer(const std::string& name, psd::Rect rect, std::array<std::uint8_t, 3> rgb,
                     std::uint8_t alpha = 255);
// A group's two records (bottom-up order): the end marker and the group itself, which holds
// `children` (bottom-up) between them.
std::vector<TestLayer> group(const std::string& name, const std::string& blend,
                             std::vector<TestLayer> children, std::uint8_t opacity = 255);

// Descriptor blocks: a solid colour fill ('SoCo'), effects ('lfx2') from effect objects.
std::string solidColourBlock(std::array<double, 3> rgb);
// A vector mask block ('vmsk') holding one rectangle (document coordinates).
std::string rectangleVectorMask(psd::Rect rect, std::uint32_t width, std::uint32_t height);
psd::Descriptor rgbColour(std::array<double, 3> rgb);
std::string effectsBlock(const std::vector<std::pair<std::string, psd::Descriptor>>& effects);
// Effects from values (a list of several of a kind, 'frameFXMulti'), with the block's scale.
std::string effectsBlock(const std::vector<std::pair<std::string, psd::DescriptorValue>>& effects,
                         double scale);
psd::DescriptorValue objectList(std::vector<psd::Descriptor> items);
psd::DescriptorValue unitFloat(const char* unit, double v);
psd::DescriptorValue enumerated(const char* type, const char* value);
psd::DescriptorValue boolean(bool v);
psd::DescriptorValue object(psd::Descriptor d);
void add(psd::Descriptor& d, const char* key, psd::DescriptorValue v);

struct TestDoc {
    std::uint32_t width = 8, height = 8;
    bool psb = false;
    std::vector<TestLayer> layers;                                  // bottom-up
    std::vector<std::pair<std::string, std::string>> globalBlocks;  // after the layers: key, data
    // The merged image as RGB (width x height x 3); white when empty.
    std::vector<std::uint8_t> merged;
    // Without it the file ends after the merged image's compression: a small file for a large
    // canvas, whose merged image cannot be read.
    bool withMerged = true;
    std::string build() const;
};

}  // namespace typhalor::testing
