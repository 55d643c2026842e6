#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fs/durable_file.h"
#include "psd/merged_rewrite.h"
#include "psd/psd_file.h"
#include "psd/render_mark.h"
#include "psd/save.h"
#include "psd/text_pixels.h"
#include "psd/text_raster.h"
#include "psd/type_data.h"
#include "psd/type_tool.h"

// An open document of the built-in editor: the container map, the layer tree as Photoshop
// shows it, and the text edits made so far. The source stays open (and is never written)
// until close(); a save splices the edited type tool blocks into a copy of it.
namespace typhalor::psd {

// Photoshop's layer kinds, as its automation interface numbers them.
namespace layer_kind {
inline constexpr int Normal = 1, Text = 2, SolidFill = 3, GradientFill = 4, PatternFill = 5,
                     Levels = 6, Curves = 7, ColorBalance = 8, BrightnessContrast = 9,
                     HueSaturation = 10, SelectiveColor = 11, ChannelMixer = 12, GradientMap = 13,
                     Inversion = 14, Threshold = 15, Posterize = 16, SmartObject = 17,
                     PhotoFilter = 18, Exposure = 19, Layer3D = 20, Video = 21, BlackAndWhite = 22,
                     Vibrance = 23, ColorLookup = 24;
}

// One item of a `layers` collection: a layer, or a group with its own items. Items are in
// Photoshop's order, top-most first.
struct LayerNode {
    std::size_t record = 0;  // index into PsdFile::records
    bool group = false;
    std::vector<LayerNode> children;
};

struct Outline;
// Whether a text layer's pixels show its type data.
enum class TextPixelsSource {
    Typhalor,   // drawn by this editor from the type data the layer has now
    Photoshop,  // the document carries Photoshop's text engine data (Txt2): saved by Photoshop
                // with pixels it drew from this type data
    Stale,      // the type data was changed without the pixels being drawn again
};

class Document {
public:
    // Raises RuntimeError naming the file: 53/70/76 when it cannot be opened, FormatError
    // (321) naming the file and the place when it is not a readable document.
    static std::shared_ptr<Document> open(const std::string& path);
    // Opens the file at a path for reading; a save over the source reads the saved file back
    // through it (a FileSource when none is given).
    using SourceOpener = std::function<std::unique_ptr<ByteSource>(const std::string& path)>;
    // A document over any byte source (the fuzz target reads from memory). `path` is only
    // used in messages and for saving over the source.
    Document(std::unique_ptr<ByteSource> source, std::string path, SourceOpener reopen = {});

    const std::string& path() const { return path_; }
    std::string name() const;
    const PsdFile& file() const { return file_; }
    const std::vector<LayerNode>& layers() const { return tree_; }
    // Departures from the format that the document has and that a save copies through
    // unchanged, for the user to see: each names the file, the place and the byte, as errors
    // do ("a.psd: merged image data: the merged image is cut short (...) at byte 1234"). After
    // a save, also what it did with each edited text layer's pixels: kept, with the reason, or
    // drawn anew with notes on features drawn by unchecked rules.
    std::vector<std::string> warnings() const;

    int kind(std::size_t record) const;
    bool isText(std::size_t record) const;
    // The layer's text as it is now, edits included. Raises for a layer without editable
    // text (naming the layer and the reason) and for malformed text data.
    TextLayerInfo text(std::size_t record);
    // Raises as text() does for a layer whose text cannot be read or edited; a layer edited
    // since it was read has passed already.
    void requireEditableText(std::size_t record);
    // Everything the layer's type data says about how its text looks, edits included: what a
    // renderer lays it out from. Raises as text() does.
    TypeData typeData(std::size_t record);
    // Merges `edit` into the layer's earlier edits and applies them to the original text,
    // so that repeated edits do not compound. Raises, leaving the layer as it was, when the
    // edit cannot be made safely.
    void edit(std::size_t record, const TextEdit& edit);
    bool modified() const { return !edits_.empty(); }

    // Draws each edited text layer anew when saving, replacing its pixels; without one (the
    // default) the layers keep their old pixels. A layer the rasterizer refuses keeps its
    // pixels too, and warnings() says why.
    void setTextRasterizer(std::shared_ptr<TextRasterizer> rasterizer);
    // Brings the merged image and the thumbnail in line with the layers drawn anew when saving;
    // without one (the default) they stay as they were. Where the rewriter cannot, warnings()
    // says "the merged image still shows the old text" and why.
    void setMergedImageRewriter(std::shared_ptr<MergedImageRewriter> rewriter);
    // Hands each save to `group` once it is written and checked, instead of flushing and
    // renaming it at once: the target is replaced when the group commits (see SaveGroup), and
    // the save's outcome is the group's to tell. A save over the source itself is still made
    // at once, as the document goes on from the saved file.
    void setSaveGroup(std::shared_ptr<fs::SaveGroup> group);
    // Where a text layer's pixels come from, judged on the file as it is (edits not counted):
    // this editor's mark (the fingerprints of the type data and of the pixels it drew), else
    // Photoshop's text engine data in the document, else stale.
    TextPixelsSource pixelsSource(std::size_t record);

    // The byte changes a save makes: each edited type tool block, the lengths around it,
    // and the removal of the document-level text data (Txt2) so that Photoshop renders
    // the text again. Empty when nothing was edited.
    std::vector<Splice> changes() const;
    // Both check the changes first by reading the document as they would leave it (without
    // writing it): a departure from the format whose reading the save would change (the one
    // edit that moves bytes next to other bytes is the removal of Txt2) refuses the save
    // with a FormatError naming the departure.
    void write(ByteSink& sink);
    // Atomic: see AtomicFile (and SaveGroup when a group is set). The temporary file is read
    // back before it replaces the target: its structure and the type data of every edited
    // layer must read as planned, or the save is refused (75, saying why) and the target stays
    // as it was. Saving over the source is
    // allowed; the document then goes on from the saved file. Should that file not read back
    // once renamed, the save stands but the document refuses everything but close(): its map
    // no longer fits the file.
    void saveAs(const std::string& target);
    // The read-back of a save: raises FormatError describing the first way `saved` does not
    // read as this document's save would (its outline, the type data of each edited layer).
    void checkSaved(ByteSource& saved) const;
    void close();
    bool closed() const { return !source_; }
    // Raises a refusal (440) naming the document when it is closed or no longer usable.
    void requireOpen() const;

private:
    // The pixels a save writes for an edited layer: drawn anew (or repainted), or kept with
    // the reason.
    struct NewPixels {
        TextLayerPixels pixels;
        std::vector<LayerChannel> oldChannels;  // the record's channels as read
        RenderMark mark;
    };
    struct PendingEdit {
        TextEdit edit;
        std::shared_ptr<EditedTypeTool> edited;
        // The edited payload, written the first time it is wanted.
        mutable std::optional<std::vector<std::uint8_t>> payload;
        bool prepared = false;
        std::optional<NewPixels> pixels;
        std::string kept;                // why the old pixels stay, when they do
        std::vector<std::string> notes;  // about the new pixels
    };

    void load();
    // Draws the edited layers that are not drawn yet (before a save).
    void preparePixels();
    void preparePixels(std::size_t record, PendingEdit& pending);
    const LayerPixels& layerPixels();
    // The saved length of a layer's type data (TySh): its payload, then zeros that keep the
    // length in step modulo 4.
    std::uint64_t savedLength(std::size_t record, const PendingEdit& pending) const;
    const std::vector<std::uint8_t>& payloadOf(const PendingEdit& pending) const;
    std::uint64_t fingerprintRange(std::uint64_t offset, std::uint64_t length,
                                   std::uint64_t seed) const;
    std::uint64_t pixelFingerprint(const LayerPixelInfo& info, const TextLayerPixels* drawn) const;
    Outline expectedOutline() const;
    std::vector<Splice> checkedChanges() const;
    void reopenAfterSave();
    const TaggedBlock& textBlock(std::size_t record) const;
    std::vector<std::uint8_t> originalPayload(const TaggedBlock& block) const;
    // The layer's TySh payload as it is now, edits included.
    std::vector<std::uint8_t> currentPayload(std::size_t record) const;
    // Runs a reader of text data, adding the file and the layer to its errors.
    template <class Read>
    auto inLayer(std::size_t record, Read read) const;
    template <class Read>
    auto readText(std::size_t record, Read read) const;
    // The original text data of a text layer, read once while the layer is being edited;
    // raises as the text reader does, without naming the layer.
    const ParsedTypeTool& original(std::size_t record);
    std::string where(std::size_t record) const;

    std::unique_ptr<ByteSource> source_;
    std::string path_;
    SourceOpener reopen_;
    PsdFile file_;
    std::vector<LayerNode> tree_;
    std::map<std::size_t, PendingEdit> edits_;
    std::map<std::size_t, TextLayerInfo> textRead_;  // text() of each layer as it is now
    // The original text data of the layer read last: a batch edits one layer after another.
    std::shared_ptr<ParsedTypeTool> original_;
    std::size_t originalRecord_ = 0;
    std::shared_ptr<TextRasterizer> rasterizer_;
    std::shared_ptr<MergedImageRewriter> mergedRewriter_;
    std::shared_ptr<fs::SaveGroup> saveGroup_;
    std::vector<Splice> mergedSplices_;  // the rewriter's, for the layers drawn anew
    std::optional<LayerPixels> layerPixels_;
    // What the last save did with the edited layers' pixels, for warnings().
    std::vector<std::string> saveNotes_;
    std::string unusable_;  // why the document cannot go on after a save, when it cannot
};

// Builds the top-down tree from the bottom-up record list and its group markers.
std::vector<LayerNode> buildLayerTree(const std::vector<LayerRecord>& records);

}  // namespace typhalor::psd
