#pragma once

#include <string>
#include <vector>

#include "composite/image.h"
#include "psd/merged_rewrite.h"

// Keeps the merged image (and the thumbnail) in line with the layers when a save gives text
// layers new pixels: each region they change (old and new pixels, and what their effects and
// those of the groups around them reach; changes that overlap form one region) is drawn again
// and written into the merged image, once our drawing of the unchanged document has been found
// to reproduce the stored merged image there. A region that fails, or holds something the
// compositor does not draw, keeps its old pixels on its own, with a warning naming its layers.
// Rows outside the regions are copied as they are (RLE rows by their packed bytes), columns
// outside them within their rows keep their values.
namespace typhalor::composite {

struct MergedUpdate {
    std::vector<psd::Splice> splices;
    Rect region;  // what was drawn again (document coordinates); empty when nothing was
    // The regions drawn again and written (their bounding box is `region`).
    std::vector<Rect> mended;
    // Why the merged image was kept, wholly or in a region: one sentence each, starting "the
    // merged image still shows the old text".
    std::vector<std::string> warnings;
};

MergedUpdate updateMergedImage(ByteSource& source, const psd::PsdFile& file,
                               const std::vector<psd::RedrawnLayer>& layers);

// A redrawn layer's pixels as the compositor draws them: its new channels, and for a channel
// it leaves out the stored one.
Image redrawnPixels(ByteSource& source, const psd::PsdFile& file, const psd::LayerPixels& pixels,
                    const psd::RedrawnLayer& layer, int colourChannels);

class Compositor;

// Gives a redrawn layer its new pixels in the compositor, and returns what the change covers:
// the layer's extent before and after (effects included).
Rect replaceWithRedrawn(Compositor& comp, ByteSource& source, const psd::PsdFile& file,
                        const psd::RedrawnLayer& layer);

class CompositeMergedRewriter : public psd::MergedImageRewriter {
public:
    std::vector<psd::Splice> rewrite(ByteSource& source, const psd::PsdFile& file,
                                     const std::vector<psd::RedrawnLayer>& layers,
                                     std::vector<std::string>& warnings) override;
};

}  // namespace typhalor::composite
