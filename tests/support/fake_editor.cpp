#include "support/fake_editor.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/ascii.h"
#include "core/runtime_error.h"

namespace typhalor::testing {

using automation::Arg;
using automation::Invoke;
using automation::ObjectRef;
using automation::Variant;

struct FakeEditor::State {
    std::map<std::string, std::vector<FakeItem>> documents;
    std::vector<FakeFailure> failures;
    std::set<std::string> failingCreation;
    bool writeFiles = false;
    std::map<std::string, std::string> warnings;

    std::vector<CallRecord> calls;
    std::map<std::pair<std::string, std::string>, FakeTextSettings> texts;
    std::vector<FakeSave> saves;
    std::map<std::string, int> created;
    int quits = 0;
    int open = 0;
    int mostOpen = 0;
};

namespace {

using State = FakeEditor::State;

// The editor's own failure for misuse (a closed document, a layer without text).
RuntimeError editorError(const std::string& what) {
    return RuntimeError(err::AutomationError, "General editor error: " + what);
}

// Every fake object records each call and applies the scripted failures before the member
// itself runs.
class FakeObject : public automation::DispatchObject {
public:
    FakeObject(std::shared_ptr<State> state, std::string object, std::string document,
               std::string layer)
        : state_(std::move(state)),
          object_(std::move(object)),
          document_(std::move(document)),
          layer_(std::move(layer)) {}

    Variant invoke(std::string_view member, Invoke kind, std::span<Arg> args) override {
        CallRecord record{object_, document_, layer_, std::string(member), kind, {}, false};
        for (const Arg& a : args)
            record.args.push_back({a.value.type(), automation::describe(a.value), a.byRef});
        if (object_ == "Application" && automation::sameMemberName(member, "Open") &&
            !args.empty() && args[0].value.type() == automation::VarType::String)
            record.document = args[0].value.toString();
        state_->calls.push_back(record);
        const std::size_t index = state_->calls.size() - 1;
        try {
            for (const FakeFailure& f : state_->failures) {
                if (!automation::sameMemberName(f.member, member)) continue;
                if (!f.object.empty() && f.object != object_) continue;
                if (!f.document.empty() && f.document != record.document) continue;
                if (!f.layer.empty() && f.layer != layer_) continue;
                throw RuntimeError(f.number);
            }
            return DispatchObject::invoke(member, kind, args);
        } catch (...) {
            state_->calls[index].failed = true;
            throw;
        }
    }

    // Open to the helper that gives documents and groups their `layers`.
    using DispatchObject::defineProperty;

protected:
    std::shared_ptr<State> state_;
    std::string object_;
    std::string document_;
    std::string layer_;
};

class FakeRgbColor : public FakeObject {
public:
    explicit FakeRgbColor(std::shared_ptr<State> state)
        : FakeObject(std::move(state), "RGBColor", {}, {}) {
        channel("red", rgb.red);
        channel("green", rgb.green);
        channel("blue", rgb.blue);
    }
    FakeRgb rgb;

private:
    void channel(const char* name, int& value) {
        defineProperty(
            name, [&value](std::span<Arg>) { return Variant(static_cast<double>(value)); },
            [&value](std::span<Arg>, const Variant& v) {
                const double d = v.toDouble();
                if (d < 0 || d > 255) throw RuntimeError(err::InvalidPropertyValue);
                value = static_cast<int>(d);
            });
    }
};

class FakeSolidColor : public FakeObject {
public:
    explicit FakeSolidColor(std::shared_ptr<State> state)
        : FakeObject(state, "SolidColor", {}, {}), rgb_(std::make_shared<FakeRgbColor>(state)) {
        defineProperty("RGB", [this](std::span<Arg>) { return Variant(ObjectRef(rgb_)); });
    }
    FakeRgb rgb() const { return rgb_->rgb; }

private:
    std::shared_ptr<FakeRgbColor> rgb_;
};

// An opened document: its tree and whether it has been closed.
struct OpenDocument {
    std::string path;
    std::vector<FakeItem> items;
    bool closed = false;
};

ObjectRef makeItem(const std::shared_ptr<State>& state, const std::shared_ptr<OpenDocument>& doc,
                   const FakeItem& item);

void checkOpen(const OpenDocument& doc) {
    if (doc.closed) throw editorError("the document " + doc.path + " has been closed");
}

class FakeLayers : public FakeObject {
public:
    FakeLayers(std::shared_ptr<State> state, std::shared_ptr<OpenDocument> doc,
               const std::vector<FakeItem>& items, std::string owner)
        : FakeObject(std::move(state), "Layers", doc->path, std::move(owner)) {
        defineProperty("count", [doc, &items](std::span<Arg>) {
            checkOpen(*doc);
            return Variant(static_cast<std::int32_t>(items.size()));
        });
    }
};

// `layers` of a document or a group: the collection, or item j (from 1) when given an index.
void defineLayers(FakeObject& object, const std::shared_ptr<State>& state,
                  std::shared_ptr<OpenDocument> doc, const std::vector<FakeItem>& items,
                  std::string owner);

class FakeTextItem : public FakeObject {
public:
    FakeTextItem(std::shared_ptr<State> state, std::shared_ptr<OpenDocument> doc, std::string layer)
        : FakeObject(state, "TextItem", doc->path, layer) {
        const auto key = std::make_pair(doc->path, layer);
        auto settings = [state, doc, key]() -> FakeTextSettings& {
            checkOpen(*doc);
            return state->texts[key];
        };
        defineProperty(
            "kind", [settings](std::span<Arg>) { return Variant(settings().kind.value_or(1)); },
            [settings](std::span<Arg>, const Variant& v) { settings().kind = v.toI2(); });
        defineProperty(
            "Font", [settings](std::span<Arg>) { return Variant(settings().font.value_or("")); },
            [settings](std::span<Arg>, const Variant& v) { settings().font = v.toString(); });
        defineProperty(
            "Size", [settings](std::span<Arg>) { return Variant(settings().size.value_or(0)); },
            [settings](std::span<Arg>, const Variant& v) { settings().size = v.toI2(); });
        defineProperty("Color", {}, [settings](std::span<Arg>, const Variant& v) {
            const ObjectRef object = v.toObject();
            if (!object) throw RuntimeError(err::ObjectRequired);
            const auto colour = std::dynamic_pointer_cast<FakeSolidColor>(object);
            if (!colour) throw RuntimeError(err::TypeMismatch);
            settings().color = colour->rgb();
        });
    }
};

class FakeArtLayer : public FakeObject {
public:
    FakeArtLayer(std::shared_ptr<State> state, std::shared_ptr<OpenDocument> doc,
                 const FakeItem& item)
        : FakeObject(state, "ArtLayer", doc->path, item.name) {
        const std::string name = item.name;
        const std::int32_t kind = item.kind;
        defineProperty("typename", [](std::span<Arg>) { return Variant("ArtLayer"); });
        defineProperty("name", [name](std::span<Arg>) { return Variant(name); });
        defineProperty("kind", [doc, kind](std::span<Arg>) {
            checkOpen(*doc);
            return Variant(kind);
        });
        defineProperty("textItem", [state, doc, name, kind](std::span<Arg>) -> Variant {
            checkOpen(*doc);
            if (kind != 2) throw editorError("the layer " + name + " is not a text layer");
            return Variant(ObjectRef(std::make_shared<FakeTextItem>(state, doc, name)));
        });
    }
};

class FakeLayerSet : public FakeObject {
public:
    FakeLayerSet(std::shared_ptr<State> state, std::shared_ptr<OpenDocument> doc,
                 const FakeItem& item)
        : FakeObject(state, "LayerSet", doc->path, item.name) {
        const std::string name = item.name;
        defineProperty("typename", [](std::span<Arg>) { return Variant("LayerSet"); });
        defineProperty("name", [name](std::span<Arg>) { return Variant(name); });
        defineLayers(*this, state, doc, item.children, item.name);
    }
};

class FakeDocument : public FakeObject {
public:
    FakeDocument(std::shared_ptr<State> state, std::shared_ptr<OpenDocument> doc)
        : FakeObject(state, "Document", doc->path, {}) {
        defineLayers(*this, state, doc, doc->items, {});
        defineMethod("saveas", [state, doc](std::span<Arg> args) -> Variant {
            checkOpen(*doc);
            if (args.size() != 1) throw RuntimeError(err::WrongNumberOfArguments);
            const std::string path = args[0].value.toString();
            if (state->writeFiles) {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                if (!out) throw RuntimeError(err::PathNotFound);
                out << "saved by the fake editor from " << doc->path << "\n";
                if (!out) throw RuntimeError(err::DiskFull);
            }
            state->saves.push_back({doc->path, path});
            return {};
        });
        defineProperty("warnings", [state, doc](std::span<Arg>) {
            const auto it = state->warnings.find(doc->path);
            return Variant(it == state->warnings.end() ? std::string() : it->second);
        });
        defineMethod("Close", [state, doc](std::span<Arg>) -> Variant {
            checkOpen(*doc);
            doc->closed = true;
            --state->open;
            return {};
        });
    }
};

void defineLayers(FakeObject& object, const std::shared_ptr<State>& state,
                  std::shared_ptr<OpenDocument> doc, const std::vector<FakeItem>& items,
                  std::string owner) {
    auto getter = [state, doc, &items, owner](std::span<Arg> args) -> Variant {
        checkOpen(*doc);
        if (args.empty())
            return Variant(ObjectRef(std::make_shared<FakeLayers>(state, doc, items, owner)));
        if (args.size() != 1) throw RuntimeError(err::WrongNumberOfArguments);
        const std::int32_t j = args[0].value.toI4();
        if (j < 1 || static_cast<std::size_t>(j) > items.size())
            throw RuntimeError(err::SubscriptOutOfRange);
        return Variant(makeItem(state, doc, items[static_cast<std::size_t>(j - 1)]));
    };
    object.defineProperty("layers", std::move(getter), {});
}

ObjectRef makeItem(const std::shared_ptr<State>& state, const std::shared_ptr<OpenDocument>& doc,
                   const FakeItem& item) {
    if (item.isGroup) return std::make_shared<FakeLayerSet>(state, doc, item);
    return std::make_shared<FakeArtLayer>(state, doc, item);
}

class FakeApplication : public FakeObject {
public:
    explicit FakeApplication(std::shared_ptr<State> state)
        : FakeObject(state, "Application", {}, {}) {
        defineMethod("Open", [state](std::span<Arg> args) -> Variant {
            if (args.size() != 1) throw RuntimeError(err::WrongNumberOfArguments);
            const std::string path = args[0].value.toString();
            const auto it = state->documents.find(path);
            if (it == state->documents.end()) throw RuntimeError(err::FileNotFound);
            auto doc = std::make_shared<OpenDocument>(OpenDocument{path, it->second, false});
            state->mostOpen = std::max(state->mostOpen, ++state->open);
            return Variant(ObjectRef(std::make_shared<FakeDocument>(state, doc)));
        });
        defineMethod("quit", [state](std::span<Arg>) -> Variant {
            ++state->quits;
            return {};
        });
    }
};

const char* invokeName(Invoke kind) {
    switch (kind) {
        case Invoke::Method:
            return "call";
        case Invoke::PropertyGet:
            return "get";
        case Invoke::PropertyPut:
            return "put";
    }
    return "?";
}

}  // namespace

std::string CallRecord::str() const {
    std::string out = object;
    if (!layer.empty())
        out += "(" + layer + ")";
    else if (!document.empty())
        out += "(" + document + ")";
    out += "." + member + " " + invokeName(kind) + " [";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        out += (args[i].byRef ? "&" : "") + args[i].value;
    }
    out += "]";
    if (failed) out += " failed";
    return out;
}

FakeEditor::FakeEditor() : state_(std::make_shared<State>()) {}

void FakeEditor::addDocument(std::string path, std::vector<FakeItem> items) {
    state_->documents[std::move(path)] = std::move(items);
}

void FakeEditor::fail(FakeFailure failure) {
    state_->failures.push_back(std::move(failure));
}

void FakeEditor::failCreation(std::string progId) {
    state_->failingCreation.insert(asciiLower(progId));
}

void FakeEditor::setWarnings(const std::string& document, std::string lines) {
    state_->warnings[document] = std::move(lines);
}

void FakeEditor::writeFiles(bool on) {
    state_->writeFiles = on;
}

void FakeEditor::install(automation::Registry& registry) {
    auto state = state_;
    registry.add("Photoshop.Application", [state]() -> ObjectRef {
        if (state->failingCreation.count("photoshop.application")) return nullptr;
        ++state->created["Photoshop.Application"];
        return std::make_shared<FakeApplication>(state);
    });
    registry.add("Photoshop.SolidColor", [state]() -> ObjectRef {
        if (state->failingCreation.count("photoshop.solidcolor")) return nullptr;
        ++state->created["Photoshop.SolidColor"];
        return std::make_shared<FakeSolidColor>(state);
    });
}

const std::vector<CallRecord>& FakeEditor::calls() const {
    return state_->calls;
}

std::vector<CallRecord> FakeEditor::callsTo(std::string_view member) const {
    std::vector<CallRecord> out;
    for (const auto& c : state_->calls)
        if (automation::sameMemberName(c.member, member)) out.push_back(c);
    return out;
}

std::vector<std::string> FakeEditor::trace() const {
    std::vector<std::string> out;
    for (const auto& c : state_->calls) out.push_back(c.object + "." + c.member);
    return out;
}

std::optional<FakeTextSettings> FakeEditor::text(const std::string& document,
                                                 const std::string& layer) const {
    const auto it = state_->texts.find({document, layer});
    if (it == state_->texts.end()) return std::nullopt;
    return it->second;
}

const std::vector<FakeSave>& FakeEditor::saves() const {
    return state_->saves;
}

int FakeEditor::created(const std::string& progId) const {
    const auto it = state_->created.find(progId);
    return it == state_->created.end() ? 0 : it->second;
}

int FakeEditor::quits() const {
    return state_->quits;
}
int FakeEditor::openDocuments() const {
    return state_->open;
}
int FakeEditor::mostOpenAtOnce() const {
    return state_->mostOpen;
}

}  // namespace typhalor::testing
