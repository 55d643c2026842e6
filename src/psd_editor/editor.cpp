/*
 * Builds the automation objects that mimic Photoshop's scripting model over a Document: the
 * application that opens files, the document, its layer collections, art layers, groups, text
 * items and colours. Each object registers named properties and methods as lambdas on a
 * DispatchObject. It holds a shared Document reference plus a record index, or a path of item
 * indices, so every read and write goes to the Document at call time. Text getters read
 * Document::text, and text setters build a TextEdit with one field set and pass it to
 * Document::edit. registerBuiltInEditor makes the application and colour objects available under
 * Photoshop's names.
 */
#include "psd_editor/editor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime_error.h"
#include "psd/document.h"

namespace typhalor::psd {
namespace {

using automation::Arg;
using automation::DispatchObject;
using automation::ObjectRef;
using automation::Variant;

// Properties called without an index pass n = 0, so a property given any argument raises
// WrongNumberOfArguments.
void requireArgs(std::span<Arg> args, std::size_t n) {
    if (args.size() != n) throw RuntimeError(err::WrongNumberOfArguments);
}

// The RGB part of a colour: components 0..255, as doubles like Photoshop's.
class RgbObject : public DispatchObject {
public:
    // The accessors made here refer to this object's own fields, so reads and writes through "red"
    // change red_ itself.
    RgbObject() {
        component("red", red_);
        component("green", green_);
        component("blue", blue_);
        defineProperty("typename", [](std::span<Arg>) { return Variant("RGBColor"); });
    }
    // These fields are public so SolidColorObject::set can write them directly; Rgb8 values are
    // already within 0..255, so skipping the setter's check loses nothing.
    double red_ = 0, green_ = 0, blue_ = 0;

private:
    void component(const char* name, double& slot) {
        defineProperty(
            name,
            [&slot](std::span<Arg> args) {
                requireArgs(args, 0);
                return Variant(slot);
            },
            [&slot](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                const double v = value.toDouble();
                // The negated test also refuses NaN, which fails both comparisons: 0 and 255 pass,
                // while -1, 255.5 and NaN raise.
                if (!(v >= 0 && v <= 255)) throw RuntimeError(err::InvalidProcedureCall);
                slot = v;
            });
    }
};

class SolidColorObject : public DispatchObject {
public:
    // "RGB" returns the same RgbObject every time, so setting colour.RGB.red changes this colour.
    SolidColorObject() : rgb_(std::make_shared<RgbObject>()) {
        defineProperty("RGB", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            return Variant(ObjectRef(rgb_));
        });
        defineProperty("typename", [](std::span<Arg>) { return Variant("SolidColor"); });
    }
    void set(Rgb8 c) {
        rgb_->red_ = c.r;
        rgb_->green_ = c.g;
        rgb_->blue_ = c.b;
    }

private:
    std::shared_ptr<RgbObject> rgb_;
};

// Reads any colour object through its late-bound members, so that a colour made by another
// automation source works too.
Rgb8 rgbOf(const Variant& colour) {
    const ObjectRef object = colour.toObject();
    const ObjectRef rgb = automation::get(object, "RGB").toObject();
    auto component = [&](const char* name) {
        const double v = automation::get(rgb, name).toDouble();
        if (!(v >= 0 && v <= 255)) throw RuntimeError(err::InvalidProcedureCall);
        // Components are rounded to the nearest integer, halves away from zero: 127.5 becomes 128,
        // and 254.4 becomes 254.
        return static_cast<std::uint8_t>(std::lround(v));
    };
    Rgb8 c;
    c.r = component("red");
    c.g = component("green");
    c.b = component("blue");
    return c;
}

using DocumentRef = std::shared_ptr<Document>;

class TextItemObject : public DispatchObject {
public:
    TextItemObject(DocumentRef doc, std::size_t record) : doc_(std::move(doc)), record_(record) {
        defineProperty(
            "kind",
            [this](std::span<Arg> args) {
                requireArgs(args, 0);
                // TextType: 1 point text, 2 paragraph text.
                return Variant(std::int32_t{doc_->text(record_).paragraph ? 2 : 1});
            },
            [this](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                // Values other than 1 and 2 raise before the document is read; 2 is always
                // accepted and changes nothing.
                const std::int32_t kind = value.toI4();
                if (kind != 1 && kind != 2) throw RuntimeError(err::InvalidProcedureCall);
                const TextLayerInfo info = doc_->text(record_);
                // Turning point text into a box needs a text layout the editor does not
                // have, and a wrong box would hide text: paragraph is accepted and each
                // layer keeps its own kind. Only the reverse, which would lose the box,
                // is refused.
                if (kind == 1 && info.paragraph)
                    throw RuntimeError(
                        TextNotEditable,
                        label() + ": paragraph text cannot be turned into point text");
            });
        defineProperty(
            "Font",
            [this](std::span<Arg> args) {
                requireArgs(args, 0);
                // The font reported is that of the first style run; a layer without runs gives an
                // empty string.
                const TextLayerInfo info = doc_->text(record_);
                return Variant(info.runs.empty() ? std::string()
                                                 : info.runs.front().fontPostScriptName);
            },
            [this](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                std::string font = value.toString();
                // An empty name is refused here, before the document is touched.
                if (font.empty()) throw RuntimeError(err::InvalidProcedureCall);
                TextEdit e;
                e.fontPostScriptName = std::move(font);
                // Each setter sends an edit with just one field set; how it combines with earlier
                // edits of the same layer is up to Document::edit.
                doc_->edit(record_, e);
            });
        defineProperty(
            "Size",
            [this](std::span<Arg> args) {
                requireArgs(args, 0);
                const TextLayerInfo info = doc_->text(record_);
                return Variant(info.runs.empty() ? 0.0 : info.runs.front().fontSizePoints);
            },
            [this](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                const double points = value.toDouble();
                // Only NaN, infinities, zero and negative sizes are refused here; a size such as
                // 5000 points reaches Document::edit unchecked.
                if (!std::isfinite(points) || points <= 0)
                    throw RuntimeError(err::InvalidProcedureCall);
                TextEdit e;
                e.sizePoints = points;
                doc_->edit(record_, e);
            });
        defineProperty(
            "Color",
            [this](std::span<Arg> args) {
                requireArgs(args, 0);
                const TextLayerInfo info = doc_->text(record_);
                // A new colour object is made on each read, so changing it alters nothing until it
                // is assigned back to Color. A first run without a fill reads as 0, 0, 0.
                auto colour = std::make_shared<SolidColorObject>();
                if (!info.runs.empty() && info.runs.front().fill)
                    colour->set(*info.runs.front().fill);
                return Variant(ObjectRef(colour));
            },
            [this](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                TextEdit e;
                // rgbOf reads the value through its RGB members, so it accepts a colour from this
                // file or from any other source.
                e.color = rgbOf(value);
                doc_->edit(record_, e);
            });
        // Not Photoshop's, whose scripting sets one font for the whole layer: the fonts of
        // the style runs, one a line, each once in the order met ("RunFonts"); and a font for
        // each of them ("FontMap": "old<TAB>new" a line), so that bold and italic runs can
        // keep their face in a new family.
        defineProperty("RunFonts", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            std::string lines;
            std::vector<std::string> seen;
            // Fonts are listed in the order their runs first appear; a linear search of those
            // already seen drops repeats.
            for (const TextRun& run : doc_->text(record_).runs) {
                if (std::find(seen.begin(), seen.end(), run.fontPostScriptName) != seen.end())
                    continue;
                seen.push_back(run.fontPostScriptName);
                lines += (lines.empty() ? "" : "\n") + run.fontPostScriptName;
            }
            return Variant(lines);
        });
        defineProperty(
            "FontMap", [](std::span<Arg>) -> Variant { throw RuntimeError(err::NoSuchMember); },
            [this](std::span<Arg> index, const Variant& value) {
                requireArgs(index, 0);
                TextEdit e;
                const std::string text = value.toString();
                std::size_t start = 0;
                // Lines are split on '\n'; a trailing newline ends the loop without an empty line.
                // An empty line in the middle raises, as does a line with no tab or with nothing
                // after its tab. "Arial-BoldMT\tRoboto-Bold" maps one font; a later line with the
                // same old font replaces the earlier mapping.
                while (start < text.size()) {
                    std::size_t end = text.find('\n', start);
                    if (end == std::string::npos) end = text.size();
                    const std::string line = text.substr(start, end - start);
                    const auto tab = line.find('\t');
                    if (tab == std::string::npos || tab + 1 >= line.size())
                        throw RuntimeError(err::InvalidProcedureCall,
                                           label() + ": a font map line needs old<TAB>new");
                    e.fontByRunFont[line.substr(0, tab)] = line.substr(tab + 1);
                    start = end + 1;
                }
                // An empty value makes no edit at all.
                if (!e.fontByRunFont.empty()) doc_->edit(record_, e);
            });
        defineProperty("typename", [](std::span<Arg>) { return Variant("TextItem"); });
    }

private:
    std::string label() const {
        // This label prefixes error messages with the document path and the layer record's own
        // label.
        return doc_->path() + ": " + doc_->file().records.at(record_).label();
    }

    DocumentRef doc_;
    std::size_t record_;
};

// Groups are reached by their path of item indices from the document, not by pointers
// into the tree, which a save over the source rebuilds.
using NodePath = std::vector<std::size_t>;

// An empty path gives the top-level layers. Each index descends into that item's children, and
// at() raises when a path no longer fits the tree.
const std::vector<LayerNode>& itemsAt(const Document& doc, const NodePath& path) {
    const std::vector<LayerNode>* items = &doc.layers();
    for (std::size_t i : path) items = &items->at(i).children;
    return *items;
}

ObjectRef makeItem(const DocumentRef& doc, NodePath path);

class LayersObject : public DispatchObject {
public:
    LayersObject(DocumentRef doc, NodePath owner) : doc_(std::move(doc)), owner_(std::move(owner)) {
        defineProperty("count", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            // "count" and "length" both give the number of items under the owner, counted anew on
            // each call.
            return Variant(static_cast<std::int32_t>(itemsAt(*doc_, owner_).size()));
        });
        defineProperty("length", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            return Variant(static_cast<std::int32_t>(itemsAt(*doc_, owner_).size()));
        });
        defineProperty("item", [this](std::span<Arg> args) {
            requireArgs(args, 1);
            return item(args[0].value);
        });
    }
    // Indices are 1-based: index 1 appends 0 to the owner's path, and anything below 1 or above
    // the count raises SubscriptOutOfRange.
    Variant item(const Variant& index) const {
        const std::int32_t i = index.toI4();
        if (i < 1 || static_cast<std::size_t>(i) > itemsAt(*doc_, owner_).size())
            throw RuntimeError(err::SubscriptOutOfRange);
        NodePath path = owner_;
        path.push_back(static_cast<std::size_t>(i - 1));
        return Variant(makeItem(doc_, std::move(path)));
    }

private:
    DocumentRef doc_;
    NodePath owner_;
};

// `layers` of a document or group: the collection, or with an index its item.
Variant layersMember(const DocumentRef& doc, const NodePath& owner, std::span<Arg> args) {
    // With no argument the collection itself is returned; with one argument its item is returned,
    // as item() would give it.
    if (args.size() > 1) throw RuntimeError(err::WrongNumberOfArguments);
    auto collection = std::make_shared<LayersObject>(doc, owner);
    if (args.empty()) return Variant(ObjectRef(collection));
    return collection->item(args[0].value);
}

class LayerObject : public DispatchObject {
public:
    LayerObject(DocumentRef doc, std::size_t record) : doc_(std::move(doc)), record_(record) {
        defineProperty("typename", [](std::span<Arg>) { return Variant("ArtLayer"); });
        defineProperty("name", [this](std::span<Arg>) {
            return Variant(doc_->file().records.at(record_).name);
        });
        defineProperty("kind", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            return Variant(std::int32_t{doc_->kind(record_)});
        });
        defineProperty("textItem", [this](std::span<Arg> args) {
            requireArgs(args, 0);
            // The Document is asked to accept the layer's text before a text item is handed out,
            // so a layer it rejects raises on textItem rather than on a later property.
            doc_->requireEditableText(record_);
            return Variant(ObjectRef(std::make_shared<TextItemObject>(doc_, record_)));
        });
    }

private:
    DocumentRef doc_;
    std::size_t record_;
};

// A group has no `kind` (Photoshop's LayerSet has none): getting it raises 438.
class LayerSetObject : public DispatchObject {
public:
    LayerSetObject(DocumentRef doc, NodePath path) : doc_(std::move(doc)), path_(std::move(path)) {
        defineProperty("typename", [](std::span<Arg>) { return Variant("LayerSet"); });
        defineProperty("name", [this](std::span<Arg>) {
            // The group's node is found in its parent's items; path_ always holds at least one
            // index, as makeItem built it by appending one.
            const NodePath parent(path_.begin(), path_.end() - 1);
            return Variant(
                doc_->file().records.at(itemsAt(*doc_, parent).at(path_.back()).record).name);
        });
        defineProperty("layers",
                       [this](std::span<Arg> args) { return layersMember(doc_, path_, args); });
    }

private:
    DocumentRef doc_;
    NodePath path_;
};

ObjectRef makeItem(const DocumentRef& doc, NodePath path) {
    const NodePath parent(path.begin(), path.end() - 1);
    const LayerNode& node = itemsAt(*doc, parent).at(path.back());
    // A group keeps its whole path, so that its children are looked up anew on each call; an art
    // layer needs only its record index.
    if (node.group) return std::make_shared<LayerSetObject>(doc, std::move(path));
    return std::make_shared<LayerObject>(doc, node.record);
}

class DocumentObject : public DispatchObject {
public:
    explicit DocumentObject(DocumentRef doc) : doc_(std::move(doc)) {
        defineProperty("typename", [](std::span<Arg>) { return Variant("Document"); });
        defineProperty("name", [this](std::span<Arg>) { return Variant(doc_->name()); });
        defineProperty("fullName", [this](std::span<Arg>) { return Variant(doc_->path()); });
        // Not Photoshop's: what the reader tolerated and copies through as it stands, one
        // sentence a line, for the command line to pass on.
        defineProperty("warnings", [this](std::span<Arg>) {
            std::string lines;
            // Warnings are joined one per line with no trailing newline; none gives an empty
            // string.
            for (const std::string& w : doc_->warnings()) lines += (lines.empty() ? "" : "\n") + w;
            return Variant(lines);
        });
        defineProperty("layers", [this](std::span<Arg> args) {
            // Layers and saveas require an open document, while Close, the name and the warnings
            // can still be read after closing.
            requireOpen();
            return layersMember(doc_, {}, args);
        });
        defineMethod("saveas", [this](std::span<Arg> args) {
            if (args.empty()) throw RuntimeError(err::WrongNumberOfArguments);
            requireOpen();
            doc_->saveAs(args[0].value.toString());
            return Variant();
        });
        defineMethod("Close", [this](std::span<Arg>) {
            doc_->close();
            return Variant();
        });
    }

private:
    void requireOpen() const { doc_->requireOpen(); }
    DocumentRef doc_;
};

class ApplicationObject : public DispatchObject {
public:
    ApplicationObject(std::shared_ptr<TextRasterizer> rasterizer,
                      std::shared_ptr<MergedImageRewriter> rewriter,
                      std::shared_ptr<fs::SaveGroup> group) {
        defineProperty("typename", [](std::span<Arg>) { return Variant("Application"); });
        defineProperty("name", [](std::span<Arg>) { return Variant("Typhalor built-in editor"); });
        defineMethod("Open", [rasterizer, rewriter, group](std::span<Arg> args) {
            if (args.empty()) throw RuntimeError(err::WrongNumberOfArguments);
            // Every document opened through this application shares the same rasterizer,
            // merged-image rewriter and save group.
            auto document = Document::open(args[0].value.toString());
            document->setTextRasterizer(rasterizer);
            document->setMergedImageRewriter(rewriter);
            document->setSaveGroup(group);
            return Variant(ObjectRef(std::make_shared<DocumentObject>(std::move(document))));
        });
        // Documents live as long as their objects; there is no process to end.
        defineMethod("quit", [](std::span<Arg>) { return Variant(); });
    }
};

}  // namespace

// Wraps a document that is already open; unlike Open, this sets no rasterizer, rewriter or save
// group on it.
ObjectRef documentObject(std::shared_ptr<Document> document) {
    return std::make_shared<DocumentObject>(std::move(document));
}

ObjectRef solidColorObject() {
    return std::make_shared<SolidColorObject>();
}

void registerBuiltInEditor(automation::Registry& registry,
                           std::shared_ptr<TextRasterizer> rasterizer,
                           std::shared_ptr<MergedImageRewriter> rewriter,
                           std::shared_ptr<fs::SaveGroup> group) {
    // Each creation of Photoshop.Application gives a new application object that shares the three
    // collaborators passed here.
    registry.add("Photoshop.Application", [rasterizer, rewriter, group] {
        return std::make_shared<ApplicationObject>(rasterizer, rewriter, group);
    });
    registry.add("Photoshop.SolidColor", [] { return std::make_shared<SolidColorObject>(); });
}

}  // namespace typhalor::psd
