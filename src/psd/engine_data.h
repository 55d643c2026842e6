#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// EngineData: the text engine's PDF-like dictionary that Photoshop stores inside a text layer
// (and, with numeric keys, in the document's Txt2 block). The model keeps the whitespace before
// every token and the text of every number, so an untouched document is written back byte for
// byte; values set through the model are written the way Photoshop writes them.
namespace typhalor::psd::engine {

// A string of the text data: whitespace, a key, a token. Nearly all are a few bytes, and a
// text layer holds thousands, read, copied and dropped with each edit; up to 23 bytes are kept
// in place, so that copying one is copying its 24 bytes, and only longer ones (a layer's text)
// are allocated.
class Chars {
public:
    Chars() noexcept { buf_[Tag] = 0; }
    Chars(std::string_view s) : Chars() { assign(s); }  // NOLINT: a string converts
    Chars(const Chars& o) : Chars() {
        if (o.onHeap())
            assign(o.view());
        else
            std::memcpy(buf_, o.buf_, sizeof buf_);
    }
    Chars(Chars&& o) noexcept {
        std::memcpy(buf_, o.buf_, sizeof buf_);
        o.buf_[Tag] = 0;
    }
    Chars& operator=(const Chars& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    Chars& operator=(Chars&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(buf_, o.buf_, sizeof buf_);
            o.buf_[Tag] = 0;
        }
        return *this;
    }
    Chars& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    ~Chars() { release(); }

    void assign(std::string_view s) {
        if (s.empty()) {  // whose data may be null, which no memmove may be given
            release();
            buf_[Tag] = 0;
        } else if (s.size() <= Inline && !onHeap()) {  // the common case: one move of the bytes
            std::memmove(buf_, s.data(), s.size());
            buf_[Tag] = static_cast<char>(s.size());
        } else if (s.size() <= Inline) {
            char copy[Inline];  // s may lie in this string's own bytes
            std::memcpy(copy, s.data(), s.size());
            release();
            std::memcpy(buf_, copy, s.size());
            buf_[Tag] = static_cast<char>(s.size());
        } else {
            char* heap = new char[s.size()];
            std::memcpy(heap, s.data(), s.size());
            release();
            const std::size_t size = s.size();
            std::memcpy(buf_, &heap, sizeof heap);
            std::memcpy(buf_ + sizeof heap, &size, sizeof size);
            buf_[Tag] = static_cast<char>(HeapTag);
        }
    }
    std::string_view view() const {
        if (!onHeap()) return {buf_, static_cast<unsigned char>(buf_[Tag])};
        const char* heap = nullptr;
        std::size_t size = 0;
        std::memcpy(&heap, buf_, sizeof heap);
        std::memcpy(&size, buf_ + sizeof heap, sizeof size);
        return {heap, size};
    }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a string
    std::string str() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    const char* begin() const { return view().data(); }
    const char* end() const { return view().data() + view().size(); }
    std::size_t rfind(char c) const { return view().rfind(c); }
    friend bool operator==(const Chars& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Chars& a, const Chars& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const Chars& c) { return out << c.view(); }

private:
    static constexpr std::size_t Inline = 23, Tag = 23;
    static constexpr unsigned char HeapTag = 0xFF;
    bool onHeap() const { return static_cast<unsigned char>(buf_[Tag]) == HeapTag; }
    void release() noexcept {
        if (!onHeap()) return;
        char* heap = nullptr;
        std::memcpy(&heap, buf_, sizeof heap);
        delete[] heap;
        buf_[Tag] = 0;
    }

    // In place: the bytes, then their count in the last byte. On the heap: the pointer, the
    // size, and HeapTag in the last byte.
    alignas(std::size_t) char buf_[24];
};

struct Entry;

// A dictionary's entries and an array's items take their memory from the tree's arena when
// parsed (see EngineData); values made or copied later take it from the heap. Each list keeps
// the source it was made with, so a tree may mix both.
class Value {
public:
    enum class Kind : std::uint8_t { Dict, Array, Name, Number, Boolean, String, Null };

    Value() = default;
    explicit Value(std::pmr::memory_resource* memory);  // lists from `memory`
    // A copy takes its memory from the heap: it may outlive the tree it was copied from.
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) = default;
    ~Value() = default;

    Kind kind = Kind::Null;
    Chars before;                     // whitespace before the token
    Chars token;                      // Name: without '/'; Number, Boolean, Null: as written;
                                      // String: the bytes between the parentheses, escapes
                                      // included
    std::pmr::vector<Entry> entries;  // Dict
    std::pmr::vector<Value> items;    // Array
    Chars beforeClose;                // Dict, Array: whitespace before '>>' or ']'

    bool isDict() const { return kind == Kind::Dict; }
    bool isArray() const { return kind == Kind::Array; }
    bool isNumber() const { return kind == Kind::Number; }

    // Dictionary look-up; nullptr when absent or when this is not a dictionary.
    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;
    // Follows a path of keys and array indices ("Rendered/Shapes/Children/0").
    const Value* path(std::string_view keys) const;
    Value* path(std::string_view keys);

    std::optional<double> number() const;  // Number only
    std::optional<bool> boolean() const;   // Boolean only
    std::u16string text() const;           // String: decoded (byte-order mark removed)

    // Replace the value, keeping `before`. A number's text follows Photoshop's style: reals
    // with up to 5 decimals, ".5" for fractions below one, whole reals as "12.0".
    void setReal(double v);
    void setInteger(std::int64_t v);
    void setText(std::u16string_view s);
};

struct Entry {
    Entry() = default;
    explicit Entry(std::pmr::memory_resource* memory) : value(memory) {}

    Chars before;  // whitespace before '/key'
    Chars key;
    Value value;
};

inline Value::Value(std::pmr::memory_resource* memory) : entries(memory), items(memory) {}

// A parsed EngineData: the root dictionary and the whitespace that follows it. A text layer
// holds about a thousand dictionaries and arrays; parsed, their lists are carved from one
// arena that goes with the tree (a few allocations in all, and none given back one by one).
struct EngineData {
    EngineData() = default;
    // A tree whose lists (some of them) come from the arena given.
    EngineData(std::unique_ptr<std::pmr::monotonic_buffer_resource> a, Value r, std::string t);
    EngineData(Value r, std::string t) : root(std::move(r)), trailing(std::move(t)) {}
    EngineData(EngineData&&) noexcept = default;
    EngineData& operator=(EngineData&& o) noexcept;
    // A copy's lists come from the heap.
    EngineData(const EngineData& o) : root(o.root), trailing(o.trailing) {}
    EngineData& operator=(const EngineData& o);
    ~EngineData() = default;

    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena;  // before root: outlives it
    Value root;
    std::string trailing;  // whitespace after the root dictionary
};

struct Limits {
    int maxDepth = 64;
    std::size_t maxValues = 1000000;
    // Also at most one value per this many bytes of data (plus a few): a value takes about 200
    // bytes of memory, and real text data holds one value per 20 bytes or so.
    std::size_t bytesPerValue = 8;
};

// Raises FormatError("unterminated string at byte 1234") and the like; byte offsets are
// within the EngineData.
EngineData parse(std::span<const std::uint8_t> data, const Limits& limits = {});
// Raises as parse() does for the same data, building nothing.
void check(std::span<const std::uint8_t> data, const Limits& limits = {});
std::vector<std::uint8_t> write(const EngineData& doc);

// Photoshop's number formatting for reals (see Value::setReal).
std::string formatReal(double v);
// A string's bytes between the parentheses: byte-order mark, UTF-16BE, and a backslash before
// every byte that is '(' ')' or '\' (Photoshop escapes per byte, not per character).
std::string encodeString(std::u16string_view s);
std::u16string decodeString(std::string_view escaped);

// Helpers that create values laid out as Photoshop lays them out; `depth` is the number of
// tabs in front of the keys of the dictionary that will hold the value.
Value makeReal(double v);
Value makeInteger(std::int64_t v);
Value makeDict(int depth);
// Inserts or replaces key in a dictionary; a new key goes after the last present key that
// precedes it in `order`, or last when it is not listed. Returns the stored value.
Value& setKey(Value& dict, std::string_view key, Value v,
              std::span<const std::string_view> order = {});
// Tabs in front of this dictionary's keys, as written (its own depth + 1).
int keyDepth(const Value& dict);

}  // namespace typhalor::psd::engine
