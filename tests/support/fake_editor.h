#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/object.h"

namespace typhalor::testing {

// One item of a scripted document, shaped like the editor's object model: a layer
// ("ArtLayer", with a kind; 2 is text) or a group ("LayerSet", with its own layers).
struct FakeItem {
    std::string name;
    bool isGroup = false;
    std::int32_t kind = 1;
    std::vector<FakeItem> children;

    static FakeItem text(std::string name) { return {std::move(name), false, 2, {}}; }
    static FakeItem art(std::string name, std::int32_t kind = 1) {
        return {std::move(name), false, kind, {}};
    }
    static FakeItem group(std::string name, std::vector<FakeItem> children) {
        return {std::move(name), true, 0, std::move(children)};
    }
};

// One argument as it crossed the late-bound interface.
struct ArgRecord {
    automation::VarType type;
    std::string value;  // as automation::describe gives it: "I4:1", "String:/in/a.psd"
    bool byRef;
};

// One call the editor received, in the order received (also calls that then failed).
struct CallRecord {
    std::string object;    // Application, SolidColor, RGBColor, Document, Layers, ArtLayer,
                           // LayerSet, TextItem
    std::string document;  // path of the document the object belongs to (Open: its argument)
    std::string layer;     // name of the layer or group the object belongs to
    std::string member;
    automation::Invoke kind;
    std::vector<ArgRecord> args;
    bool failed = false;

    // "TextItem(Title).Size put [I2:12]": readable in test failure output.
    std::string str() const;
};

// A member made to fail with a run-time error number. Empty fields match anything: the
// document (its path), the layer or group (its name), the object (as in CallRecord).
struct FakeFailure {
    FakeFailure(std::string member_, int number_ = 440, std::string document_ = {},
                std::string layer_ = {}, std::string object_ = {})
        : member(std::move(member_)),
          number(number_),
          document(std::move(document_)),
          layer(std::move(layer_)),
          object(std::move(object_)) {}
    std::string member;
    int number;
    std::string document;
    std::string layer;
    std::string object;
};

struct FakeRgb {
    int red = -1;
    int green = -1;
    int blue = -1;
    friend bool operator==(const FakeRgb&, const FakeRgb&) = default;
};

// What a text item was last set to.
struct FakeTextSettings {
    std::optional<int> kind;
    std::optional<std::string> font;
    std::optional<int> size;
    std::optional<FakeRgb> color;
};

struct FakeSave {
    std::string document;  // the path it was opened from
    std::string path;      // where saveas wrote it
};

// A scriptable stand-in for the image editor behind "Photoshop.Application" and
// "Photoshop.SolidColor": documents are scripted per path, every call is recorded, and any
// member can be made to fail for chosen documents or layers.
class FakeEditor {
public:
    FakeEditor();

    void addDocument(std::string path, std::vector<FakeItem> items);
    void fail(FakeFailure failure);
    // Creation of this ProgID fails (the registry then raises 429).
    void failCreation(std::string progId);
    // saveas really writes a small file (naming its source) at the output path.
    void writeFiles(bool on);
    // The document's "warnings" member answers these lines (an editor's list after a save).
    void setWarnings(const std::string& document, std::string lines);
    // Registers both ProgIDs.
    void install(automation::Registry& registry);

    const std::vector<CallRecord>& calls() const;
    std::vector<CallRecord> callsTo(std::string_view member) const;
    // Every call as "Object.member", in order.
    std::vector<std::string> trace() const;
    std::optional<FakeTextSettings> text(const std::string& document,
                                         const std::string& layer) const;
    const std::vector<FakeSave>& saves() const;
    int created(const std::string& progId) const;
    int quits() const;
    int openDocuments() const;
    int mostOpenAtOnce() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace typhalor::testing
