#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "psd/layer_pixels.h"
#include "psd/psd_file.h"
#include "psd/save.h"

// The merged image and the thumbnail follow the layers: when a save gives layers new pixels,
// a rewriter draws the document again where they changed. The editor only knows this
// interface; the compositor (src/composite) implements it.
namespace typhalor::psd {

// A layer whose pixels a save replaces.
struct RedrawnLayer {
    std::size_t record = 0;
    Rect rect;  // of the new pixels
    // Channel id to its new data as the file will hold it (the compression field, then the
    // data). A channel left out keeps its stored data, which must then cover the same rect.
    std::map<std::int16_t, std::vector<std::uint8_t>> channels;
    // Of those, the channels whose every sample is the same: id to that sample's bytes.
    std::map<std::int16_t, std::vector<std::uint8_t>> flat;
};

class MergedImageRewriter {
public:
    virtual ~MergedImageRewriter() = default;
    // The splices (in source offsets, none overlapping the layers' own) that bring the merged
    // image and the thumbnail in line with the layers after `layers` get their new pixels.
    // Where that cannot be done faithfully, no splices, and `warnings` gets a sentence saying
    // "the merged image still shows the old text" and why.
    virtual std::vector<Splice> rewrite(ByteSource& source, const PsdFile& file,
                                        const std::vector<RedrawnLayer>& layers,
                                        std::vector<std::string>& warnings) = 0;
};

}  // namespace typhalor::psd
