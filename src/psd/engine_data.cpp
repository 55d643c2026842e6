#include "psd/engine_data.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "core/byte_reader.h"

namespace typhalor::psd::engine {

namespace {

// The scanners look at every byte of a text layer's data: a table per class of byte.
enum CharClass : std::uint8_t { Space = 1, Delimiter = 2 };

constexpr std::array<std::uint8_t, 256> charClasses() {
    std::array<std::uint8_t, 256> t{};
    for (const unsigned char c : {' ', '\t', '\n', '\r', '\0'}) t[c] = Space | Delimiter;
    for (const unsigned char c : {'(', ')', '<', '>', '[', ']', '/'}) t[c] = Delimiter;
    return t;
}
constexpr std::array<std::uint8_t, 256> CharClasses = charClasses();

bool looksNumeric(std::string_view t) {
    bool digit = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (!(c == '.' || (c == '-' && i == 0))) {
            return false;
        }
    }
    return digit;
}

std::optional<double> parseNumber(std::string_view t) {
    if (!looksNumeric(t)) return std::nullopt;
    // from_chars takes ".5" and "-.5" but not a lone trailing dot ("5."); add a zero for that.
    std::string padded;
    if (t.back() == '.') {
        padded = std::string(t) + '0';
        t = padded;
    }
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

// Whether the token reads as a number, as parseNumber would read it. A short token of digits
// with at most one point and a leading minus cannot fail nor leave the range of a double, so
// only the rare others are read through.
bool isNumber(std::string_view t) {
    if (t.size() <= 16) {  // one pass: the digits, the points, anything else
        bool digit = false;
        int points = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            if (c >= '0' && c <= '9')
                digit = true;
            else if (c == '.')
                ++points;
            else if (!(c == '-' && i == 0))
                return false;
        }
        if (points <= 1) return digit;
    }
    return parseNumber(t).has_value();
}

std::string shortened(std::string_view t) {
    std::string s(t.substr(0, 24));
    for (auto& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return t.size() > 24 ? s + "..." : s;
}

// With Build false the parser only checks: the same grammar, limits and errors, with no tree
// built, for data that need not be read but must be readable.
template <bool Build>
class Parser {
public:
    Parser(std::span<const std::uint8_t> data, const Limits& limits)
        : ownArena_(Build ? makeArena(data.size()) : nullptr),
          arena_(ownArena_ ? ownArena_.get() : std::pmr::get_default_resource()),
          d_(data),
          limits_(limits),
          maxValues_(std::min(limits.maxValues,
                              data.size() / std::max<std::size_t>(limits.bytesPerValue, 1) + 64)) {}

    EngineData document() {
        Value root(arena_);
        space(root.before);
        if (pos_ >= d_.size() || !opens("<<")) fail("expected '<<' at the start", pos_);
        value(root, 0);
        Chars trailing;
        space(trailing);
        if (pos_ < d_.size()) fail("unexpected data after the end", pos_);
        // The arena goes with the tree only now: on a failure it outlives the lists read so
        // far, here and in the scratch lists.
        return EngineData(std::move(ownArena_), std::move(root), trailing.str());
    }

private:
    [[noreturn]] void fail(const std::string& what, std::size_t at) const {
        throw FormatError(what + " at byte " + std::to_string(at));
    }

    bool opens(std::string_view s) const {
        if (d_.size() - pos_ < s.size()) return false;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (d_[pos_ + i] != static_cast<std::uint8_t>(s[i])) return false;
        return true;
    }

    // The scanners write into the value's own strings: a text layer holds thousands of values,
    // and building each in place (rather than returning and moving it) saves most of the
    // parse's allocations and copies.
    void space(Chars& to) {
        const std::size_t start = pos_;
        pos_ = skip<Space>(pos_);
        text(to, start, pos_);
    }

    // The first byte from `from` on that is (Class = Space) or is not (Delimiter) of the class.
    template <CharClass Class>
    std::size_t skip(std::size_t from) const {
        const std::uint8_t* p = d_.data() + from;
        const std::uint8_t* const end = d_.data() + d_.size();
        if constexpr (Class == Space)
            while (p < end && (CharClasses[*p] & Space)) ++p;
        else
            while (p < end && !(CharClasses[*p] & Delimiter)) ++p;
        return static_cast<std::size_t>(p - d_.data());
    }

    void text(Chars& to, std::size_t from, std::size_t end) const {
        if constexpr (Build) to.assign(view(from, end));
    }

    std::string_view view(std::size_t from, std::size_t end) const {
        return {reinterpret_cast<const char*>(d_.data()) + from, end - from};
    }

    std::string_view word(Chars& to) {
        const std::size_t start = pos_;
        pos_ = skip<Delimiter>(pos_);
        text(to, start, pos_);
        return view(start, pos_);
    }

    // The ')' that ends a string whose bytes start at `from`, or the data's size: the first
    // one after an even run of backslashes (each backslash escapes the byte after it, so the
    // run's pairs are escaped backslashes). A layer's text is its longest string: searched
    // for with memchr rather than byte by byte.
    std::size_t stringEnd(std::size_t from) const {
        const std::uint8_t* const first = d_.data() + from;
        const std::uint8_t* const end = d_.data() + d_.size();
        for (const std::uint8_t* p = first; p < end;) {
            const auto* close =
                static_cast<const std::uint8_t*>(std::memchr(p, ')', std::size_t(end - p)));
            if (!close) break;
            std::size_t run = 0;
            while (close - run > first && close[-1 - std::ptrdiff_t(run)] == '\\') ++run;
            if (run % 2 == 0) return std::size_t(close - d_.data());
            p = close + 1;
        }
        return d_.size();
    }

    // Where a dictionary's entry (an array's item) is read: into the scratch list of its depth
    // when building, into one spare value when only checking.
    Entry& nextEntry(std::size_t level) {
        if constexpr (Build) return entries_[level].emplace_back(arena_);
        return spareEntry_;
    }
    Value& nextItem(std::size_t level) {
        if constexpr (Build) return items_[level].emplace_back(arena_);
        return spareEntry_.value;
    }

    // Reads the value at pos_ into v, whose `before` is set already.
    void value(Value& v, int depth) {
        if (++values_ > maxValues_)
            fail("more than " + std::to_string(maxValues_) + " values", pos_);
        const std::size_t start = pos_;
        const std::uint8_t c = d_[pos_];
        if (c == '<') {
            if (!opens("<<")) fail("unexpected '<'", start);
            if (depth >= limits_.maxDepth)
                fail("nesting deeper than " + std::to_string(limits_.maxDepth), start);
            v.kind = Value::Kind::Dict;
            pos_ += 2;
            const auto level = static_cast<std::size_t>(depth);
            if (Build && entries_.size() <= level) entries_.resize(level + 1);
            for (;;) {
                // The whitespace is kept where it turns out to belong: before a key or '>>'.
                const std::size_t ws = pos_;
                pos_ = skip<Space>(pos_);
                if (pos_ >= d_.size()) fail("'<<' without '>>'", start);
                if (opens(">>")) {
                    text(v.beforeClose, ws, pos_);
                    pos_ += 2;
                    break;
                }
                if (d_[pos_] != '/') fail("expected a /key or '>>'", pos_);
                // Deeper values may grow entries_, which moves the lists but not their
                // elements: the list is looked up again, the entry stays where it is.
                Entry& e = nextEntry(level);
                text(e.before, ws, pos_);
                ++pos_;
                const std::string_view key = word(e.key);
                space(e.value.before);
                if (pos_ >= d_.size() || opens(">>") || d_[pos_] == ']')
                    fail("missing value for /" + shortened(key), pos_);
                value(e.value, depth + 1);
            }
            if constexpr (Build) takeAll(entries_[level], v.entries);
        } else if (c == '[') {
            if (depth >= limits_.maxDepth)
                fail("nesting deeper than " + std::to_string(limits_.maxDepth), start);
            v.kind = Value::Kind::Array;
            ++pos_;
            const auto level = static_cast<std::size_t>(depth);
            if (Build && items_.size() <= level) items_.resize(level + 1);
            for (;;) {
                const std::size_t ws = pos_;
                pos_ = skip<Space>(pos_);
                if (pos_ >= d_.size()) fail("'[' without ']'", start);
                if (d_[pos_] == ']') {
                    text(v.beforeClose, ws, pos_);
                    ++pos_;
                    break;
                }
                Value& item = nextItem(level);
                text(item.before, ws, pos_);
                value(item, depth + 1);
            }
            if constexpr (Build) takeAll(items_[level], v.items);
        } else if (c == '(') {
            v.kind = Value::Kind::String;
            const std::size_t p = stringEnd(pos_ + 1);
            if (p >= d_.size()) fail("unterminated string", start);
            text(v.token, pos_ + 1, p);
            pos_ = p + 1;
        } else if (c == '/') {
            v.kind = Value::Kind::Name;
            ++pos_;
            word(v.token);
        } else if (c == ')' || c == ']' || c == '>') {
            fail(std::string("unexpected '") + static_cast<char>(c) + "'", start);
        } else {
            const std::string_view token = word(v.token);
            if (token == "true" || token == "false") {
                v.kind = Value::Kind::Boolean;
            } else if (token == "null") {
                v.kind = Value::Kind::Null;
            } else if (isNumber(token)) {
                v.kind = Value::Kind::Number;
            } else {
                fail("unexpected token '" + shortened(token) + "'", start);
            }
        }
    }

    // Moves a finished list into a vector of its size, leaving the scratch list empty.
    template <class T>
    static void takeAll(std::vector<T>& scratch, std::pmr::vector<T>& to) {
        to.assign(std::make_move_iterator(scratch.begin()), std::make_move_iterator(scratch.end()));
        scratch.clear();
    }

    // The tree's arena starts at about the size its lists take (a value per 20 bytes of data
    // or so, 150 to 200 bytes each), so that most parses allocate it once.
    static std::unique_ptr<std::pmr::monotonic_buffer_resource> makeArena(std::size_t bytes) {
        constexpr std::size_t Least = 4096, Most = std::size_t{4} << 20;
        return std::make_unique<std::pmr::monotonic_buffer_resource>(
            std::clamp(bytes * 8, Least, Most));
    }

    // First, so that it is let go last.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> ownArena_;
    std::pmr::memory_resource* arena_;  // the tree's, for the lists it is read into
    std::span<const std::uint8_t> d_;
    const Limits& limits_;
    // The entries (items) of the dictionary (array) being read at each depth: read into these
    // lists, whose room is kept from one container to the next, and moved once into a vector
    // of the right size, rather than moved along each time a growing vector reallocates.
    std::vector<std::vector<Entry>> entries_;
    std::vector<std::vector<Value>> items_;
    Entry spareEntry_;  // what a check reads each entry and item into
    std::size_t maxValues_;
    std::size_t pos_ = 0;
    std::size_t values_ = 0;
};

// The writer walks the tree twice: once to count the bytes, once to copy them into a buffer of
// that size.
struct Counter {
    std::size_t size = 0;
    Counter& operator+=(std::string_view s) {
        size += s.size();
        return *this;
    }
    Counter& operator+=(char) {
        ++size;
        return *this;
    }
};

struct Filler {
    std::uint8_t* at;
    Filler& operator+=(std::string_view s) {
        if (!s.empty()) std::memcpy(at, s.data(), s.size());
        at += s.size();
        return *this;
    }
    Filler& operator+=(char c) {
        *at++ = static_cast<std::uint8_t>(c);
        return *this;
    }
};

template <class Out>
void writeValue(Out& out, const Value& v) {
    out += v.before;
    switch (v.kind) {
        case Value::Kind::Dict:
            out += std::string_view("<<");
            for (const auto& e : v.entries) {
                out += e.before;
                out += '/';
                out += e.key;
                writeValue(out, e.value);
            }
            out += v.beforeClose;
            out += std::string_view(">>");
            break;
        case Value::Kind::Array:
            out += '[';
            for (const auto& item : v.items) writeValue(out, item);
            out += v.beforeClose;
            out += ']';
            break;
        case Value::Kind::String:
            out += '(';
            out += v.token;
            out += ')';
            break;
        case Value::Kind::Name:
            out += '/';
            out += v.token;
            break;
        default:
            out += v.token;
            break;
    }
}

std::string newline(int depth) {
    return depth < 0 ? std::string(" ") : "\n" + std::string(static_cast<std::size_t>(depth), '\t');
}

int tabsAfterLastNewline(std::string_view ws) {
    const auto nl = ws.rfind('\n');
    if (nl == std::string_view::npos) return -1;
    int tabs = 0;
    for (std::size_t i = nl + 1; i < ws.size() && ws[i] == '\t'; ++i) ++tabs;
    return tabs;
}

}  // namespace

Value* Value::find(std::string_view key) {
    if (kind != Kind::Dict) return nullptr;
    for (auto& e : entries)
        if (e.key == key) return &e.value;
    return nullptr;
}

const Value* Value::find(std::string_view key) const {
    return const_cast<Value*>(this)->find(key);
}

Value* Value::path(std::string_view keys) {
    Value* v = this;
    while (v && !keys.empty()) {
        const auto slash = keys.find('/');
        const std::string_view part = keys.substr(0, slash);
        keys = slash == std::string_view::npos ? std::string_view() : keys.substr(slash + 1);
        if (v->kind == Kind::Array) {
            std::size_t index = 0;
            const auto r = std::from_chars(part.data(), part.data() + part.size(), index);
            if (r.ec != std::errc() || r.ptr != part.data() + part.size() ||
                index >= v->items.size())
                return nullptr;
            v = &v->items[index];
        } else {
            v = v->find(part);
        }
    }
    return v;
}

const Value* Value::path(std::string_view keys) const {
    return const_cast<Value*>(this)->path(keys);
}

std::optional<double> Value::number() const {
    if (kind != Kind::Number) return std::nullopt;
    return parseNumber(token);
}

std::optional<bool> Value::boolean() const {
    if (kind != Kind::Boolean) return std::nullopt;
    return token == "true";
}

std::u16string Value::text() const {
    return kind == Kind::String ? decodeString(token) : std::u16string();
}

void Value::setReal(double v) {
    kind = Kind::Number;
    token = formatReal(v);
}

void Value::setInteger(std::int64_t v) {
    kind = Kind::Number;
    token = std::to_string(v);
}

void Value::setText(std::u16string_view s) {
    kind = Kind::String;
    token = encodeString(s);
}

std::string formatReal(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 5);
    std::string s = r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0");
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s += '0';
    if (s == "-0.0") return "0.0";
    if (s != "0.0") {
        if (s.rfind("0.", 0) == 0)
            s.erase(0, 1);
        else if (s.rfind("-0.", 0) == 0)
            s.erase(1, 1);
    }
    return s;
}

std::string encodeString(std::u16string_view s) {
    std::string out = "\xFE\xFF";
    auto put = [&out](unsigned char b) {
        if (b == '(' || b == ')' || b == '\\') out += '\\';
        out += static_cast<char>(b);
    };
    for (char16_t c : s) {
        put(static_cast<unsigned char>(c >> 8));
        put(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

std::u16string decodeString(std::string_view escaped) {
    std::string bytes;
    bytes.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size()) ++i;
        bytes += escaped[i];
    }
    std::u16string out;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            out += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                         static_cast<unsigned char>(bytes[i + 1]));
    } else {
        for (unsigned char b : bytes) out += static_cast<char16_t>(b);
    }
    return out;
}

EngineData::EngineData(std::unique_ptr<std::pmr::monotonic_buffer_resource> a, Value r,
                       std::string t)
    : arena(std::move(a)), root(std::move(r)), trailing(std::move(t)) {}

EngineData& EngineData::operator=(EngineData&& o) noexcept {
    // The tree is let go before its arena, and the other's arena comes with its tree: made
    // anew in place rather than assigned member by member.
    if (this != &o) {
        std::destroy_at(this);
        std::construct_at(this, std::move(o));
    }
    return *this;
}

EngineData& EngineData::operator=(const EngineData& o) {
    root = o.root;  // into this tree's own memory
    trailing = o.trailing;
    return *this;
}

EngineData parse(std::span<const std::uint8_t> data, const Limits& limits) {
    return Parser<true>(data, limits).document();
}

void check(std::span<const std::uint8_t> data, const Limits& limits) {
    Parser<false>(data, limits).document();
}

std::vector<std::uint8_t> write(const EngineData& doc) {
    Counter count;
    writeValue(count, doc.root);
    count += doc.trailing;
    std::vector<std::uint8_t> out(count.size);
    Filler fill{out.data()};
    writeValue(fill, doc.root);
    fill += doc.trailing;
    return out;
}

Value makeReal(double v) {
    Value r;
    r.before = " ";
    r.setReal(v);
    return r;
}

Value makeInteger(std::int64_t v) {
    Value r;
    r.before = " ";
    r.setInteger(v);
    return r;
}

Value makeDict(int depth) {
    Value r;
    r.kind = Value::Kind::Dict;
    r.before = newline(depth);
    r.beforeClose = newline(depth);
    return r;
}

int keyDepth(const Value& dict) {
    if (!dict.entries.empty()) return tabsAfterLastNewline(dict.entries.front().before);
    const int close = tabsAfterLastNewline(dict.beforeClose);
    return close < 0 ? -1 : close + 1;
}

Value& setKey(Value& dict, std::string_view key, Value v, std::span<const std::string_view> order) {
    for (auto& e : dict.entries) {
        if (e.key == key) {
            if (e.value.kind == v.kind) v.before = e.value.before;
            e.value = std::move(v);
            return e.value;
        }
    }
    auto rank = [&order](std::string_view k) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == k) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    const std::ptrdiff_t mine = rank(key);
    std::size_t at = dict.entries.size();
    if (mine >= 0) {
        std::optional<std::size_t> after, before;
        for (std::size_t i = 0; i < dict.entries.size(); ++i) {
            const auto r = rank(dict.entries[i].key);
            if (r < 0) continue;
            if (r < mine)
                after = i;
            else if (!before)
                before = i;
        }
        if (after)
            at = *after + 1;
        else if (before)
            at = *before;
    }
    Entry e;
    e.before = newline(keyDepth(dict));
    e.key = std::string(key);
    e.value = std::move(v);
    const auto it =
        dict.entries.insert(dict.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
    return it->value;
}

}  // namespace typhalor::psd::engine
