// A COM server that stands in for the image editor: Application, SolidColor and a Control
// object for the tests, with hand-written IDispatch objects shaped like Photoshop's
// (Application, Document, Layers, ArtLayer, LayerSet, TextItem, SolidColor, RGBColor). Every
// call is logged with the VARTYPE and by-reference flag of each argument as it arrived, after
// marshalling; any member can be made to fail. Runs in process or in the dllhost surrogate.
//
// Loaded by the real program (registered as Photoshop.Application), the mock is steered by
// the environment the program inherits, since no test holds its Control object:
//   TYPHALOR_MOCK_EDITOR_JOURNAL  a file that every call and every text setting is appended
//                                 to as it happens ("TextItem|doc|layer|Font=Name");
//   TYPHALOR_MOCK_EDITOR_FILES    layers (the _AddDocument form) of any existing file opened
//                                 that the Control did not add;
//   TYPHALOR_MOCK_EDITOR_OPEN_MS  how long each Open takes, for a slow editor.

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "mock_editor_ids.h"

namespace {

using typhalor::asciiLower;
using typhalor::equalsIgnoringAsciiCase;
using typhalor::utf8ToWide;
using typhalor::wideToUtf8;

// A layer as parsed from the layer text: group marks a layer set whose children are its own
// layers, and kind is the number ArtLayer reports for "kind", 2 standing for a text layer (tag T),
// the digits after the tag otherwise, 1 when no digits follow.
struct Item {
    std::string name;
    bool group = false;
    std::int32_t kind = 1;
    std::vector<Item> children;
};

// A rule added by _Fail that makes matching calls fail: member is compared ignoring ASCII case, an
// empty document, layer or object matches any, and code becomes the scode of the EXCEPINFO the
// failing call returns.
struct Failure {
    std::string member, document, layer, object, description;
    std::int32_t code;  // an HRESULT
};

// The one state shared by every object of the process: mutex guards documents, failures, log,
// texts and saves, while live and lockCount are changed only through Interlocked calls and read by
// DllCanUnloadNow and _Live.
struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<Item>> documents;
    std::vector<Failure> failures;
    std::vector<std::string> log;
    std::map<std::string, std::string> texts;  // document "|" layer -> settings
    std::vector<std::string> saves;
    long live = 0;
    long lockCount = 0;
};

// A function-local static is built on first use, so the global factories below never reach it
// before it exists, and C++11 makes that first construction thread-safe.
State& state() {
    static State s;
    return s;
}

// GetEnvironmentVariableW returns the size needed, terminator included, when the buffer is too
// small, so a value of 5000 characters gives n = 5001 and is treated like an unset variable, which
// also gives an empty string.
std::string environment(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD n = GetEnvironmentVariableW(name, value, 4096);
    return n > 0 && n < 4096 ? wideToUtf8(std::wstring_view(value, n)) : std::string();
}

// Appends one line to the journal file, opened and closed each time so that every line is on
// disk even when the program is ended in the middle of a run.
void journal(const std::string& line) {
    // The path is read once, on the first call; an unset or empty variable turns every journal
    // call into nothing.
    static const std::wstring path = utf8ToWide(environment(L"TYPHALOR_MOCK_EDITOR_JOURNAL"));
    if (path.empty()) return;
    // OPEN_ALWAYS creates the file when missing, and FILE_APPEND_DATA without FILE_WRITE_DATA
    // sends every write to the end; both share flags let the test read the file and other
    // processes append to it meanwhile.
    const HANDLE file =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// The length comes from SysStringLen rather than a terminator, so embedded nulls survive, and a
// null BSTR reads as the empty string.
std::string fromBstr(BSTR s) {
    return s ? wideToUtf8(std::wstring_view(s, SysStringLen(s))) : std::string();
}

// The caller owns the returned BSTR; storing it in a VARIANT hands it to whoever clears that
// VARIANT.
BSTR toBstr(const std::string& s) {
    const std::wstring w = utf8ToWide(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// "T:Title,A4:Shape,G:Outer[T:Deep]": T a text layer, A<kind> another layer, G a group.
std::vector<Item> parseItems(const std::string& text, std::size_t& pos) {
    // pos is shared by reference, so a nested list advances its parent's position;
    // "T:Title,A4:Shape,G:Outer[T:Deep]" gives Title (kind 2), Shape (kind 4) and group Outer
    // holding Deep (kind 2).
    std::vector<Item> items;
    // A ']' ends the list without being consumed, leaving it to the caller that opened the '['.
    while (pos < text.size() && text[pos] != ']') {
        Item item;
        // Any tag other than T or G gives a plain layer; the colon after the digits is optional.
        const char tag = text[pos++];
        std::string digits;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') digits += text[pos++];
        if (pos < text.size() && text[pos] == ':') ++pos;
        while (pos < text.size() && text[pos] != ',' && text[pos] != '[' && text[pos] != ']')
            item.name += text[pos++];
        item.group = tag == 'G';
        // A group keeps the kind of its digits too, though LayerSet never reports one.
        item.kind = tag == 'T' ? 2 : (digits.empty() ? 1 : std::stoi(digits));
        if (pos < text.size() && text[pos] == '[') {
            ++pos;
            item.children = parseItems(text, pos);
            if (pos < text.size() && text[pos] == ']') ++pos;
        }
        items.push_back(std::move(item));
        if (pos < text.size() && text[pos] == ',') ++pos;
    }
    return items;
}

// Names the argument as type, "&" when passed by reference, then ":" and its value as text: a
// by-reference I4 holding 5 gives "I4&:5", a VT_R4 gives "VT4:1.5", and an object gives just
// "DISPATCH".
std::string describeArg(const VARIANT& v) {
    std::string out;
    // The by-reference flag is stripped so the switch matches the base type of both forms.
    const VARTYPE base = v.vt & ~VT_BYREF;
    switch (base) {
        case VT_EMPTY:
            out = "EMPTY";
            break;
        case VT_BOOL:
            out = "BOOL";
            break;
        case VT_I2:
            out = "I2";
            break;
        case VT_I4:
            out = "I4";
            break;
        case VT_UI1:
            out = "UI1";
            break;
        case VT_R8:
            out = "R8";
            break;
        case VT_BSTR:
            out = "BSTR";
            break;
        case VT_DISPATCH:
            out = "DISPATCH";
            break;
        case VT_VARIANT:
            out = "VARIANT";
            break;
        default:
            out = "VT" + std::to_string(base);
    }
    if (v.vt & VT_BYREF) out += "&";
    VARIANT copy;
    VariantInit(&copy);
    // VariantCopyInd reads through a reference into the copy, so the caller's argument is left as
    // it was; a value that cannot become text keeps only its type name.
    if (base != VT_DISPATCH && SUCCEEDED(VariantCopyInd(&copy, const_cast<VARIANT*>(&v))) &&
        SUCCEEDED(VariantChangeType(&copy, &copy, 0, VT_BSTR)))
        out += ":" + fromBstr(copy.bstrVal);
    VariantClear(&copy);
    return out;
}

// The value of an argument (by value or by reference) converted to one type.
bool argAs(const VARIANT& in, VARTYPE type, VARIANT& out) {
    // out is initialized even when the copy fails, so clearing it afterwards is always allowed; on
    // success any string or object in it belongs to the caller.
    VariantInit(&out);
    return SUCCEEDED(VariantCopyInd(&out, const_cast<VARIANT*>(&in))) &&
           SUCCEEDED(VariantChangeType(&out, &out, 0, type));
}

// How Invoke was asked to reach a member, taken from its flags and written into each log line by
// kindName.
enum class Kind { Get, Put, PutRef, Method };

const char* kindName(Kind k) {
    switch (k) {
        case Kind::Get:
            return "get";
        case Kind::Put:
            return "put";
        case Kind::PutRef:
            return "putref";
        case Kind::Method:
            return "method";
    }
    return "?";
}

// Base of every served object: GetIDsOfNames numbers members_ from 1 by position, Invoke turns the
// DISPID back into a name, logs the call, applies any failure rule and then hands the call to the
// subclass's call; type_, document_ and layer_ name the object in log lines and failure matching.
class MockObject : public IDispatch {
public:
    MockObject(std::string type, std::string document, std::string layer,
               std::vector<std::string> members, bool counted = true)
        : type_(std::move(type)),
          document_(std::move(document)),
          layer_(std::move(layer)),
          members_(std::move(members)),
          counted_(counted) {
        // Only counted objects make up live; Control passes false so the tests' own handle keeps
        // neither _Live nor DllCanUnloadNow from reaching zero.
        if (counted_) InterlockedIncrement(&state().live);
    }
    virtual ~MockObject() {
        if (counted_) InterlockedDecrement(&state().live);
    }
    MockObject(const MockObject&) = delete;
    MockObject& operator=(const MockObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // No interface beyond IUnknown and IDispatch is offered, so every member is reached
        // late-bound through Invoke.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs_));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = InterlockedDecrement(&refs_);
        // Deleting at zero runs the virtual destructor, which also lowers live for counted
        // objects.
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    // With no type information on offer, clients must resolve names through GetIDsOfNames.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Ids run from 1, so no member ever gets DISPID_VALUE (0); an unknown name keeps
    // DISPID_UNKNOWN while the other names are still resolved, and the call then returns
    // DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            const std::string name = asciiLower(wideToUtf8(names[i]));
            for (std::size_t m = 0; m < members_.size(); ++m)
                if (asciiLower(members_[m]) == name) ids[i] = static_cast<DISPID>(m + 1);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT*) override {
        std::string member;
        // DISPID_VALUE reaches the default member, which lets a collection be indexed as coll(j);
        // objects with none refuse it.
        if (id == DISPID_VALUE) {
            member = defaultMember();
            if (member.empty()) return DISP_E_MEMBERNOTFOUND;
        } else if (id >= 1 && static_cast<std::size_t>(id) <= members_.size()) {
            member = members_[static_cast<std::size_t>(id - 1)];
        } else {
            return DISP_E_MEMBERNOTFOUND;
        }
        // PUTREF is tested first and PROPERTYGET before the method default, so DISPATCH_METHOD |
        // DISPATCH_PROPERTYGET counts as a get.
        Kind kind = Kind::Method;
        if (flags & DISPATCH_PROPERTYPUTREF)
            kind = Kind::PutRef;
        else if (flags & DISPATCH_PROPERTYPUT)
            kind = Kind::Put;
        else if (flags & DISPATCH_PROPERTYGET)
            kind = Kind::Get;
        // Arguments in call order; a put's new value last.
        std::vector<VARIANT*> args;
        // rgvarg holds arguments in reverse and a put's new value at rgvarg[0] as the named
        // DISPID_PROPERTYPUT argument: a put of v at index j arrives as {v, j} and becomes args
        // {j, v}; a method call with a, b, c arrives as {c, b, a} and becomes {a, b, c}.
        const UINT named = (kind == Kind::Put || kind == Kind::PutRef) ? 1 : 0;
        // A put with no value at all is refused before anything is logged.
        if (!params || params->cArgs < named) return DISP_E_BADPARAMCOUNT;
        for (UINT i = params->cArgs; i > named; --i) args.push_back(&params->rgvarg[i - 1]);
        if (named) args.push_back(&params->rgvarg[0]);

        // Members whose names begin with "_" are the tests' own and are not logged.
        const bool logged = member[0] != '_';
        // Open belongs to the document it opens.
        std::string document = document_;
        // Logging and failure rules for Open use the path being opened as the document, so a test
        // can make one file's Open fail.
        if (type_ == "Application" && member == "Open" && !args.empty()) {
            VARIANT path;
            if (argAs(*args[0], VT_BSTR, path)) document = fromBstr(path.bstrVal);
            VariantClear(&path);
        }
        std::string line;
        if (logged) {
            // Lines read type|document|layer|member|kind|arguments, e.g.
            // "Layers|a.psd||item|get|I4:1" for the first layer of a.psd.
            line =
                type_ + "|" + document + "|" + layer_ + "|" + member + "|" + kindName(kind) + "|";
            for (std::size_t i = 0; i < args.size(); ++i)
                line += (i ? "," : "") + describeArg(*args[i]);
            // The rule is checked before call runs, so a failed member changes no state; it goes
            // out as DISP_E_EXCEPTION with the rule's HRESULT in scode, the way an exception
            // raised by an automation server is reported.
            const Failure* failure = findFailure(member, document);
            if (failure) {
                logLine(line + "|failed");
                if (info) {
                    *info = EXCEPINFO{};
                    info->scode = failure->code;
                    info->bstrSource = toBstr("Typhalor mock editor");
                    if (!failure->description.empty())
                        info->bstrDescription = toBstr(failure->description);
                }
                return DISP_E_EXCEPTION;
            }
        }
        // When the caller passes no result, anything call returns lands in a local VARIANT that is
        // cleared at once, so returned strings and objects are freed.
        VARIANT ignored;
        VariantInit(&ignored);
        VARIANT* out = result ? result : &ignored;
        VariantInit(out);
        const HRESULT hr = call(member, kind, args, *out);
        VariantClear(&ignored);
        // A call refused for its arguments is no call; the client may try another form.
        if (logged && hr != DISP_E_BADPARAMCOUNT) logLine(line + (FAILED(hr) ? "|failed" : ""));
        return hr;
    }

protected:
    // args arrive in call order and out is already initialized; a subclass answers
    // DISP_E_BADPARAMCOUNT to any call shape it does not take.
    virtual HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                         VARIANT& out) = 0;
    virtual std::string defaultMember() const { return {}; }

    // refs_ of a new object starts at 1, and that one reference is what the caller receives.
    static HRESULT returnObject(VARIANT& out, IDispatch* object) {
        out.vt = VT_DISPATCH;
        out.pdispVal = object;  // the new object's one reference goes to the caller
        return S_OK;
    }
    static HRESULT returnI4(VARIANT& out, std::int32_t v) {
        out.vt = VT_I4;
        out.lVal = v;
        return S_OK;
    }
    static HRESULT returnString(VARIANT& out, const std::string& v) {
        out.vt = VT_BSTR;
        out.bstrVal = toBstr(v);
        return S_OK;
    }

    // Protected so subclasses pass them on to the objects they create, keeping document and layer
    // in the log lines of child objects.
    std::string type_, document_, layer_;

private:
    // The first rule that matches wins, in the order _Fail added them; only member is compared
    // ignoring case, document, layer and object exactly.
    const Failure* findFailure(const std::string& member, const std::string& document) {
        std::lock_guard lock(state().mutex);
        for (const auto& f : state().failures) {
            if (!equalsIgnoringAsciiCase(f.member, member)) continue;
            if (!f.document.empty() && f.document != document) continue;
            if (!f.layer.empty() && f.layer != layer_) continue;
            if (!f.object.empty() && f.object != type_) continue;
            return &f;
        }
        return nullptr;
    }
    // The journal is written before the mutex is taken; the in-memory copy is what _Log returns.
    static void logLine(std::string line) {
        journal(line);
        std::lock_guard lock(state().mutex);
        state().log.push_back(std::move(line));
    }

    std::vector<std::string> members_;
    bool counted_;
    // Starts at 1 for the reference its creator hands out.
    long refs_ = 1;
};

// Shared by a SolidColor and every RgbColor it hands out, so a channel set through one RGB object
// shows in the colour's _rgbValue; -1 marks a channel never set.
struct Rgb {
    int red = -1, green = -1, blue = -1;
};

class RgbColor : public MockObject {
public:
    explicit RgbColor(std::shared_ptr<Rgb> rgb)
        : MockObject("RGBColor", "", "", {"red", "green", "blue"}), rgb_(std::move(rgb)) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        // Only red, green and blue are members, so any name other than the first two is blue.
        int& channel = member == "red" ? rgb_->red : member == "green" ? rgb_->green : rgb_->blue;
        if (kind == Kind::Get) return returnI4(out, channel);
        if (kind != Kind::Put || args.size() != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT v;
        // Conversion to UI1 fails outside 0..255 (256 or -1, say), and the channel keeps its old
        // value.
        if (!argAs(*args[0], VT_UI1, v)) return DISP_E_OVERFLOW;
        channel = v.bVal;
        return S_OK;
    }

private:
    std::shared_ptr<Rgb> rgb_;
};

class SolidColor : public MockObject {
public:
    // "RGB" gives a new RgbColor over the same Rgb each time; "_rgbValue" is what colourOf reads,
    // and its leading "_" keeps it out of the log.
    SolidColor() : MockObject("SolidColor", "", "", {"RGB", "_rgbValue"}) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        // Both members are read-only and take no arguments.
        if (kind == Kind::Put || kind == Kind::PutRef || !args.empty()) return DISP_E_BADPARAMCOUNT;
        if (member == "RGB") return returnObject(out, new RgbColor(rgb_));
        // A colour whose red was set to 255 and green to 0 but blue never set reads "255,0,-1".
        return returnString(out, std::to_string(rgb_->red) + "," + std::to_string(rgb_->green) +
                                     "," + std::to_string(rgb_->blue));
    }

private:
    std::shared_ptr<Rgb> rgb_ = std::make_shared<Rgb>();
};

// The colour a TextItem.Color put receives, asked through its IDispatch: after marshalling
// it may be a proxy.
std::string colourOf(const VARIANT& value) {
    // Converting to VT_DISPATCH takes a reference into v that VariantClear releases at the end;
    // anything lacking _rgbValue or not returning a string yields empty text, which TextItem
    // answers with a type mismatch.
    VARIANT v;
    if (!argAs(value, VT_DISPATCH, v) || !v.pdispVal) return {};
    std::wstring name = L"_rgbValue";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    std::string out;
    if (SUCCEEDED(v.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT r;
        VariantInit(&r);
        if (SUCCEEDED(v.pdispVal->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr,
                                         nullptr)) &&
            r.vt == VT_BSTR)
            out = fromBstr(r.bstrVal);
        VariantClear(&r);
    }
    VariantClear(&v);
    return out;
}

// Stores every put under "document|layer" in texts and in the journal: putting Font "Arial" and
// then Size 12 leaves "Font=Arial;Size=12;"; gets and methods answer an empty string and record
// nothing.
class TextItem : public MockObject {
public:
    TextItem(std::string document, std::string layer)
        : MockObject("TextItem", std::move(document), std::move(layer),
                     {"kind", "Font", "Size", "Color"}) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        if (kind == Kind::Get || kind == Kind::Method) return returnString(out, "");
        if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
        std::string value;
        if (member == "Color") {
            value = colourOf(*args[0]);
            if (value.empty()) return DISP_E_TYPEMISMATCH;
        } else {
            VARIANT v;
            // Any member besides Font and Color, kind included, is read as a 16-bit integer, so a
            // fractional size is rounded and one outside -32768..32767 fails as a type mismatch.
            if (!argAs(*args[0], member == "Font" ? VT_BSTR : VT_I2, v)) return DISP_E_TYPEMISMATCH;
            value = member == "Font" ? fromBstr(v.bstrVal) : std::to_string(v.iVal);
            VariantClear(&v);
        }
        journal("TextItem|" + document_ + "|" + layer_ + "|" + member + "=" + value);
        std::lock_guard lock(state().mutex);
        // Repeated puts are appended, not replaced, so the text shows every setting in the order
        // it was made.
        std::string& settings = state().texts[document_ + "|" + layer_];
        settings += member + "=" + value + ";";
        (void)out;
        return S_OK;
    }
};

class Layers;

// A layer that is no group: read-only, taking no arguments, its kind from the parsed Item and its
// layer_ set to the item's name.
class ArtLayer : public MockObject {
public:
    ArtLayer(std::string document, Item item)
        : MockObject("ArtLayer", std::move(document), item.name,
                     {"kind", "textItem", "typename", "name"}),
          item_(std::move(item)) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        // A put or any argument is refused, which the log leaves out as no call made.
        if (kind == Kind::Put || kind == Kind::PutRef || !args.empty()) return DISP_E_BADPARAMCOUNT;
        if (member == "kind") return returnI4(out, item_.kind);
        if (member == "textItem") {
            // Photoshop refuses the text item of a layer that is no text layer.
            if (item_.kind != 2) return E_FAIL;
            return returnObject(out, new TextItem(document_, layer_));
        }
        if (member == "typename") return returnString(out, "ArtLayer");
        return returnString(out, item_.name);
    }

private:
    Item item_;
};

// One level of layers: count gives its size and item(j) the j-th layer from 1, a group as a
// LayerSet and anything else as an ArtLayer.
class Layers : public MockObject {
public:
    Layers(std::string document, std::string layer, std::vector<Item> items)
        : MockObject("Layers", std::move(document), std::move(layer), {"count", "item"}),
          items_(std::move(items)) {}

protected:
    std::string defaultMember() const override { return "item"; }
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override;

private:
    std::vector<Item> items_;
};

class LayerSet : public MockObject {
public:
    // layer_ is the set's name, and the Layers it hands out carries that name on, so their log
    // lines name the enclosing group.
    LayerSet(std::string document, Item item)
        : MockObject("LayerSet", std::move(document), item.name, {"layers", "typename", "name"}),
          item_(std::move(item)) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        if (kind == Kind::Put || kind == Kind::PutRef || !args.empty()) return DISP_E_BADPARAMCOUNT;
        if (member == "layers")
            return returnObject(out, new Layers(document_, layer_, item_.children));
        if (member == "typename") return returnString(out, "LayerSet");
        return returnString(out, item_.name);
    }

private:
    Item item_;
};

HRESULT Layers::call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                     VARIANT& out) {
    // Nothing can be put; count takes no argument and item exactly one.
    if (kind == Kind::Put || kind == Kind::PutRef) return DISP_E_BADPARAMCOUNT;
    if (member == "count") {
        if (!args.empty()) return DISP_E_BADPARAMCOUNT;
        return returnI4(out, static_cast<std::int32_t>(items_.size()));
    }
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT v;
    // The index is converted to I4, so "2" or 2.0 work as well as 2.
    if (!argAs(*args[0], VT_I4, v)) return DISP_E_TYPEMISMATCH;
    // Index 1 is the first item; 0 or count + 1 gives DISP_E_BADINDEX.
    if (v.lVal < 1 || static_cast<std::size_t>(v.lVal) > items_.size()) return DISP_E_BADINDEX;
    // Each new object gets its own copy of the Item, so a later _Reset or _AddDocument leaves
    // objects already handed out unchanged.
    const Item& item = items_[static_cast<std::size_t>(v.lVal - 1)];
    if (item.group) return returnObject(out, new LayerSet(document_, item));
    return returnObject(out, new ArtLayer(document_, item));
}

class Document : public MockObject {
public:
    // document_ is the path the document was opened with, which is also what name returns.
    Document(std::string path, std::vector<Item> items)
        : MockObject("Document", std::move(path), "", {"layers", "saveas", "Close", "name"}),
          items_(std::move(items)) {}

protected:
    HRESULT call(const std::string& member, Kind kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        if (kind == Kind::Put || kind == Kind::PutRef) return DISP_E_BADPARAMCOUNT;
        // Photoshop's layers takes no index: `layers(j)` reaches the collection's item.
        if (member == "layers") {
            if (!args.empty()) return DISP_E_BADPARAMCOUNT;
            return returnObject(out, new Layers(document_, "", items_));
        }
        if (member == "saveas") {
            // saveas takes a target and up to three further arguments, of which only the target is
            // read; it is recorded as "document>target" for _Saves.
            if (args.empty() || args.size() > 4) return DISP_E_BADPARAMCOUNT;
            VARIANT v;
            if (!argAs(*args[0], VT_BSTR, v)) return DISP_E_TYPEMISMATCH;
            std::lock_guard lock(state().mutex);
            state().saves.push_back(document_ + ">" + fromBstr(v.bstrVal));
            VariantClear(&v);
            return S_OK;
        }
        if (member == "Close") return S_OK;
        return returnString(out, document_);
    }

private:
    std::vector<Item> items_;
};

// quit takes no arguments; every other call counts as Open of a path with up to two further
// arguments ignored.
class Application : public MockObject {
public:
    Application() : MockObject("Application", "", "", {"Open", "quit"}) {}

protected:
    HRESULT call(const std::string& member, Kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        if (member == "quit") return args.empty() ? S_OK : DISP_E_BADPARAMCOUNT;
        if (args.empty() || args.size() > 3) return DISP_E_BADPARAMCOUNT;
        VARIANT v;
        if (!argAs(*args[0], VT_BSTR, v)) return DISP_E_TYPEMISMATCH;
        const std::string path = fromBstr(v.bstrVal);
        VariantClear(&v);
        // The optional delay comes before the mutex is taken, so a slow Open keeps no other object
        // from the shared state.
        if (const std::string ms = environment(L"TYPHALOR_MOCK_EDITOR_OPEN_MS"); !ms.empty())
            Sleep(static_cast<DWORD>(std::stoul(ms)));
        std::vector<Item> items;
        {
            std::lock_guard lock(state().mutex);
            // Documents added by _AddDocument win and match the path exactly, case included; only
            // a path not found there falls back to an existing file on disk.
            const auto it = state().documents.find(path);
            if (it != state().documents.end()) {
                items = it->second;
            } else {
                const std::string layers = environment(L"TYPHALOR_MOCK_EDITOR_FILES");
                const DWORD attributes = GetFileAttributesW(utf8ToWide(path).c_str());
                // Without TYPHALOR_MOCK_EDITOR_FILES, or for a missing path or a directory, Open
                // fails as a missing file.
                if (layers.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
                    (attributes & FILE_ATTRIBUTE_DIRECTORY))
                    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
                std::size_t pos = 0;
                items = parseItems(layers, pos);
            }
        }
        return returnObject(out, new Document(path, std::move(items)));
    }
};

// Each line is followed by a newline; no lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The tests' handle on the server's state. Not counted among the editor's objects.
class Control : public MockObject {
public:
    Control()
        : MockObject("Control", "", "",
                     {"_Reset", "_AddDocument", "_Fail", "_Log", "_Texts", "_Saves", "_Live",
                      "_Bump", "_Return", "_Create", "_EndProcess"},
                     false) {}

protected:
    HRESULT call(const std::string& member, Kind, std::vector<VARIANT*>& args,
                 VARIANT& out) override {
        // These four read their own arguments; every other member first turns all its arguments
        // into strings and fails as a whole on one that cannot be.
        if (member == "_Bump") return bump(args, out);
        if (member == "_Return") return give(args, out);
        if (member == "_Create") return create(args, out);
        if (member == "_EndProcess") return endProcess();
        std::vector<std::string> s;
        for (VARIANT* a : args) {
            VARIANT v;
            if (!argAs(*a, VT_BSTR, v)) return DISP_E_TYPEMISMATCH;
            s.push_back(fromBstr(v.bstrVal));
            VariantClear(&v);
        }
        State& st = state();
        std::lock_guard lock(st.mutex);
        // live and lockCount stay, since they count objects and locks that still exist.
        if (member == "_Reset") {
            st.documents.clear();
            st.failures.clear();
            st.log.clear();
            st.texts.clear();
            st.saves.clear();
            return S_OK;
        }
        if (member == "_AddDocument") {
            if (s.size() != 2) return DISP_E_BADPARAMCOUNT;
            std::size_t pos = 0;
            // Adding a path again replaces its layers.
            st.documents[s[0]] = parseItems(s[1], pos);
            return S_OK;
        }
        if (member == "_Fail") {
            // member, HRESULT, description, document, layer, object
            if (s.size() != 6) return DISP_E_BADPARAMCOUNT;
            // Reordered into Failure's fields; base 0 lets the HRESULT be written as "0x80004005"
            // or in decimal, and the cast keeps values above 0x7FFFFFFF as the negative HRESULT.
            st.failures.push_back({s[0], s[3], s[4], s[5], s[2],
                                   static_cast<std::int32_t>(std::stoul(s[1], nullptr, 0))});
            return S_OK;
        }
        if (member == "_Log") return returnString(out, joined(st.log));
        if (member == "_Saves") return returnString(out, joined(st.saves));
        if (member == "_Texts") {
            if (s.size() != 2) return DISP_E_BADPARAMCOUNT;
            const auto it = st.texts.find(s[0] + "|" + s[1]);
            return returnString(out, it == st.texts.end() ? std::string() : it->second);
        }
        // Any remaining member, _Live among them, answers the count of counted objects now alive.
        return returnI4(out, static_cast<std::int32_t>(st.live));
    }

private:
    // An Application or a SolidColor made in this process. Wine's dllhost starts a new
    // surrogate for every object created out of process, whatever AppID the classes share;
    // made here, the objects of one test share one process and its state, and the client
    // reaches them all through proxies.
    static HRESULT create(std::vector<VARIANT*>& args, VARIANT& out) {
        // Objects made here share this process's state with the Control that made them.
        VARIANT v;
        if (args.size() != 1 || !argAs(*args[0], VT_BSTR, v)) return DISP_E_BADPARAMCOUNT;
        const std::string type = fromBstr(v.bstrVal);
        VariantClear(&v);
        if (type == "Application") return returnObject(out, new Application());
        if (type == "SolidColor") return returnObject(out, new SolidColor());
        return E_INVALIDARG;
    }
    // Ends the surrogate shortly after the call returns: Wine's surrogates otherwise run
    // until the Wine server stops, holding the test runner's output open. In process it
    // does nothing.
    static HRESULT endProcess() {
        wchar_t path[MAX_PATH] = {};
        // GetModuleFileNameW with no module names the host executable; only its file name is
        // compared, ignoring case.
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        const std::wstring exe(path);
        const std::wstring name = exe.substr(exe.find_last_of(L"\\/") + 1);
        if (_wcsicmp(name.c_str(), L"dllhost.exe") != 0) return S_OK;
        // A separate thread lets this call return to the client first; the half second gives the
        // reply time to leave before ExitProcess.
        const HANDLE thread = CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                Sleep(500);
                ExitProcess(0);
            },
            nullptr, 0, nullptr);
        if (!thread) return HRESULT_FROM_WIN32(GetLastError());
        CloseHandle(thread);
        return S_OK;
    }
    // Names the type of each argument as it arrived and changes those passed by reference:
    // a number goes up by one, a string gets "!" appended.
    static HRESULT bump(std::vector<VARIANT*>& args, VARIANT& out) {
        std::string types;
        for (VARIANT* a : args) {
            types += (types.empty() ? "" : ",") + describeArg(*a);
            // Only by-reference I4, I2 and BSTR are changed: an I4& holding 5 is logged as "I4&:5"
            // and the caller reads back 6, a BSTR& "ab" comes back "ab!".
            if (a->vt == (VT_BYREF | VT_I4)) ++*a->plVal;
            if (a->vt == (VT_BYREF | VT_I2)) ++*a->piVal;
            if (a->vt == (VT_BYREF | VT_BSTR)) {
                const std::string grown = fromBstr(*a->pbstrVal) + "!";
                // The old string is freed before the new one takes its slot, since the string in
                // an in-out BSTR argument belongs to whoever holds it.
                SysFreeString(*a->pbstrVal);
                *a->pbstrVal = toBstr(grown);
            }
        }
        return returnString(out, types);
    }
    // A value of the named type: I2 -7, I4 70000, UI1 200, BOOL true, R8 2.5, BSTR, NULL,
    // DISPATCH (a new SolidColor), R4 1.5, CY 3.
    static HRESULT give(std::vector<VARIANT*>& args, VARIANT& out) {
        VARIANT v;
        if (args.size() != 1 || !argAs(*args[0], VT_BSTR, v)) return DISP_E_BADPARAMCOUNT;
        const std::string type = fromBstr(v.bstrVal);
        VariantClear(&v);
        if (type == "I2") {
            out.vt = VT_I2;
            out.iVal = -7;
        } else if (type == "I4") {
            return returnI4(out, 70000);
        } else if (type == "UI1") {
            out.vt = VT_UI1;
            out.bVal = 200;
        } else if (type == "BOOL") {
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_TRUE;
        } else if (type == "R8") {
            out.vt = VT_R8;
            out.dblVal = 2.5;
        } else if (type == "R4") {
            out.vt = VT_R4;
            out.fltVal = 1.5f;
        } else if (type == "CY") {
            out.vt = VT_CY;
            // A currency value is scaled by 10000, so 30000 stands for 3.
            out.cyVal.int64 = 30000;
        } else if (type == "NULL") {
            out.vt = VT_NULL;
        } else if (type == "DISPATCH") {
            return returnObject(out, new SolidColor());
        } else {
            // Any other name, "BSTR" included, gives the same string with non-ASCII letters.
            return returnString(out, "Grüße");
        }
        return S_OK;
    }
};

// A factory that lives as a global and is never deleted, so AddRef and Release return fixed counts
// and free nothing.
template <class T>
class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new object holds one reference; QueryInterface adds the caller's, and Release drops
        // the creator's, so when QueryInterface fails the object is deleted.
        T* object = new T();
        const HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // Locks are counted for DllCanUnloadNow, which refuses to unload while any remain.
        if (lock)
            InterlockedIncrement(&state().lockCount);
        else
            InterlockedDecrement(&state().lockCount);
        return S_OK;
    }
};

Factory<Application> applicationFactory;
Factory<SolidColor> solidColorFactory;
Factory<Control> controlFactory;

}  // namespace

// Hands out the factory of the requested class; an unknown CLSID gives CLASS_E_CLASSNOTAVAILABLE,
// an unsupported interface E_NOINTERFACE.
extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    IClassFactory* factory = nullptr;
    if (IsEqualCLSID(clsid, typhalor_mock::ApplicationClsid))
        factory = &applicationFactory;
    else if (IsEqualCLSID(clsid, typhalor_mock::SolidColorClsid))
        factory = &solidColorFactory;
    else if (IsEqualCLSID(clsid, typhalor_mock::ControlClsid))
        factory = &controlFactory;
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() {
    // Unloading is allowed only once no counted object lives and no lock is held; Control objects
    // do not count.
    return state().live == 0 && state().lockCount == 0 ? S_OK : S_FALSE;
}
