#include "psd/document.h"

#include <filesystem>
#include <limits>

#include "core/byte_writer.h"
#include "core/limits.h"
#include "core/utf8_path.h"
#include "psd/errors.h"
#include "psd/outline.h"

namespace typhalor::psd {
namespace {

// A length field rewritten in place, as wide as it was read.
Splice lengthSplice(std::uint64_t offset, unsigned width, std::int64_t oldValue, std::int64_t delta,
                    const std::string& what) {
    const std::int64_t value = oldValue + delta;
    const std::uint64_t max = width == 8 ? std::numeric_limits<std::int64_t>::max()
                                         : std::numeric_limits<std::uint32_t>::max();
    if (value < 0 || static_cast<std::uint64_t>(value) > max)
        throw RuntimeError(err::Overflow, "the " + what + " would overflow its length field");
    Splice s{offset, width, {}};
    ByteWriter(s.bytes).be(static_cast<std::uint64_t>(value), width);
    return s;
}

// The length a rewritten type tool block gets: the payload padded with zeros so that the new
// length stays equal to the old one modulo 4. Photoshop pads the block to 4 inside its length;
// keeping the difference a multiple of 4 keeps every enclosing length and padding valid, also
// in files whose writer padded differently.
std::uint64_t paddedLength(const TaggedBlock& b, std::size_t payload) {
    std::uint64_t padded = payload;
    while ((padded - b.length) % 4 != 0) ++padded;
    return padded;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(utf8Path(a), utf8Path(b), ec) && !ec;
}

}  // namespace

std::vector<LayerNode> buildLayerTree(const std::vector<LayerRecord>& records) {
    std::vector<LayerNode> root;
    // The records run bottom-up, so walking them backwards meets a group's own record
    // first, then its contents, then its end marker.
    std::vector<std::vector<LayerNode>*> open{&root};
    for (std::size_t i = records.size(); i-- > 0;) {
        const LayerRecord& rec = records[i];
        switch (rec.section) {
            case SectionType::OpenFolder:
            case SectionType::ClosedFolder: {
                if (open.size() > MaxGroupDepth)
                    throw FormatError(rec.label() + ": groups nested deeper than " +
                                      std::to_string(MaxGroupDepth) + " levels");
                open.back()->push_back(LayerNode{i, true, {}});
                open.push_back(&open.back()->back().children);
                break;
            }
            case SectionType::Divider:
                if (open.size() > 1) open.pop_back();  // a stray end marker is ignored
                break;
            case SectionType::None:
                open.back()->push_back(LayerNode{i, false, {}});
                break;
        }
    }
    return root;
}

std::shared_ptr<Document> Document::open(const std::string& path) {
    // The open tells a folder or anything else that is no document from its one look-up.
    return std::make_shared<Document>(std::make_unique<FileSource>(path, WholeReadLimit), path);
}

Document::Document(std::unique_ptr<ByteSource> source, std::string path, SourceOpener reopen)
    : source_(std::move(source)), path_(std::move(path)), reopen_(std::move(reopen)) {
    if (!reopen_)
        reopen_ = [](const std::string& p) -> std::unique_ptr<ByteSource> {
            return std::make_unique<FileSource>(p, WholeReadLimit);
        };
    load();
}

void Document::load() {
    layerPixels_.reset();
    try {
        file_ = readPsd(*source_);
        tree_ = buildLayerTree(file_.records);
    } catch (const FormatError& e) {
        throw FormatError(path_ + ": " + e.description());
    }
    edits_.clear();
    textRead_.clear();
    original_.reset();
}

std::vector<std::string> Document::warnings() const {
    std::vector<std::string> out;
    for (const Departure& d : file_.departures) out.push_back(path_ + ": " + d.text());
    out.insert(out.end(), saveNotes_.begin(), saveNotes_.end());
    return out;
}

std::string Document::name() const {
    return utf8String(utf8Path(path_).filename());
}

void Document::requireOpen() const {
    if (!unusable_.empty())
        throw refusal("The document " + name() + " was saved but could not be read again (" +
                      unusable_ + "); close it and open it again");
    if (!source_) throw refusal("The document " + name() + " is closed");
}

std::string Document::where(std::size_t record) const {
    return path_ + ": " + file_.records.at(record).label();
}

int Document::kind(std::size_t record) const {
    requireOpen();
    const LayerRecord& rec = file_.records.at(record);
    if (rec.find(key::TySh) || rec.find(key::tySh)) return layer_kind::Text;
    // Placed layers: smart object data, a placed layer, an embedded or linked smart object.
    for (const FourCC placed : {FourCC("SoLd"), FourCC("PlLd"), FourCC("SoLE")})
        if (rec.find(placed)) return layer_kind::SmartObject;
    // Fill and adjustment layers, by the key of their content block.
    static const std::map<FourCC, int> byKey{{"SoCo", layer_kind::SolidFill},
                                             {"GdFl", layer_kind::GradientFill},
                                             {"PtFl", layer_kind::PatternFill},
                                             {"levl", layer_kind::Levels},
                                             {"curv", layer_kind::Curves},
                                             {"blnc", layer_kind::ColorBalance},
                                             {"brit", layer_kind::BrightnessContrast},
                                             {"CgEd", layer_kind::BrightnessContrast},
                                             {"hue2", layer_kind::HueSaturation},
                                             {"hue ", layer_kind::HueSaturation},
                                             {"selc", layer_kind::SelectiveColor},
                                             {"mixr", layer_kind::ChannelMixer},
                                             {"grdm", layer_kind::GradientMap},
                                             {"nvrt", layer_kind::Inversion},
                                             {"thrs", layer_kind::Threshold},
                                             {"post", layer_kind::Posterize},
                                             {"phfl", layer_kind::PhotoFilter},
                                             {"expA", layer_kind::Exposure},
                                             {"blwh", layer_kind::BlackAndWhite},
                                             {"vibA", layer_kind::Vibrance},
                                             {"clrL", layer_kind::ColorLookup}};
    // A shape layer is a fill layer with a vector mask; its fill may sit in 'vscg'.
    if (rec.fillKey != FourCC()) {
        const auto it = byKey.find(rec.fillKey);
        if (it != byKey.end()) return it->second;
    }
    for (const TaggedBlock& b : rec.blocks) {
        const auto it = byKey.find(b.key);
        if (it != byKey.end()) return it->second;
    }
    return layer_kind::Normal;
}

bool Document::isText(std::size_t record) const {
    return kind(record) == layer_kind::Text;
}

const TaggedBlock& Document::textBlock(std::size_t record) const {
    const LayerRecord& rec = file_.records.at(record);
    if (const TaggedBlock* b = rec.find(key::TySh)) return *b;
    if (rec.find(key::tySh))
        throw RuntimeError(
            TextNotEditable,
            where(record) + ": a Photoshop 5 text layer (tySh), which the editor cannot change");
    throw RuntimeError(TextNotEditable, where(record) + ": not a text layer");
}

std::vector<std::uint8_t> Document::originalPayload(const TaggedBlock& block) const {
    ByteReader r(*source_, block.dataOffset, block.dataEnd());
    return r.bytes(block.length);
}

std::vector<std::uint8_t> Document::currentPayload(std::size_t record) const {
    const TaggedBlock& block = textBlock(record);
    const auto pending = edits_.find(record);
    return pending != edits_.end() ? payloadOf(pending->second) : originalPayload(block);
}

template <class Read>
auto Document::inLayer(std::size_t record, Read read) const {
    try {
        return read();
    } catch (const FormatError& e) {
        throw FormatError(where(record) + " / " + e.description());
    } catch (const RuntimeError& e) {
        throw RuntimeError(e.number(), where(record) + ": " + e.description());
    }
}

template <class Read>
auto Document::readText(std::size_t record, Read read) const {
    requireOpen();
    const std::vector<std::uint8_t> payload = currentPayload(record);
    return inLayer(record, [&] { return read(payload); });
}

const ParsedTypeTool& Document::original(std::size_t record) {
    if (!original_ || originalRecord_ != record) {
        original_.reset();
        original_ = parseTypeTool(originalPayload(textBlock(record)));
        originalRecord_ = record;
    }
    return *original_;
}

TextLayerInfo Document::text(std::size_t record) {
    requireOpen();
    // A batch asks for a layer's text several times between its edits (each put reaches the
    // layer through its text item): the text data is read once for each state it is in.
    if (const auto it = textRead_.find(record); it != textRead_.end()) return it->second;
    textBlock(record);  // raises, naming the layer, for a layer that is not text
    const auto pending = edits_.find(record);
    TextLayerInfo info =
        pending != edits_.end()
            ? inLayer(record,
                      [&] { return readTypeTool(*pending->second.edited, file_.context()); })
            : inLayer(record, [&] { return readTypeTool(original(record), file_.context()); });
    textRead_[record] = info;
    return info;
}

void Document::requireEditableText(std::size_t record) {
    requireOpen();
    if (!edits_.count(record)) text(record);
}

TypeData Document::typeData(std::size_t record) {
    requireOpen();
    TypeData type;
    if (const auto pending = edits_.find(record); pending != edits_.end())
        type = inLayer(record, [&] { return readTypeData(*pending->second.edited); });
    else
        type = readText(
            record, [](const std::vector<std::uint8_t>& payload) { return readTypeData(payload); });
    type.resolution = file_.context().ppi;
    return type;
}

void Document::edit(std::size_t record, const TextEdit& change) {
    requireOpen();
    textBlock(record);  // raises, naming the layer, for a layer that is not text
    TextEdit merged;
    if (const auto it = edits_.find(record); it != edits_.end()) merged = it->second.edit;
    if (change.fontPostScriptName) {
        merged.fontPostScriptName = change.fontPostScriptName;
        merged.fontByRunFont.clear();
    }
    if (!change.fontByRunFont.empty()) {
        merged.fontByRunFont = change.fontByRunFont;
        merged.fontPostScriptName.reset();
    }
    if (change.sizePoints) merged.sizePoints = change.sizePoints;
    if (change.color) merged.color = change.color;
    if (merged.empty()) return;
    std::shared_ptr<EditedTypeTool> edited;
    if (const auto it = edits_.find(record); it != edits_.end()) {
        const TextEdit& held = it->second.edit;
        const bool sameFont = merged.fontPostScriptName == held.fontPostScriptName &&
                              merged.fontByRunFont == held.fontByRunFont;
        if (sameFont && merged.sizePoints == held.sizePoints && merged.color == held.color)
            return;  // the same values again
        // A batch sets the font, the size and the colour in turn: a property the held edit
        // lacks is added to it rather than the text copied again for the merged edit.
        TextEdit added;
        if (sameFont) {
            if (merged.sizePoints != held.sizePoints) added.sizePoints = merged.sizePoints;
            if (merged.color != held.color) added.color = merged.color;
        }
        if (!added.empty() && inLayer(record, [&] {
                return extendTypeToolHeld(*it->second.edited, held, added, file_.context());
            }))
            edited = std::move(it->second.edited);
    }
    // Otherwise the edit starts again from the original text, read once for the layer's edits.
    // The layer's first edit takes that text rather than copying it: from then on the layer
    // is read from its edit, and the rare edit that starts again reads the original anew.
    if (!edited)
        edited = inLayer(record, [&] {
            if (edits_.count(record))
                return editTypeToolHeld(original(record), merged, file_.context());
            original(record);
            const std::shared_ptr<ParsedTypeTool> taken = std::move(original_);
            return editTypeToolTaking(std::move(*taken), merged, file_.context());
        });
    PendingEdit pending;
    pending.edit = std::move(merged);
    pending.edited = std::move(edited);
    edits_[record] = std::move(pending);
    textRead_.erase(record);
}

std::uint64_t Document::savedLength(std::size_t record, const PendingEdit& pending) const {
    const TaggedBlock& b = textBlock(record);
    const std::uint64_t padded = paddedLength(b, payloadOf(pending).size());
    if (b.lengthWidth == 4 && padded > std::numeric_limits<std::uint32_t>::max())
        throw RuntimeError(err::Overflow, where(record) + ": the text data is too large");
    return padded;
}

const std::vector<std::uint8_t>& Document::payloadOf(const PendingEdit& pending) const {
    if (!pending.payload) pending.payload = writeTypeTool(*pending.edited);
    return *pending.payload;
}

std::vector<Splice> Document::changes() const {
    std::vector<Splice> out;
    if (edits_.empty()) return out;

    std::int64_t total = 0;  // growth of the layer info's contents
    std::map<std::size_t, std::int64_t> perRecord;
    const bool psb = file_.header.psb();
    for (const auto& [record, pending] : edits_) {
        const TaggedBlock& b = textBlock(record);
        const std::vector<std::uint8_t>& payload = payloadOf(pending);
        const std::uint64_t saved = savedLength(record, pending);
        Splice s{b.lengthOffset, b.lengthWidth + b.length, {}};
        s.bytes.reserve(b.lengthWidth + static_cast<std::size_t>(saved));
        ByteWriter(s.bytes).be(saved, b.lengthWidth).bytes(payload);
        s.bytes.resize(b.lengthWidth + static_cast<std::size_t>(saved), 0);  // the padding
        const std::int64_t delta =
            static_cast<std::int64_t>(saved) - static_cast<std::int64_t>(b.length);
        out.push_back(std::move(s));
        perRecord[record] += delta;
        total += delta;
        if (!pending.pixels) continue;

        // New pixels: the rectangle, the replaced channels' lengths and data, and the mark.
        const LayerRecord& rec = file_.records[record];
        const NewPixels& np = *pending.pixels;
        Splice rect{rec.offset, 16, {}};
        ByteWriter(rect.bytes)
            .i32(np.pixels.rect.top)
            .i32(np.pixels.rect.left)
            .i32(np.pixels.rect.bottom)
            .i32(np.pixels.rect.right);
        out.push_back(std::move(rect));
        const unsigned entry = psb ? 10 : 6, width = psb ? 8 : 4;
        for (std::size_t k = 0; k < np.oldChannels.size(); ++k) {
            const LayerChannel& c = np.oldChannels[k];
            const auto it = np.pixels.channels.find(c.id);
            if (it == np.pixels.channels.end()) continue;
            const std::vector<std::uint8_t>& data = it->second;
            if (!psb && data.size() > std::numeric_limits<std::uint32_t>::max())
                throw RuntimeError(err::Overflow, where(record) + ": the new pixels are too large");
            Splice length{rec.offset + 18 + k * entry + 2, width, {}};
            ByteWriter(length.bytes).be(data.size(), width);
            out.push_back(std::move(length));
            out.push_back(Splice{c.offset, c.length, data});
            total += static_cast<std::int64_t>(data.size()) - static_cast<std::int64_t>(c.length);
        }
        std::vector<std::uint8_t> mark = encodeRenderMark(np.mark);
        if (const TaggedBlock* old = rec.find(RenderMarkKey); old && old->length == mark.size()) {
            out.push_back(Splice{old->dataOffset, old->length, std::move(mark)});
        } else {
            Splice add{rec.extraLengthOffset + 4 + rec.extraLength, 0, {}};
            ByteWriter(add.bytes)
                .bytes(signature::Block.str())
                .bytes(RenderMarkKey.str())
                .u32(static_cast<std::uint32_t>(mark.size()));
            add.bytes.insert(add.bytes.end(), mark.begin(), mark.end());
            const auto grown = static_cast<std::int64_t>(add.bytes.size());
            if (old) {  // a mark of another size: replaced
                add = Splice{old->start, old->end - old->start, add.bytes};
                perRecord[record] -= static_cast<std::int64_t>(old->end - old->start);
                total -= static_cast<std::int64_t>(old->end - old->start);
            }
            out.push_back(std::move(add));
            perRecord[record] += grown;
            total += grown;
        }
    }
    for (const auto& [record, delta] : perRecord) {
        const LayerRecord& rec = file_.records[record];
        out.push_back(lengthSplice(rec.extraLengthOffset, 4, rec.extraLength, delta,
                                   rec.label() + " extra data"));
    }

    // Padding: Photoshop keeps the main layer info's length a multiple of 4 with zeros after
    // the channel data; a 16- or 32-bit document's Lr16/Lr32 block is padded to 4 after its
    // length instead. New pixel data changes the size by any amount, so the padding is
    // written anew.
    const LayerInfoPlace& info = file_.layerInfo;
    std::int64_t padding = 0;  // change of the padding outside the layer info's length
    if (total % 4 != 0) {
        if (!info.inGlobalBlock) {
            const std::uint64_t contentEnd = info.channelDataOffset + info.channelDataLength;
            const std::uint64_t infoEnd = info.bodyOffset + info.length;
            const std::uint64_t oldPad = infoEnd - contentEnd;
            const std::uint64_t content = contentEnd - info.bodyOffset + total;
            const std::uint64_t newPad = (4 - content % 4) % 4;
            out.push_back(Splice{contentEnd, oldPad, std::vector<std::uint8_t>(newPad, 0)});
            total += static_cast<std::int64_t>(newPad) - static_cast<std::int64_t>(oldPad);
        } else {
            const TaggedBlock& b = file_.globalBlocks[info.globalBlock];
            const std::uint64_t oldPad = b.end - b.dataEnd();
            const std::uint64_t newLength = b.length + static_cast<std::uint64_t>(total);
            const std::uint64_t newPad = (4 - (b.dataOffset - b.start + newLength) % 4) % 4;
            out.push_back(Splice{b.dataEnd(), oldPad, std::vector<std::uint8_t>(newPad, 0)});
            padding = static_cast<std::int64_t>(newPad) - static_cast<std::int64_t>(oldPad);
        }
    }
    out.push_back(lengthSplice(info.lengthOffset, info.lengthWidth,
                               static_cast<std::int64_t>(info.length), total, "layer info"));

    std::int64_t removed = 0;
    for (const TaggedBlock& b : file_.globalBlocks) {
        if (b.key != key::Txt2) continue;
        out.push_back(Splice{b.start, b.end - b.start, {}});
        removed += static_cast<std::int64_t>(b.end - b.start);
    }
    out.push_back(lengthSplice(file_.layerMaskLengthOffset, file_.layerMaskLengthWidth,
                               static_cast<std::int64_t>(file_.layerMaskLength),
                               total + padding - removed, "layer and mask section"));
    // The merged image and the thumbnail, where the layers drawn anew had them redrawn.
    out.insert(out.end(), mergedSplices_.begin(), mergedSplices_.end());
    return out;
}

void Document::setTextRasterizer(std::shared_ptr<TextRasterizer> rasterizer) {
    rasterizer_ = std::move(rasterizer);
    for (auto& [record, pending] : edits_) {
        pending.prepared = false;
        pending.pixels.reset();
        pending.kept.clear();
        pending.notes.clear();
    }
}

const LayerPixels& Document::layerPixels() {
    if (!layerPixels_) {
        try {
            layerPixels_ = readLayerPixels(*source_, file_);
        } catch (const FormatError& e) {
            throw FormatError(path_ + ": " + e.description());
        }
    }
    return *layerPixels_;
}

std::uint64_t Document::fingerprintRange(std::uint64_t offset, std::uint64_t length,
                                         std::uint64_t seed) const {
    std::vector<std::uint8_t> buffer;
    std::uint64_t h = seed;
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, 1 << 20));
        buffer.resize(n);
        source_->readAt(offset + done, buffer.data(), n);
        h = fingerprint(buffer, h);
        done += n;
    }
    return h;
}

// The fingerprint of a text layer's drawn channels (transparency and colour), in the record's
// order: as the file holds them, or with `drawn`'s data in place of the channels it replaces.
std::uint64_t Document::pixelFingerprint(const LayerPixelInfo& info,
                                         const TextLayerPixels* drawn) const {
    std::uint64_t h = 0;
    for (const LayerChannel& c : info.channels) {
        if (c.id < -1) continue;  // masks are not drawn by the editor
        if (drawn) {
            const auto it = drawn->channels.find(c.id);
            if (it != drawn->channels.end()) {
                h = fingerprint(it->second, h);
                continue;
            }
        }
        h = fingerprintRange(c.offset, c.length, h);
    }
    return h;
}

TextPixelsSource Document::pixelsSource(std::size_t record) {
    requireOpen();
    const LayerRecord& rec = file_.records.at(record);
    const TaggedBlock* typeTool = rec.find(key::TySh);
    if (const TaggedBlock* mark = rec.find(RenderMarkKey); mark && typeTool) {
        ByteReader r(*source_, mark->dataOffset, mark->dataEnd());
        const auto m = decodeRenderMark(r.bytes(mark->length));
        if (m && m->typeTool == fingerprintRange(typeTool->dataOffset, typeTool->length, 0) &&
            m->pixels == pixelFingerprint(layerPixels().layers.at(record), nullptr))
            return TextPixelsSource::Typhalor;
    }
    if (file_.findGlobal(key::Txt2)) return TextPixelsSource::Photoshop;
    return TextPixelsSource::Stale;
}

void Document::preparePixels() {
    saveNotes_.clear();
    mergedSplices_.clear();
    if (!rasterizer_) return;
    std::vector<RedrawnLayer> redrawn;
    for (auto& [record, pending] : edits_) {
        if (!pending.prepared) preparePixels(record, pending);
        if (!pending.kept.empty())
            saveNotes_.push_back(where(record) +
                                 ": its pixels are kept as they were, showing the old text "
                                 "until Photoshop updates the layer: " +
                                 pending.kept);
        for (const std::string& note : pending.notes)
            saveNotes_.push_back(where(record) + ": pixels drawn anew; " + note);
        if (pending.pixels)
            redrawn.push_back({record, pending.pixels->pixels.rect, pending.pixels->pixels.channels,
                               pending.pixels->pixels.flat});
    }
    if (!mergedRewriter_ || redrawn.empty()) return;
    std::vector<std::string> warnings;
    try {
        mergedSplices_ = mergedRewriter_->rewrite(*source_, file_, redrawn, warnings);
    } catch (const RuntimeError& e) {
        mergedSplices_.clear();
        warnings = {"the merged image still shows the old text: " + e.description()};
    }
    for (const std::string& w : warnings) saveNotes_.push_back(path_ + ": " + w);
}

void Document::setMergedImageRewriter(std::shared_ptr<MergedImageRewriter> rewriter) {
    mergedRewriter_ = std::move(rewriter);
}

void Document::setSaveGroup(std::shared_ptr<fs::SaveGroup> group) {
    saveGroup_ = std::move(group);
}

void Document::preparePixels(std::size_t record, PendingEdit& pending) {
    pending.prepared = true;
    try {
        const LayerPixelInfo& info = layerPixels().layers.at(record);
        for (const std::int16_t id : colourChannels(file_.header.mode))
            if (!info.channel(id))
                throw RuntimeError(err::InvalidProcedureCall,
                                   "the layer has no " + channelLabel(id));
        if (!info.channel(channel_id::Transparency))
            throw RuntimeError(err::InvalidProcedureCall, "the layer has no transparency channel");
        TypeData type = readTypeData(*pending.edited);
        type.resolution = file_.context().ppi;
        const TextEdit& e = pending.edit;
        NewPixels np;
        np.oldChannels = info.channels;
        const bool colourOnly = e.color && !e.fontPostScriptName && e.fontByRunFont.empty() &&
                                !e.sizePoints && !type.characterRuns.empty() &&
                                type.characterRuns.front().style.fill;
        if (colourOnly && pixelsSource(record) != TextPixelsSource::Stale) {
            // The glyphs are as they were: their coverage stays, only the colour changes.
            np.pixels =
                repaintTextColour(info.rect, *type.characterRuns.front().style.fill, file_.header);
            pending.notes.push_back("only the colour changed: the coverage is kept as it was");
        } else {
            const TextRasterOutcome outcome = rasterizer_->rasterize(type);
            if (!outcome.raster) {
                pending.kept = outcome.refusal;
                return;
            }
            np.pixels = encodeTextRaster(*outcome.raster, file_.header);
            pending.notes = outcome.raster->notes;
            pending.notes.insert(pending.notes.end(), np.pixels.notes.begin(),
                                 np.pixels.notes.end());
        }
        const std::vector<std::uint8_t>& payload = payloadOf(pending);
        const std::uint8_t padding[4] = {};
        np.mark.typeTool = fingerprint(
            std::span(padding,
                      static_cast<std::size_t>(savedLength(record, pending) - payload.size())),
            fingerprint(payload));
        np.mark.pixels = pixelFingerprint(info, &np.pixels);
        pending.pixels = std::move(np);
    } catch (const FormatError& e) {
        pending.kept = "its pixel data cannot be read (" + e.description() + ")";
    } catch (const RuntimeError& e) {
        pending.kept = e.description();
    }
}

Outline Document::expectedOutline() const {
    Outline o = outlineOf(file_);
    if (edits_.empty()) return o;
    std::erase(o.globalKeys, key::Txt2);
    // A layer drawn anew gets the mark of who drew it, after its last block.
    for (const auto& [record, pending] : edits_)
        if (pending.pixels && !file_.records[record].find(RenderMarkKey))
            o.records[record].keys.push_back(RenderMarkKey);
    // Without the mask info and with Txt2 the only block, the section now ends at the layer info.
    if (o.maskInfo == MaskInfo::Absent && o.globalKeys.empty()) o.maskInfo = MaskInfo::None;
    return o;
}

// The changes, once the document they would leave has been read without writing it. The
// reader copes with departures from the format by looking at what stands around them (the
// padding after a block, whether a signature follows); the save keeps every byte of a
// departure, but removing Txt2 puts other bytes next to it, which may then read otherwise.
// Where they would, the save is refused, naming the departure.
std::vector<Splice> Document::checkedChanges() const {
    std::vector<Splice> splices = changes();
    if (splices.empty()) return splices;
    SplicedSource planned(*source_, splices);
    std::string why;
    try {
        why = difference(expectedOutline(), outlineOf(readPsd(planned)));
    } catch (const FormatError& e) {
        why = "the saved file would read: " + e.description();
    }
    if (why.empty()) return splices;
    std::string departures;
    for (const Departure& d : file_.departures)
        if (d.at >= file_.layerMaskLengthOffset && d.at <= file_.imageDataOffset)
            departures += (departures.empty() ? "" : "; ") + d.text();
    if (departures.empty())
        throw RuntimeError(err::InternalError,
                           path_ + ": the edited document would not read as planned (" + why +
                               "); it was not saved");
    throw FormatError(path_ +
                      ": the edit cannot be saved: with the document-level text data (Txt2) "
                      "removed, a departure from the format would read differently (" +
                      departures + "): " + why + "; it was not saved");
}

// What was written must read as planned: the same outline, and each edited layer's type data
// as the editor made it, readable by the text reader.
void Document::checkSaved(ByteSource& saved) const {
    const PsdFile back = readPsd(saved);
    if (std::string why = difference(expectedOutline(), outlineOf(back)); !why.empty())
        throw FormatError(why);
    for (const auto& [record, pending] : edits_) {
        const TaggedBlock* b = back.records[record].find(key::TySh);
        const std::vector<std::uint8_t>& planned = payloadOf(pending);
        if (!b || b->length != savedLength(record, pending))
            throw FormatError(file_.records[record].label() + ": the text data has another length");
        std::vector<std::uint8_t> payload =
            ByteReader(saved, b->dataOffset, b->dataEnd()).bytes(b->length);
        if (!std::equal(planned.begin(), planned.end(), payload.begin()) ||
            std::any_of(payload.begin() + std::ptrdiff_t(planned.size()), payload.end(),
                        [](std::uint8_t v) { return v != 0; }))
            throw FormatError(file_.records[record].label() + ": the text data differs");
        within(file_.records[record].label() + " / TySh", [&] { checkTypeTool(payload); });
    }
}

void Document::write(ByteSink& sink) {
    requireOpen();
    preparePixels();
    writeSpliced(*source_, checkedChanges(), sink);
}

void Document::saveAs(const std::string& target) {
    requireOpen();
    preparePixels();
    std::vector<Splice> splices = checkedChanges();
    auto out = std::make_unique<fs::AtomicFile>(utf8Path(target));
    writeSpliced(*source_, std::move(splices), *out);
    out->flush();
    try {
        const std::unique_ptr<ByteSource> written = out->readBack();
        checkSaved(*written);
    } catch (const RuntimeError& e) {
        throw RuntimeError(err::PathFileAccessError,
                           "Path/File access error: cannot save " + target +
                               " (the file written does not read back as the document: " +
                               e.description() + "); nothing was saved");
    }
    // Only a file that stood at the target can be the source.
    if (!out->replacesExisting() || !sameFile(target, path_)) {
        if (saveGroup_)
            saveGroup_->add(target, std::move(out));
        else
            out->commit();
        return;
    }
    // Saving over the source: let go of it first (Windows cannot rename over an open
    // file), then go on from the saved file, whose text now holds the edits.
    source_.reset();
    try {
        out->commit();
    } catch (...) {
        reopenAfterSave();  // the source is as it was, and so is the map
        throw;
    }
    reopenAfterSave();
    if (!source_) return;
    try {
        load();
    } catch (const RuntimeError& e) {
        unusable_ = e.description();
        source_.reset();
        edits_.clear();
    }
}

// Opens the source again after a save over it. Any failure there, or in reading the file that
// was opened, leaves the document unusable rather than pairing the old map with other bytes.
void Document::reopenAfterSave() {
    try {
        source_ = reopen_(path_);
    } catch (const RuntimeError& e) {
        unusable_ = e.description();
        source_.reset();
        edits_.clear();
    }
}

void Document::close() {
    source_.reset();
    edits_.clear();
    textRead_.clear();
    original_.reset();
    unusable_.clear();
}

}  // namespace typhalor::psd
