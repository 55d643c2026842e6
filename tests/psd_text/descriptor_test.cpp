#include "psd/descriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "byte_builder.h"

namespace typhalor::psd {
namespace {

using testing::FieldBytes;

Descriptor parse(const std::vector<std::uint8_t>& bytes, std::uint64_t* end = nullptr,
                 const DescriptorLimits& limits = {}) {
    MemorySource source(bytes);
    ByteReader in(source);
    Descriptor d = readDescriptor(in, limits);
    if (end) *end = in.position();
    return d;
}

// A descriptor holding one value of every kind, ids in both forms.
FieldBytes everyKind() {
    FieldBytes b;
    b.unicode(std::u16string(u"\0", 1));  // name: one NUL unit, as Photoshop writes it
    b.code("TxLr");                       // class id, 4-character form
    b.u32(19);                            // item count
    b.code("Objc").raw("Objc");           // key, kind: nested descriptor
    b.unicode(u"inner");                  //   name
    b.string("bounds");                   //   class id, string form
    b.u32(1);                             //   item count
    b.code("Left").raw("UntF").raw("#Pnt").f64(-72.5);  // key, kind, unit, value
    b.code("GlbO").raw("GlbO");                         // key, kind: global object
    b.unicode(u"").string("warp").u32(0);               //   name, class id, no items
    b.string("list").raw("VlLs");                       // key (string form), kind: list
    b.u32(2);                                           //   count
    b.raw("long").u32(0xFFFFFFFF);                      //   a long of -1
    b.raw("doub").f64(0.1);                             //   a double
    b.code("doub").raw("doub").f64(1e300);              // key, kind, value
    b.code("UnFl").raw("UnFl");                         // key, kind: unit floats
    b.raw("#Pxl").u32(2).f64(1.5).f64(2.5);             //   unit, count, values
    b.code("Txt ").raw("TEXT").unicode(u"Hi\r\u00e9");  // key, kind, text
    b.string("Ornt").raw("enum");                       // key (string form of a 4-character name)
    b.code("Ornt").code("Hrzn");                        //   type id, value
    b.code("long").raw("long").u32(42);                 // key, kind, value
    b.code("comp").raw("comp").u64(0x8000000000000001ull);  // key, kind, 64-bit value
    b.code("bool").raw("bool").u8(2);              // key, kind, a byte other than 0/1 kept as is
    b.code("type").raw("type");                    // key, kind: class
    b.unicode(u"c").code("Clr ");                  //   name, class id
    b.code("GlbC").raw("GlbC");                    // key, kind: global class
    b.unicode(u"").string("colorClass");           //   name, class id
    b.code("alis").raw("alis").u32(3).raw("abc");  // key, kind, length, bytes
    b.string("EngineData").raw("tdta").u32(4).raw("<<>>");        // key, kind, length, bytes
    b.code("Pth ").raw("Pth ").u32(0);                            // key, kind, empty data
    b.code("ObAr").raw("ObAr");                                   // key, kind: object array
    b.u32(2);                                                     //   element count
    b.unicode(u"").code("null").u32(1);                           //   name, class id, item count
    b.code("Hrzn").raw("UnFl").raw("#Pxl").u32(2).f64(1).f64(2);  // key, kind, unit, values
    b.code("obj ").raw("obj ");                                   // key, kind: reference
    b.u32(7);                                                     //   item count
    b.raw("prop").unicode(u"").code("Lyr ").code("Nm  ");         // property: name, class, key
    b.raw("Clss").unicode(u"").string("document");                // class: name, class
    b.raw("Enmr").unicode(u"").code("Lyr ").code("Ordn").code("Trgt");  // name, class, type, value
    b.raw("rele").unicode(u"").code("Lyr ").u32(3);             // offset: name, class, offset
    b.raw("Idnt").u32(7);                                       // identifier
    b.raw("indx").u32(1);                                       // index
    b.raw("name").unicode(u"").code("Lyr ").unicode(u"Title");  // name: name, class, text
    b.code("doub").raw("doub").f64(-0.0);                       // a repeated key, kept
    b.code("last").raw("bool").u8(1);                           // key, kind, value
    return b;
}

TEST(Descriptor, EveryValueKindRoundTripsByteForByte) {
    const FieldBytes b = everyKind();
    std::uint64_t end = 0;
    const Descriptor d = parse(b.data, &end);
    EXPECT_EQ(end, b.size());
    std::vector<std::uint8_t> out;
    writeDescriptor(out, d);
    EXPECT_EQ(out, b.data);

    ASSERT_EQ(d.items.size(), 19u);
    EXPECT_TRUE(d.classId.fourCC);
    EXPECT_FALSE(d.items[0].value.object.classId.fourCC);
    EXPECT_EQ(d.items[0].value.object.items[0].value.number, -72.5);
    EXPECT_EQ(d.find("list")->list[0].integer, -1);
    EXPECT_FALSE(d.items[2].key.fourCC);
    EXPECT_EQ(d.find("Txt ")->text, u"Hi\r\u00e9");
    EXPECT_EQ(d.find("Ornt")->enumValue.text, "Hrzn");
    EXPECT_EQ(d.find("comp")->integer, static_cast<std::int64_t>(0x8000000000000001ull));
    EXPECT_EQ(d.find("EngineData")->data, std::vector<std::uint8_t>({'<', '<', '>', '>'}));
    EXPECT_EQ(d.find("ObAr")->arrayCount, 2u);
    EXPECT_EQ(d.find("obj ")->reference.size(), 7u);
    EXPECT_EQ(d.find("obj ")->reference[6].text, u"Title");
}

TEST(Descriptor, ChangedValuesAreWrittenInTheirOwnForm) {
    Descriptor d = parse(everyKind().data);
    d.find("EngineData")->data = {'x'};
    std::vector<std::uint8_t> out;
    writeDescriptor(out, d);
    const Descriptor again = parse(out);
    EXPECT_EQ(again.find("EngineData")->data, std::vector<std::uint8_t>{'x'});
    EXPECT_EQ(out.size(), everyKind().size() - 3);  // only the tdta bytes shrank
}

struct BadCase {
    const char* name;
    std::function<FieldBytes()> build;
    const char* message;  // expected in the description, with its byte
};

FieldBytes header(std::uint32_t items) {
    FieldBytes b;
    b.unicode(u"");  // name
    b.code("null");  // class id
    b.u32(items);    // item count
    return b;
}

TEST(Descriptor, MalformedDataNamesTheFaultAndItsByte) {
    const BadCase cases[] = {
        {"unknown kind",
         [] { return header(1).code("key ").raw("zzzz").u32(0); },  // key, an unknown kind
         "unknown descriptor value kind 'zzzz' at byte 24"},
        {"unprintable kind",
         [] { return header(1).code("key ").raw(std::string("\x01\x02xy", 4)); },
         "unknown descriptor value kind '\\x01\\x02xy' at byte 24"},
        {"item count beyond the data",
         [] { return header(0x10000000).code("k   ").raw("bool").u8(1); },
         "descriptor item count 268435456 exceeds the data at byte 12"},
        {"string longer than the data",
         [] { return header(1).code("Txt ").raw("TEXT").u32(1000).u16('a'); },
         "string length 1000 exceeds the data at byte 28"},
        {"tdta longer than the data",
         [] { return header(1).code("Eng ").raw("tdta").u32(0xFFFFFFF0).raw("<<"); },
         "data length 4294967280 exceeds the data at byte 28"},
        {"id longer than the data", [] { return header(1).u32(0x7FFFFFFF).raw("abcdefghij"); },
         "id length 2147483647 exceeds the data at byte 16"},
        {"list count beyond the data",
         [] { return header(1).code("list").raw("VlLs").u32(0xFFFFFFFF); },
         "list count 4294967295 exceeds the data at byte 28"},
        {"unit float count beyond the data",
         [] { return header(1).code("unfl").raw("UnFl").raw("#Pxl").u32(3).f64(1); },
         "number count 3 exceeds the data at byte 32"},
        {"reference count beyond the data",
         [] { return header(1).code("ref ").raw("obj ").u32(100).raw("Idnt").u32(1); },
         "reference count 100 exceeds the data at byte 28"},
        {"unknown reference kind",
         [] { return header(1).code("ref ").raw("obj ").u32(1).raw("what").u32(1); },
         "unknown reference kind 'what' at byte 32"},
        {"truncated double", [] { return header(1).code("doub").raw("doub").u32(0); },
         "unexpected end of data at byte 32"},
        {"truncated item list", [] { return header(2).code("bool").raw("bool").u8(1).u32(0); },
         "descriptor item count 2 exceeds the data at byte 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.build().data);
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.description(), c.message);
        }
    }
}

TEST(Descriptor, NestingAndValueCountAreLimited) {
    // 40 descriptors each holding the next one.
    FieldBytes deep;
    for (int i = 0; i < 40; ++i) {
        deep.unicode(u"").code("null").u32(1);  // name, class id, one item
        deep.code("next").raw("Objc");          // key, kind
    }
    deep.unicode(u"").code("null").u32(0);  // the innermost, empty
    try {
        parse(deep.data);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(e.description().find("descriptor nested deeper than 32"), std::string::npos)
            << e.description();
    }
    DescriptorLimits roomy;
    roomy.maxDepth = 64;
    EXPECT_NO_THROW(parse(deep.data, nullptr, roomy));

    // Lists inside lists count as nesting too.
    FieldBytes lists = header(1).code("list");
    for (int i = 0; i < 40; ++i) lists.raw("VlLs").u32(1);  // kind, one element
    lists.raw("bool").u8(0);
    EXPECT_THROW(parse(lists.data), FormatError);

    FieldBytes many = header(1).code("list").raw("VlLs").u32(1000);  // key, kind, count
    for (int i = 0; i < 1000; ++i) many.raw("bool").u8(1);           // kind, value
    DescriptorLimits few;
    few.maxValues = 500;
    try {
        parse(many.data, nullptr, few);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(e.description().find("more than 500 descriptor values"), std::string::npos);
    }
    EXPECT_NO_THROW(parse(many.data));
}

// Counts that the remaining bytes could justify at five bytes an element, nested as deep as
// allowed: what the reader sets aside must follow the elements really read, not the counts,
// or 1 MB of input asks for gigabytes. Run in a child under an address-space limit.
TEST(Descriptor, CountsDoNotReserveMemory) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an address-space limit (Linux, no sanitizer)";
#else
    constexpr std::size_t filler = 1 << 20;
    FieldBytes b = header(1).code("list");  // one item, key
    for (int depth = 0; depth < 31; ++depth)
        b.raw("VlLs").u32(static_cast<std::uint32_t>(filler / 5));  // kind, count
    b.raw(std::string(filler, 'z'));                                // then no element is readable
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            long pages = 0;
            if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (512u << 20);
            setrlimit(RLIMIT_AS, &limit);
            try {
                parse(b.data);
            } catch (const FormatError&) {
                std::_Exit(0);
            } catch (const std::bad_alloc&) {
                std::_Exit(1);
            }
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace typhalor::psd
