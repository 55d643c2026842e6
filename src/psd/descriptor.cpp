/*
 * Converts Photoshop action descriptor bodies between bytes and the Descriptor model. Reader walks
 * the input recursively: descriptor() reads the name, class id and item count, and value()
 * dispatches on each item's kind, recursing into nested objects, lists and references. One counter
 * of values is shared across the whole walk, and depth is checked at each nested descriptor and
 * list. Every count or length is checked against the remaining bytes before it is used; on refusal
 * the reader seeks back to that field so the error names its byte. Writer emits the same fields in
 * the same order for each kind.
 */
#include "psd/descriptor.h"

#include "core/byte_writer.h"

namespace typhalor::psd {

// Linear search that returns the first item whose key text matches. The id's form (code or string)
// is not compared, and with duplicate keys the first one wins. Returns null when no item matches.
DescriptorValue* Descriptor::find(std::string_view key) {
    for (auto& item : items)
        if (item.key.text == key) return &item.value;
    return nullptr;
}

// Shares the non-const search loop; the cast only reaches that overload, and find changes nothing.
const DescriptorValue* Descriptor::find(std::string_view key) const {
    return const_cast<Descriptor*>(this)->find(key);
}

namespace {

// The fewest bytes one element can take, so that a count larger than the data can justify is
// refused at once. Nothing is reserved from a count: an element takes some 400 bytes of memory
// against these few bytes of input, so the lists grow only with the elements really read.
constexpr std::uint64_t MinItemBytes = 10;      // key (5) + kind (4) + a bool (1)
constexpr std::uint64_t MinListItemBytes = 5;   // kind (4) + a bool (1)
constexpr std::uint64_t MinReferenceBytes = 8;  // kind (4) + an index (4)

// Renders a code for error messages: printable ASCII bytes stay as they are, others become \xHH.
// For example, a byte 0x01 becomes the four characters \x01.
std::string printable(FourCC code) {
    std::string out;
    for (unsigned char c : code.str()) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // The high nibble is written first, then the low nibble.
            static const char* hex = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class Reader {
public:
    Reader(ByteReader& in, const DescriptorLimits& limits) : in_(in), limits_(limits) {}

    // The top level is depth 0. The check comes before any byte is read, so the error points at
    // the nested descriptor's start.
    Descriptor descriptor(int depth) {
        if (depth > limits_.maxDepth)
            in_.fail("descriptor nested deeper than " + std::to_string(limits_.maxDepth));
        Descriptor d;
        d.name = unicode();
        d.classId = id();
        // The count's position is kept so that a refused count is reported at its own byte, not
        // after it.
        const std::uint64_t at = in_.position();
        const std::uint32_t count = in_.u32();
        // With 95 bytes left after the count, at most 95 / 10 = 9 items pass, so a count of 10 is
        // refused before any item is read.
        if (count > in_.remaining() / MinItemBytes) {
            in_.seek(at);
            in_.fail("descriptor item count " + std::to_string(count) + " exceeds the data");
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            DescriptorItem item;
            item.key = id();
            // The kind code is read here and handed to value(), which dispatches on it; the
            // value's bytes follow it directly.
            item.value = value(readFourCC(in_), depth);
            d.items.push_back(std::move(item));
        }
        return d;
    }

private:
    // UTF-16 code units: a count, then that many big-endian units, kept as stored. With 7 bytes
    // left, at most 3 units are accepted.
    std::u16string unicode() {
        const std::uint64_t at = in_.position();
        const std::uint32_t count = in_.u32();
        if (count > in_.remaining() / 2) {
            in_.seek(at);
            in_.fail("string length " + std::to_string(count) + " exceeds the data");
        }
        std::u16string s(count, u'\0');
        for (auto& c : s) c = static_cast<char16_t>(in_.u16());
        return s;
    }

    // A length of 0 means a four-character code follows, so 4 bytes must remain; any other length
    // is the text's byte count. The fourCC flag records which form was read, so Writer can emit
    // the same form.
    DescriptorId id() {
        const std::uint64_t at = in_.position();
        const std::uint32_t length = in_.u32();
        if ((length ? length : 4) > in_.remaining()) {
            in_.seek(at);
            in_.fail("id length " + std::to_string(length) + " exceeds the data");
        }
        DescriptorId r;
        r.fourCC = length == 0;
        r.text.resize(length ? length : 4);
        in_.read(r.text.data(), r.text.size());
        return r;
    }

    // A length-prefixed run of opaque bytes, shared by alis, tdta and Pth values.
    std::vector<std::uint8_t> block() {
        const std::uint64_t at = in_.position();
        const std::uint32_t length = in_.u32();
        if (length > in_.remaining()) {
            in_.seek(at);
            in_.fail("data length " + std::to_string(length) + " exceeds the data");
        }
        return in_.bytes(length);
    }

    // values_ counts every value and reference element read by this Reader, across all nesting
    // levels. Because the counter is incremented before the test, exactly maxValues values are
    // allowed.
    void countValue() {
        if (++values_ > limits_.maxValues)
            in_.fail("more than " + std::to_string(limits_.maxValues) + " descriptor values");
    }

    DescriptorValue value(FourCC kind, int depth) {
        countValue();
        DescriptorValue v;
        v.kind = kind;
        namespace k = value_kind;
        switch (kind.value()) {
            case k::Object.value():
            case k::GlobalObject.value():
                v.object = descriptor(depth + 1);
                break;
            // The stored count is kept for writing back, but only one descriptor body is read
            // after it.
            case k::ObjectArray.value():
                v.arrayCount = in_.u32();
                v.object = descriptor(depth + 1);
                break;
            case k::List.value(): {
                // Lists do not pass through descriptor(), so their depth is checked here. Their
                // elements are read at depth + 1, so each nested list uses up one level.
                if (depth + 1 > limits_.maxDepth)
                    in_.fail("list nested deeper than " + std::to_string(limits_.maxDepth));
                const std::uint64_t at = in_.position();
                const std::uint32_t count = in_.u32();
                if (count > in_.remaining() / MinListItemBytes) {
                    in_.seek(at);
                    in_.fail("list count " + std::to_string(count) + " exceeds the data");
                }
                for (std::uint32_t i = 0; i < count; ++i)
                    v.list.push_back(value(readFourCC(in_), depth + 1));
                break;
            }
            case k::Double.value():
                v.number = in_.f64();
                break;
            case k::UnitFloat.value():
                v.unit = in_.fourCC();
                v.number = in_.f64();
                break;
            case k::UnitFloats.value(): {
                v.unit = in_.fourCC();
                const std::uint64_t at = in_.position();
                const std::uint32_t count = in_.u32();
                // Each number takes 8 bytes. Because of this bound, the resize below never
                // allocates more than the input could fill.
                if (count > in_.remaining() / 8) {
                    in_.seek(at);
                    in_.fail("number count " + std::to_string(count) + " exceeds the data");
                }
                v.numbers.resize(count);
                for (auto& n : v.numbers) n = in_.f64();
                break;
            }
            case k::Text.value():
                v.text = unicode();
                break;
            case k::Enumerated.value():
                v.typeId = id();
                v.enumValue = id();
                break;
            case k::Integer.value():
                v.integer = in_.i32();
                break;
            case k::LargeInteger.value():
                v.integer = in_.i64();
                break;
            // The byte is kept as stored rather than reduced to 0 or 1, so any value writes back
            // unchanged.
            case k::Boolean.value():
                v.boolean = in_.u8();
                break;
            case k::Class.value():
            case k::GlobalClass.value():
                v.text = unicode();
                v.typeId = id();
                break;
            case k::Alias.value():
            case k::RawData.value():
            case k::Path.value():
                v.data = block();
                break;
            case k::Reference.value(): {
                const std::uint64_t at = in_.position();
                const std::uint32_t count = in_.u32();
                if (count > in_.remaining() / MinReferenceBytes) {
                    in_.seek(at);
                    in_.fail("reference count " + std::to_string(count) + " exceeds the data");
                }
                for (std::uint32_t i = 0; i < count; ++i) v.reference.push_back(referenceItem());
                break;
            }
            default:
                // Steps back over the kind code just read, so the error names the byte where the
                // unknown code starts. Reading cannot continue, because the value's length is
                // unknown.
                in_.seek(in_.position() - 4);
                in_.fail("unknown descriptor value kind '" + printable(kind) + "'");
        }
        return v;
    }

    ReferenceItem referenceItem() {
        // Reference elements count toward the same limit as values.
        countValue();
        ReferenceItem r;
        r.kind = readFourCC(in_);
        namespace k = reference_kind;
        switch (r.kind.value()) {
            case k::Property.value():
                r.name = unicode();
                r.classId = id();
                r.key = id();
                break;
            case k::Class.value():
                r.name = unicode();
                r.classId = id();
                break;
            case k::Enumerated.value():
                r.name = unicode();
                r.classId = id();
                r.key = id();
                r.value = id();
                break;
            case k::Offset.value():
                r.name = unicode();
                r.classId = id();
                r.number = in_.u32();
                break;
            case k::Identifier.value():
            case k::Index.value():
                r.number = in_.u32();
                break;
            case k::Name.value():
                r.name = unicode();
                r.classId = id();
                r.text = unicode();
                break;
            default:
                // As with values, the error points at the unknown kind's first byte.
                in_.seek(in_.position() - 4);
                in_.fail("unknown reference kind '" + printable(r.kind) + "'");
        }
        return r;
    }

    ByteReader& in_;
    const DescriptorLimits& limits_;
    std::size_t values_ = 0;
};

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    // Counts and lengths are written from the model's sizes, cast to 32 bits; no limits are
    // checked when writing.
    void descriptor(const Descriptor& d) {
        unicode(d.name);
        id(d.classId);
        u32(static_cast<std::uint32_t>(d.items.size()));
        for (const auto& item : d.items) {
            id(item.key);
            value(item.value);
        }
    }

private:
    void u32(std::uint32_t v) { out_.u32(v); }
    void raw(const std::string& s) { out_.bytes(s); }
    // A 4-character code from the model; anything else would shift every following byte.
    void code(const std::string& s) {
        // Truncates to four characters and pads with spaces, e.g. "#Px" becomes "#Px ".
        std::string c = s.substr(0, 4);
        c.resize(4, ' ');
        raw(c);
    }
    void unicode(const std::u16string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) out_.u16(static_cast<std::uint16_t>(c));
    }
    // The code form writes a zero length and then exactly four bytes; the string form writes the
    // text's byte count and then the text.
    void id(const DescriptorId& i) {
        if (i.fourCC) {
            u32(0);
            code(i.text);
        } else {
            u32(static_cast<std::uint32_t>(i.text.size()));
            raw(i.text);
        }
    }
    void block(const std::vector<std::uint8_t>& data) {
        u32(static_cast<std::uint32_t>(data.size()));
        out_.bytes(data);
    }

    void value(const DescriptorValue& v) {
        // The kind is written before the body, matching Reader, which reads the kind before
        // calling value().
        out_.u32(v.kind.value());
        namespace k = value_kind;
        switch (v.kind.value()) {
            case k::Object.value():
            case k::GlobalObject.value():
                descriptor(v.object);
                break;
            case k::ObjectArray.value():
                u32(v.arrayCount);
                descriptor(v.object);
                break;
            case k::List.value():
                u32(static_cast<std::uint32_t>(v.list.size()));
                for (const auto& item : v.list) value(item);
                break;
            case k::Double.value():
                out_.f64(v.number);
                break;
            case k::UnitFloat.value():
                code(v.unit);
                out_.f64(v.number);
                break;
            case k::UnitFloats.value():
                code(v.unit);
                u32(static_cast<std::uint32_t>(v.numbers.size()));
                for (double n : v.numbers) out_.f64(n);
                break;
            case k::Text.value():
                unicode(v.text);
                break;
            case k::Enumerated.value():
                id(v.typeId);
                id(v.enumValue);
                break;
            case k::Integer.value():
                // The model holds a 64-bit integer. long writes only its low 32 bits; comp writes
                // all 64 bits as unsigned, which reproduces the signed value read by i64.
                out_.i32(static_cast<std::int32_t>(v.integer));
                break;
            case k::LargeInteger.value():
                out_.u64(static_cast<std::uint64_t>(v.integer));
                break;
            case k::Boolean.value():
                out_.u8(v.boolean);
                break;
            case k::Class.value():
            case k::GlobalClass.value():
                unicode(v.text);
                id(v.typeId);
                break;
            case k::Alias.value():
            case k::RawData.value():
            case k::Path.value():
                block(v.data);
                break;
            case k::Reference.value():
                u32(static_cast<std::uint32_t>(v.reference.size()));
                for (const auto& r : v.reference) referenceItem(r);
                break;
            default:
                // Refuses kinds that have no known layout, rather than writing bytes that a reader
                // could not step over.
                throw FormatError("cannot write descriptor value kind '" + printable(v.kind) + "'");
        }
    }

    void referenceItem(const ReferenceItem& r) {
        out_.u32(r.kind.value());
        namespace k = reference_kind;
        switch (r.kind.value()) {
            case k::Property.value():
                unicode(r.name);
                id(r.classId);
                id(r.key);
                break;
            case k::Class.value():
                unicode(r.name);
                id(r.classId);
                break;
            case k::Enumerated.value():
                unicode(r.name);
                id(r.classId);
                id(r.key);
                id(r.value);
                break;
            case k::Offset.value():
                unicode(r.name);
                id(r.classId);
                u32(r.number);
                break;
            case k::Identifier.value():
            case k::Index.value():
                u32(r.number);
                break;
            case k::Name.value():
                unicode(r.name);
                id(r.classId);
                unicode(r.text);
                break;
            default:
                throw FormatError("cannot write reference kind '" + printable(r.kind) + "'");
        }
    }

    ByteWriter out_;
};

}  // namespace

// Each call makes a fresh Reader, so the value limit applies per top-level descriptor. On success,
// `in` is left just after the descriptor body.
Descriptor readDescriptor(ByteReader& in, const DescriptorLimits& limits) {
    Reader r(in, limits);
    return r.descriptor(0);
}

// The Writer lives only for this call; out keeps its earlier contents, and the body is appended
// after them.
void writeDescriptor(std::vector<std::uint8_t>& out, const Descriptor& d) {
    Writer(out).descriptor(d);
}

}  // namespace typhalor::psd
