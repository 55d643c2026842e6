/*
 * Tests the EngineData text format: parsing into a tree of values, writing it back byte for byte,
 * number and string encoding, inserting keys by a preferred order, and the errors and limits for
 * malformed input. Each test builds input text and runs parse or check on it. It then inspects the
 * tree through path and find, or compares write's output with the input. parse builds values and
 * check only validates, so the error tests hold both to the same messages.
 */
#include "psd/engine_data.h"

#include <gtest/gtest.h>

#include "core/byte_reader.h"

namespace typhalor::psd::engine {
namespace {

using namespace std::string_literals;

// Copies the string's bytes unchanged into the byte vector that parse and check take.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
// The inverse of bytes, so write's output can be compared with the source text.
std::string str(const std::vector<std::uint8_t>& b) {
    return {b.begin(), b.end()};
}

// From the cases: values round to five decimals and trailing zeros are dropped, but a whole value
// keeps ".0" and the zero before the point goes. So 266.666595... becomes 266.66660 and then
// "266.6666", 0.000004 becomes "0.0", 99999.999999 carries to "100000.0", and negative zero prints
// as "0.0".
TEST(EngineData, NumbersAreWrittenAsPhotoshopWritesThem) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {12.0, "12.0"},
        {0.5, ".5"},
        {-0.5, "-.5"},
        {0.01, ".01"},
        {43.75, "43.75"},
        {1.33, "1.33"},
        {266.666595458984375, "266.6666"},
        {0.178362, ".17836"},
        {-4.297784, "-4.29778"},
        {0.000004, "0.0"},
        {0.000006, ".00001"},
        {99999.999999, "100000.0"},
        {-1234.5, "-1234.5"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(formatReal(v), text) << v;
}

TEST(EngineData, StringsEscapeEveryParenthesisAndBackslashByte) {
    // U+5C28 has a backslash high byte and a '(' low byte; U+0029 is ')'.
    const std::u16string s = u"a)\u5C28\u00e9";
    // The 13 expected bytes are the FE FF byte-order mark, then each UTF-16 unit big-endian, with
    // a backslash before every '(', ')' and '\' byte: 00 'a', then 00 '\' ')', then '\' '\' '\'
    // '(' for U+5C28, then 00 E9.
    const std::string encoded = encodeString(s);
    EXPECT_EQ(encoded, std::string("\xFE\xFF\x00"
                                   "a\x00\\)\\\\\\(\x00\xE9",
                                   13));
    // Decoding the escaped form must give back the original units.
    EXPECT_EQ(decodeString(encoded), s);
    EXPECT_EQ(decodeString(""), u"");
    // A byte-order mark with no units after it decodes to an empty string, the same as no bytes at
    // all.
    EXPECT_EQ(decodeString("\xFE\xFF"), u"");
    EXPECT_EQ(decodeString("AB"), u"AB");  // no byte-order mark: one byte per character
}

TEST(EngineData, ParseThenWriteKeepsEveryByte) {
    // Irregular spacing such as "/Odd   [1 2]  " and a string holding an escaped ')' and a CR must
    // survive, so write must reproduce the source's whitespace rather than lay the text out anew.
    const std::string text =
        "\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Text (\xFE\xFF\x00H\x00\\)\x00\r)\n\t\t/Runs [\n\t\t<<\n"
        "\t\t\t/A .5\n\t\t\t/B -3\n\t\t>>\n\t\t]\n\t\t/Flags [ true false null ]\n"
        "\t\t/Name /CoolTypeFont\n\t\t/Empty [ ]\n\t\t/Odd   [1 2]  \n\t>>\n>>"s;
    const EngineData doc = parse(bytes(text));
    EXPECT_EQ(str(write(doc)), text);

    // path walks dict keys and, inside arrays, decimal indexes, with '/' between the steps.
    const Value* a = doc.root.path("EngineDict/Runs/0/A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->number(), 0.5);
    // token keeps the number as it was written, here ".5", beside the parsed value.
    EXPECT_EQ(a->token, ".5");
    EXPECT_EQ(doc.root.path("EngineDict/Runs/0/B")->number(), -3.0);
    // text() decodes the string: the byte-order mark is dropped and "\)" yields ')'.
    EXPECT_EQ(doc.root.path("EngineDict/Text")->text(), u"H)\r");
    EXPECT_EQ(doc.root.path("EngineDict/Flags/1")->boolean(), false);
    // A name's token is held without its leading '/'.
    EXPECT_EQ(doc.root.path("EngineDict/Name")->token, "CoolTypeFont");
    EXPECT_EQ(doc.root.path("EngineDict/Odd/1")->number(), 2.0);
    // An index past an array's end gives nullptr, and so does any step under a missing key.
    EXPECT_EQ(doc.root.path("EngineDict/Runs/1"), nullptr);
    EXPECT_EQ(doc.root.path("EngineDict/Missing/0"), nullptr);
}

TEST(EngineData, EachContainerKeepsItsOwnEntriesAtEveryDepth) {
    // Siblings and cousins at the same depth, empty ones among them, with deeper nesting in
    // between: each must hold its own keys and items, in order.
    const std::string text =
        "<< /A << /X 1 /Y << /P 1 >> >> /B [ << /Q 2 /R 3 >> [ 3 [ 4 ] ] << >> [ ] ] "
        "/C << /Z 5 >> /D [ 6 ] >>"s;
    const EngineData doc = parse(bytes(text));
    EXPECT_EQ(str(write(doc)), text);

    // Joins a dict's keys in order. A null pointer gives an empty string, so a failed path shows
    // up as a mismatch and not a crash.
    auto keys = [](const Value* v) {
        std::string out;
        if (v)
            for (const Entry& e : v->entries) out += e.key.str() + ",";
        return out;
    };
    // For each array item, gives the count of entries of a dict or the count of items of anything
    // else. A number counts 0, which is why "D" gives "0,".
    auto sizes = [](const Value* v) {
        std::string out;
        if (v)
            for (const Value& i : v->items)
                out += std::to_string(i.isDict() ? i.entries.size() : i.items.size()) + ",";
        return out;
    };
    EXPECT_EQ(keys(&doc.root), "A,B,C,D,");
    EXPECT_EQ(keys(doc.root.path("A")), "X,Y,");
    EXPECT_EQ(keys(doc.root.path("A/Y")), "P,");
    // B holds a two-key dict, the array [ 3 [ 4 ] ] with its two items, then an empty dict and an
    // empty array.
    EXPECT_EQ(sizes(doc.root.path("B")), "2,2,0,0,");
    EXPECT_EQ(keys(doc.root.path("B/0")), "Q,R,");
    EXPECT_EQ(doc.root.path("B/1/1/0")->number(), 4.0);
    EXPECT_EQ(keys(doc.root.path("C")), "Z,");
    EXPECT_EQ(sizes(doc.root.path("D")), "0,");
    EXPECT_EQ(doc.root.path("D/0")->number(), 6.0);
}

TEST(EngineData, NewKeysFollowTheLayoutAndOrder) {
    const std::string text =
        "\n\n<<\n\t/Sheet\n\t<<\n\t\t/FontSize 12.0\n\t\t/Leading "
        "0.0\n\t>>\n\t/Empty\n\t<<\n\t>>\n>>";
    EngineData doc = parse(bytes(text));
    // find looks up a key in this one dict only, unlike path, which walks several levels.
    Value* sheet = doc.root.find("Sheet");
    // The order list gives each key's place. A new key goes after the existing keys listed before
    // it and before those listed after it.
    const std::string_view order[] = {"Font", "FontSize", "AutoLeading", "Leading", "FillColor"};
    // AutoLeading lands between FontSize and Leading, and Font lands before FontSize, as the
    // expected text shows.
    setKey(*sheet, "AutoLeading", makeInteger(0), order);
    setKey(*sheet, "Font", makeInteger(3), order);
    setKey(*sheet, "FontSize", makeReal(24), order);  // replaces, keeps its place
    // keyDepth gives the sheet's key depth, so the new dict's brackets get the same indentation as
    // its sibling keys. setKey returns the inserted value so that keys can be set inside it.
    Value& color = setKey(*sheet, "FillColor", makeDict(keyDepth(*sheet)), order);
    // Without an order list the key is appended.
    setKey(color, "Type", makeInteger(1));
    // In a dict with no keys, the indentation comes from the dict's own depth: two tabs for "/X"
    // under the one-tab "/Empty".
    setKey(*doc.root.find("Empty"), "X", makeReal(0.25));
    EXPECT_EQ(str(write(doc)),
              "\n\n<<\n\t/Sheet\n\t<<\n\t\t/Font 3\n\t\t/FontSize 24.0\n\t\t/AutoLeading 0\n"
              "\t\t/Leading 0.0\n\t\t/FillColor\n\t\t<<\n\t\t\t/Type 1\n\t\t>>\n\t>>\n"
              "\t/Empty\n\t<<\n\t\t/X .25\n\t>>\n>>");
}

// A string ends at the first ')' not escaped: escaped when an odd run of backslashes comes
// before it, wherever the run starts.
TEST(EngineData, StringsEndAtTheFirstParenthesisNotEscaped) {
    // The expected tokens are the raw bytes between the parentheses, escapes included.
    const std::pair<const char*, const char*> cases[] = {
        {"<< /A () /B 1 >>", ""},
        {"<< /A (x) /B 1 >>", "x"},
        {"<< /A (\\)) /B 1 >>", "\\)"},
        {"<< /A (\\\\) /B 1 >>", "\\\\"},
        {"<< /A (x\\\\\\)y) /B 1 >>", "x\\\\\\)y"},
        {"<< /A (x\\\\\\\\) /B 1 >>", "x\\\\\\\\"},
        {"<< /A (\\(a\\) /B 1 >>", "\\(a\\) /B 1 >>"},  // ends at the data's end: refused
    };
    for (const auto& [text, token] : cases) {
        SCOPED_TRACE(text);
        const std::string_view expected(token);
        // A token that ends in ">>" marks a string that runs to the end of the data, which parse
        // and check must both refuse.
        if (expected.ends_with(">>")) {
            EXPECT_THROW(parse(bytes(text)), FormatError);
            EXPECT_THROW(check(bytes(text)), FormatError);
            continue;
        }
        const EngineData doc = parse(bytes(text));
        ASSERT_NE(doc.root.find("A"), nullptr);
        EXPECT_EQ(doc.root.find("A")->token.view(), expected);
        ASSERT_NE(doc.root.find("B"), nullptr);
        EXPECT_EQ(doc.root.find("B")->token.view(), "1");
        EXPECT_EQ(str(write(doc)), text);
    }
}

TEST(EngineData, MalformedTextNamesTheFaultAndItsByte) {
    // Each offset points at the construct at fault: the '(' of an unclosed string, the '<<' or '['
    // left open, the byte where a key or value was expected, or the start of a bad token.
    const std::pair<const char*, const char*> cases[] = {
        {"<< /A (\xFE\xFF\x00x", "unterminated string at byte 6"},
        {"<< /A (abc\\)", "unterminated string at byte 6"},
        {"<< /A [ 1 2 >>", "unexpected '>' at byte 12"},
        {"<< /A [ 1 2 ]", "'<<' without '>>' at byte 0"},
        {"<< /A [ 1 2", "'[' without ']' at byte 6"},
        {"<< /A 1 ] >>", "expected a /key or '>>' at byte 8"},
        {"<< /A >>", "missing value for /A at byte 6"},
        {"<< /A", "missing value for /A at byte 5"},
        {"<< /A 1.2.3 >>", "unexpected token '1.2.3' at byte 6"},
        {"<< /A nan >>", "unexpected token 'nan' at byte 6"},
        {"<< /A - >>", "unexpected token '-' at byte 6"},
        {"<< /A 1-2 >>", "unexpected token '1-2' at byte 6"},
        {"<< /A 12345678.9012345.6 >>", "unexpected token '12345678.9012345.6' at byte 6"},
        {"<< /A < >>", "unexpected '<' at byte 6"},
        {"<< >> >>", "unexpected data after the end at byte 6"},
        {"[ 1 ]", "expected '<<' at the start at byte 0"},
        {"", "expected '<<' at the start at byte 0"},
    };
    // A check that builds nothing refuses each the same way.
    for (const auto& [text, message] : cases) {
        // Each case runs through parse first and then through check.
        for (const bool build : {true, false}) {
            SCOPED_TRACE(std::string(text) + (build ? " (parse)" : " (check)"));
            try {
                if (build)
                    parse(bytes(text));
                else
                    check(bytes(text));
                // Reached only when nothing was thrown.
                ADD_FAILURE() << "no error";
            } catch (const FormatError& e) {
                EXPECT_EQ(e.description(), message);
            }
        }
    }
    // Numbers as the text engine writes them, and long ones, read and pass the check.
    const std::string numbers = "<< /A -.5 /B 5. /C 0.0 /D -12 /E 1234567890123456789012345.5 >>";
    // "5." with no digit after the point and a mantissa of 25 digits are both accepted.
    EXPECT_NO_THROW(check(bytes(numbers)));
    const EngineData read = parse(bytes(numbers));
    EXPECT_EQ(read.root.find("A")->number(), -0.5);
    EXPECT_EQ(read.root.find("B")->number(), 5.0);
    // The long token still parses as a number, not as some other kind.
    EXPECT_EQ(read.root.find("E")->kind, Value::Kind::Number);
    // Beyond the range of a number the token is refused by both.
    const std::string huge = "<< /A 1" + std::string(400, '0') + " >>";
    EXPECT_THROW(parse(bytes(huge)), FormatError);
    EXPECT_THROW(check(bytes(huge)), FormatError);
}

TEST(EngineData, NestingAndSizeAreLimited) {
    // One dict level plus 100 nested arrays goes past the default depth limit of 64.
    std::string deep = "<< /A ";
    for (int i = 0; i < 100; ++i) deep += "[ ";
    for (int i = 0; i < 100; ++i) deep += "] ";
    deep += ">>";
    try {
        parse(bytes(deep));
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        // Byte 132 is 6 + 2 × 63, the 64th '[', which together with the root dict makes the 65th
        // level.
        EXPECT_EQ(e.description(), "nesting deeper than 64 at byte 132");
    }
    // A Limits with a larger maxDepth accepts the same text and writes it back unchanged.
    Limits roomy;
    roomy.maxDepth = 200;
    EXPECT_EQ(str(write(parse(bytes(deep), roomy))), deep);

    std::string many = "<< /A [";
    for (int i = 0; i < 2000; ++i) many += " 100000.0";
    many += " ] >>";
    Limits few;
    // maxValues caps the total count of values: 2000 values pass the default but not a cap of
    // 1000.
    few.maxValues = 1000;
    EXPECT_THROW(parse(bytes(many), few), FormatError);
    EXPECT_NO_THROW(parse(bytes(many)));

    // The count of values is bounded by the data's size as well: each value costs about 200
    // bytes of memory, and real text data holds one value per 20 bytes or so.
    std::string dense = "<< /A [";
    for (int i = 0; i < 2000; ++i) dense += " 1";
    dense += " ] >>";
    try {
        parse(bytes(dense));
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        // Only the prefix is checked. The cap follows the data's size, so 2000 one-digit values in
        // about 4 KB go over it, while the 2000 nine-byte numbers above, in about 18 KB, did not.
        EXPECT_EQ(e.description().rfind("more than 565 values at byte", 0), 0u) << e.description();
    }
}

}  // namespace
}  // namespace typhalor::psd::engine
