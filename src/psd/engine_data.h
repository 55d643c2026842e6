#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// EngineData: the text engine's PDF-like dictionary that Photoshop stores inside a text layer
// (and, with numeric keys, in the document's Txt2 block). The model keeps the whitespace before
// every token and the text of every number, so an untouched document is written back byte for
// byte; values set through the model are written the way Photoshop writes them.
namespace typhalor::psd::engine {

struct Entry;

class Value {
public:
    enum class Kind : std::uint8_t { Dict, Array, Name, Number, Boolean, String, Null };

    Kind kind = Kind::Null;
    std::string before;          // whitespace before the token
    std::string token;           // Name: without '/'; Number, Boolean, Null: as written;
                                 // String: the bytes between the parentheses, escapes included
    std::vector<Entry> entries;  // Dict
    std::vector<Value> items;    // Array
    std::string beforeClose;     // Dict, Array: whitespace before '>>' or ']'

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
    std::string before;  // whitespace before '/key'
    std::string key;
    Value value;
};

// A parsed EngineData: the root dictionary and the whitespace that follows it.
struct EngineData {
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
