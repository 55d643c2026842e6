#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composite/screen.h"
#include "psd/document.h"
#include "psd/merged_rewrite.h"
#include "psd/text_raster.h"

// A document before and after the change the window would make, drawn in memory at screen
// size: "before" from the stored merged image (only the rows the scaling samples are read),
// "after" the same with the region the changed text layers cover drawn again at full size and
// scaled into it. Nothing is saved.
namespace typhalor::preview {

using composite::Rgba8;

// Draws a text layer anew once its text has been edited: the renderer's part.
class TextRedrawer {
public:
    virtual ~TextRedrawer() = default;
    // The layer's new pixels (its type data already carries the edit); none with `refusal` set
    // to the reason when it cannot be drawn faithfully. What the drawing says about the layer
    // (lines its text box hides, features drawn by unchecked rules) goes to `notes`, one
    // sentence each.
    virtual std::optional<psd::RedrawnLayer> redraw(psd::Document& document, std::size_t record,
                                                    std::string& refusal,
                                                    std::vector<std::string>& notes) = 0;
};

// Draws with the editor's rasterizer (the text renderer): the layer's type data, edits
// included, laid out and drawn, encoded as the editor would write the layer.
class RasterizerRedrawer : public TextRedrawer {
public:
    explicit RasterizerRedrawer(std::shared_ptr<psd::TextRasterizer> rasterizer)
        : rasterizer_(std::move(rasterizer)) {}
    std::optional<psd::RedrawnLayer> redraw(psd::Document& document, std::size_t record,
                                            std::string& refusal,
                                            std::vector<std::string>& notes) override;

private:
    std::shared_ptr<psd::TextRasterizer> rasterizer_;
};

struct Preview {
    std::int32_t documentWidth = 0;
    std::int32_t documentHeight = 0;
    Rgba8 before;
    // Empty when the change could not be drawn; `notes` says why.
    std::optional<Rgba8> after;
    // What the preview leaves out or could not do, one sentence each.
    std::vector<std::string> notes;
};

// Raises RuntimeError naming the file when it cannot be read. Without a redrawer the "after"
// side is left empty with a note. The file is opened once, through `open` (a FileSource when
// none is given), and both the layers' map and the pixels are read from that one open file:
// a save over the document meanwhile (a new file renamed over the path) cannot mix the two.
Preview makePreview(const std::string& path, std::int32_t maxWidth, std::int32_t maxHeight,
                    const psd::TextEdit& change, TextRedrawer* redrawer,
                    const psd::Document::SourceOpener& open = {});

}  // namespace typhalor::preview
