/*
 * Exercises CFontPreview, which reads a TrueType file's offset table and its head, name and OS/2
 * tables and may register the font with a FontSystem. A fake font system records every resolve,
 * add and remove call in order. The load helper writes built bytes into a temporary folder, makes
 * a preview over the fake and captures any error from setFontFile, so table-driven cases can check
 * validity, names, style flags and the error together. Later tests follow the add and withdraw
 * calls across successive setFontFile calls and the preview's destruction, and one reads real
 * system fonts when they are present.
 */
#include "fonts/font_preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "core/runtime_error.h"
#include "font_builder.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace typhalor::fonts {
namespace {

using namespace testing;  // the font builder
using typhalor::testing::TempDir;
#ifndef _WIN32
using typhalor::testing::FifoWatchdog;
#endif

// A font system that knows a set of faces; adding a file makes the faces given for it known.
class FakeFontSystem : public FontSystem {
public:
    // Face names that resolveFaceName accepts as they stand; any other request resolves to
    // "Fallback Sans".
    std::set<std::string> known;
    // The faces each path contributes when added; a path with no entry makes addFontFile fail.
    std::map<std::string, std::set<std::string>> facesOfFile;
    // Every argument passed to resolve, add and remove, in call order, so tests can assert exact
    // call sequences.
    std::vector<std::string> resolved, added, removed;
    int broadcasts = 0;
    // When set, each resolve throws AutomationError after recording the request, so the request
    // still shows in resolved.
    bool resolverThrows = false;
    // Returned by systemDefaultLocale; load overrides it per case before the file is assigned.
    std::int32_t locale = 0x0409;

    // Returns the request only when it is known and otherwise a fixed substitute, so the preview
    // can tell an accepted face from a fallback.
    std::string resolveFaceName(const std::string& requested) override {
        resolved.push_back(requested);
        if (resolverThrows) throw RuntimeError(err::AutomationError);
        return known.count(requested) ? requested : "Fallback Sans";
    }
    bool addFontFile(const std::string& path) override {
        added.push_back(path);
        const auto it = facesOfFile.find(path);
        // An unlisted path is still recorded in added, but nothing becomes known and the add
        // reports failure.
        if (it == facesOfFile.end()) return false;
        known.insert(it->second.begin(), it->second.end());
        return true;
    }
    void removeFontFile(const std::string& path) override {
        removed.push_back(path);
        // operator[] inserts an empty set for an unlisted path, so removing such a file only
        // records it.
        for (const auto& f : facesOfFile[path]) known.erase(f);
    }
    void broadcastFontChange() override { ++broadcasts; }
    std::int32_t systemDefaultLocale() override { return locale; }
};

// The error number a call raised, or nothing.
template <class F>
std::optional<int> errorOf(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const RuntimeError& e) {
        // Only RuntimeError is caught; any other exception propagates and fails the test.
        return e.number();
    }
}

// Members are destroyed in reverse order, so the preview goes before the fake system it may still
// call to withdraw a font, and the folder goes last.
struct Loaded {
    TempDir dir;
    FakeFontSystem system;
    std::unique_ptr<CFontPreview> font;
    // The error number setFontFile raised in load, if any.
    std::optional<int> assignError;
};

// Writes the bytes as font.ttf, builds a preview over the fake and assigns the file, capturing the
// error instead of throwing so cases that expect failure can still inspect the object.
std::unique_ptr<Loaded> load(const Bytes& bytes, std::int32_t locale = 0x0409) {
    auto l = std::make_unique<Loaded>();
    // Must be set before setFontFile, because the assignment already looks names up and so depends
    // on the locale.
    l->system.locale = locale;
    const auto path = l->dir.write("font.ttf", asString(bytes));
    l->font = std::make_unique<CFontPreview>(l->system);
    l->assignError = errorOf([&] { l->font->setFontFile(path.string()); });
    return l;
}

TEST(FontBytes, SwapsAndWordsInSignedArithmetic) {
    const struct {
        std::uint16_t in, out;
    } swaps[] = {{0x0102, 0x0201}, {0x00FF, 0xFF00}, {0x8000, 0x0080},
                 {0xFF7F, 0x7FFF}, {0x0080, 0x8000}, {0xFFFF, 0xFFFF}};
    // The casts through int16_t check that values with the sign bit swap without sign extension,
    // e.g. 0x8000 becomes 0x0080 and 0x0080 becomes 0x8000.
    for (const auto& s : swaps)
        EXPECT_EQ(
            static_cast<std::uint16_t>(CFontPreview::SwapInteger(static_cast<std::int16_t>(s.in))),
            s.out)
            << s.in;
    EXPECT_EQ(CFontPreview::SwapLong(0x01020304), 0x04030201);
    EXPECT_EQ(static_cast<std::uint32_t>(CFontPreview::SwapLong(0x000000F5)), 0xF5000000u);
    EXPECT_EQ(
        static_cast<std::uint32_t>(CFontPreview::SwapLong(static_cast<std::int32_t>(0xF53C0F5Fu))),
        0x5F0F3CF5u);
    // HighWord and LowWord yield signed 16-bit halves, so a half of 0xFFFE reads as -2.
    EXPECT_EQ(CFontPreview::HighWord(static_cast<std::int32_t>(0xFFFE1234u)), -2);
    EXPECT_EQ(CFontPreview::LowWord(static_cast<std::int32_t>(0x1234FFFEu)), -2);
    // MakeLong(-2, -1) puts 0xFFFE above 0xFFFF, so the low half is not sign-extended into the
    // high one.
    EXPECT_EQ(static_cast<std::uint32_t>(CFontPreview::MakeLong(-2, -1)), 0xFFFEFFFFu);
}

TEST(FontBytes, IsBitSetBounds) {
    const struct {
        std::uint16_t value;
        int n;
        bool set;
    } cases[] = {{0x8000, 15, true}, {0x8000, 16, false}, {0xFFFF, -1, false}, {0xFFFF, 16, false},
                 {0x0020, 5, true},  {0x0020, 4, false},  {0x0001, 0, true}};
    // Bit numbers run from 0 to 15; -1 and 16 give false even on 0xFFFF instead of wrapping or
    // shifting out of range.
    for (const auto& c : cases)
        EXPECT_EQ(CFontPreview::IsBitSet(static_cast<std::int16_t>(c.value), c.n), c.set)
            << c.value << " " << c.n;
}

TEST(CFontPreview, ValidityAndTheMissingNamingTable) {
    const Bytes names = name({win(4, u"Full")}).data;
    Table farHead = head();
    // Points the head table a megabyte into the file, far past its end.
    farHead.offsetOverride = 1 << 20;
    Table negativeHead = head();
    // An offset with the top bit set, which reads as negative in signed arithmetic.
    negativeHead.offsetOverride = 0x80000000LL;
    Bytes shortHead = buildFont({{"name", names}, head()});
    shortHead.resize(shortHead.size() - 4);  // the head table is last and now 50 bytes
    const struct {
        const char* what;
        Bytes bytes;
        bool valid;
        bool named;
    } cases[] = {
        {"valid", buildFont({head(), {"name", names}}), true, true},
        {"any sfntVersion", buildFont({head(), {"name", names}}, 0x4F54544F), true, true},
        {"wrong magic", buildFont({head(0x5F0F3CF4), {"name", names}}), false, false},
        {"first head wrong, second right", buildFont({head(0x12345678), head(), {"name", names}}),
         false, false},
        {"no head", buildFont({{"name", names}}), false, false},
        {"numTables 0", buildFont({head(), {"name", names}}, 0x00010000, 0), false, false},
        {"numTables negative", buildFont({head(), {"name", names}}, 0x00010000, 0x8001), false,
         false},
        {"numTables beyond the file", buildFont({head(), {"name", names}}, 0x00010000, 900), false,
         false},
        {"shorter than the offset table", Bytes{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, false, false},
        {"empty file", Bytes{}, false, false},
        {"head beyond the end", buildFont({farHead, {"name", names}}), false, false},
        {"negative head offset", buildFont({negativeHead, {"name", names}}), false, false},
        {"head cut short", shortHead, false, false},
        {"valid without a naming table", buildFont({head(), os2(0)}), true, false},
    };
    // Validity and naming are separate checks: a font without a name table is still valid, while a
    // rejected file also lacks names. Only the first head entry counts, numTables 0x8001 reads as
    // negative, and the eleven-byte file is one short of the 12-byte offset table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.bytes);
        EXPECT_EQ(l->font->ValidTrueTypeFile(), c.valid);
        if (c.named) {
            EXPECT_FALSE(l->assignError.has_value());
            EXPECT_EQ(l->font->FullName(), "Full");
        } else {
            // The assignment itself looks names up, so it raises the error too.
            EXPECT_EQ(l->assignError, err::SubscriptOutOfRange);
            EXPECT_EQ(errorOf([&] { (void)l->font->FullName(); }), err::SubscriptOutOfRange);
            EXPECT_EQ(errorOf([&] { (void)l->font->PostscriptName(); }), err::SubscriptOutOfRange);
            // Every rejection leaves a readable reason in ReadFailure.
            EXPECT_FALSE(l->font->ReadFailure().empty()) << "a reason is given";
        }
        // The assigned path is kept even when the file's contents are rejected.
        EXPECT_EQ(l->font->FontFile(), (l->dir.path() / "font.ttf").string());
    }
}

#ifndef _WIN32
TEST(CFontPreview, ANamedPipeIsRefusedAsNoFontWithoutWaiting) {
    TempDir dir;
    FifoWatchdog pipe(dir.path() / "x.ttf");
    FakeFontSystem system;
    CFontPreview font(system);
    // The pipe is refused before anything is read, with the same error as a font without names.
    EXPECT_EQ(errorOf([&] { font.setFontFile(pipe.path().string()); }), err::SubscriptOutOfRange);
    pipe.stop();
    EXPECT_FALSE(pipe.rescued()) << "reading the font waited for a writer";
    EXPECT_FALSE(font.ValidTrueTypeFile());
    EXPECT_NE(font.ReadFailure().find(pipe.path().string() + " is a named pipe"), std::string::npos)
        << font.ReadFailure();
    // A refused file never reaches the font system.
    EXPECT_TRUE(system.added.empty());
}
#endif

TEST(CFontPreview, StyleFlagsFromOs2Only) {
    const auto names = name({win(4, u"F")});
    const struct {
        const char* what;
        Bytes bytes;
        bool italic, underlined, strikeOut, bold;
    } cases[] = {
        {"no OS/2", buildFont({head(), names}), false, false, false, false},
        {"fsSelection 0", buildFont({head(), names, os2(0)}), false, false, false, false},
        {"italic", buildFont({head(), names, os2(0x0001)}), true, false, false, false},
        {"underlined, struck", buildFont({head(), names, os2(0x0012)}), false, true, true, false},
        {"bold and bit 15", buildFont({head(), names, os2(0x8020)}), false, false, false, true},
        {"bits 2, 3, 6", buildFont({head(), names, os2(0x004C)}), false, false, false, false},
    };
    // Only fsSelection bits 0, 1, 4 and 5 map to italic, underlined, struck out and bold. For
    // example, 0x0012 sets bits 1 and 4, 0x8020 sets 5 and 15, and 0x004C sets bits 2, 3 and 6,
    // which map to no flag. Without an OS/2 table every flag is false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(c.bytes);
        EXPECT_EQ(l->font->Italic(), c.italic);
        EXPECT_EQ(l->font->Underlined(), c.underlined);
        EXPECT_EQ(l->font->StrikeOut(), c.strikeOut);
        EXPECT_EQ(l->font->Bold(), c.bold);
    }
}

TEST(CFontPreview, LookupNamePlatformAndLocaleRule) {
    // An empty German-language record, so on the US locale it is not the locale's record.
    const NameRec empty3 = win(4, u"", 0x0407);
    const struct {
        const char* what;
        std::vector<NameRec> records;
        std::int32_t locale;
        std::string full;
    } cases[] = {
        {"Macintosh then Windows", {mac(4, "A"), win(4, u"B")}, 0x0409, "B"},
        {"Windows then Macintosh", {win(4, u"B"), mac(4, "A")}, 0x0409, "B"},
        {"two Windows, neither the locale: the last",
         {win(4, u"German", 0x0407), win(4, u"French", 0x040C)},
         0x0409,
         "French"},
        {"the locale's record wins outright",
         {win(4, u"US"), win(4, u"German", 0x0407), win(4, u"French", 0x040C)},
         0x0409,
         "US"},
        {"the same on a German system",
         {win(4, u"US"), win(4, u"German", 0x0407), win(4, u"French", 0x040C)},
         0x0407,
         "German"},
        {"only Macintosh: the first non-empty",
         {mac(4, ""), mac(4, "First"), mac(4, "Second")},
         0x0409,
         "First"},
        {"an empty Windows record does not stop a later one",
         {empty3, mac(4, "Mac")},
         0x0409,
         "Mac"},
        {"but one in the locale wins outright, even empty",
         {win(4, u""), mac(4, "Mac")},
         0x0409,
         ""},
        {"other name IDs do not count", {win(1, u"Family"), win(6, u"PS")}, 0x0409, ""},
        {"a language with the sign bit never equals the locale",
         {win(4, u"X", 0x8409), win(4, u"Y", 0x0409)},
         0x0409,
         "Y"},
    };
    // Rule traced by the cases: a Windows record in the system locale wins at once, even when
    // empty; otherwise the last non-empty Windows record is used; failing that, the first
    // non-empty Macintosh record; with none of these the name is empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The locale goes through load so the fake reports it before the assignment reads the
        // names.
        const auto l = load(buildFont({head(), name(c.records)}), c.locale);
        EXPECT_FALSE(l->assignError.has_value());
        EXPECT_EQ(l->font->FullName(), c.full);
    }
}

TEST(CFontPreview, NameStringDecoding) {
    const struct {
        const char* what;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"UTF-16BE", {0, 0x41, 0, 0x72, 0, 0x69, 0, 0x61, 0, 0x6C}, "Arial"},
        {"8-bit", {0x41, 0x72, 0x69, 0x61, 0x6C}, "Arial"},
        {"8-bit is Windows-1252", {0x43, 0x61, 0x66, 0xE9, 0x20, 0x80}, "Caf\xC3\xA9 \xE2\x82\xAC"},
        {"odd last byte dropped", {0, 0x41, 0, 0x42, 0}, "AB"},
        {"first character above U+00FF reads as 8-bit",
         {0x4E, 0x2D, 0x00, 0x41},
         std::string("N-\0A", 4)},
        {"surrogate pair", {0, 0x41, 0xD8, 0x3D, 0xDE, 0x00}, "A\xF0\x9F\x98\x80"},
        {"lone surrogate", {0, 0x41, 0xDC, 0x00}, "A\xEF\xBF\xBD"},
        {"U+00E9 as UTF-16", {0, 0xE9}, "\xC3\xA9"},
    };
    // The first two bytes decide the encoding: a first character up to U+00FF means UTF-16BE,
    // anything else means 8-bit Windows-1252. So {0, 0xE9} is UTF-16 é while 0x41 0x72 (0x4172) is
    // 8-bit "Ar". Output is UTF-8; a lone surrogate becomes U+FFFD.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A raw record on platform 3 with language 0x0409 and name ID 4, holding the bytes exactly
        // as given.
        const auto l = load(buildFont({head(), name({{3, 0x0409, 4, c.bytes}})}));
        EXPECT_EQ(l->font->FullName(), c.text);
    }
}

TEST(CFontPreview, BrokenNamingTables) {
    NameRec beyond = win(4, u"Beyond");
    beyond.offsetOverride = 30000;
    NameRec negative = win(6, u"Negative");
    negative.lengthOverride = 0x8000;
    NameRec zero = win(4, u"ignored", 0x0407);
    zero.lengthOverride = 0;
    const struct {
        const char* what;
        Table table;
        std::optional<int> error;  // of reading FullName
        std::string full;
        bool readFailed;
    } cases[] = {
        {"count 0", name({win(4, u"X")}, 0), err::SubscriptOutOfRange, "", true},
        {"count negative", name({win(4, u"X")}, 0xFFFF), err::SubscriptOutOfRange, "", true},
        {"records beyond the file", name({win(4, u"X")}, 0x7FFF), err::SubscriptOutOfRange, "",
         true},
        // A string that cannot be read ends the read; what came before stays.
        {"string beyond the file", name({win(1, u"Fam"), beyond, win(4, u"Late")}), std::nullopt,
         "", true},
        {"negative string length", name({win(4, u"Early"), negative}), std::nullopt, "Early", true},
        {"zero length keeps an empty string", name({zero, mac(4, "Mac")}), std::nullopt, "Mac",
         false},
    };
    // Count 0xFFFF reads as negative and 0x7FFF puts the records past the end, so both act as no
    // naming table; a record length of 0x8000 reads as negative and fails only that string.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(buildFont({head(), c.table}));
        // Naming problems never affect validity, which depends on the head table alone.
        EXPECT_TRUE(l->font->ValidTrueTypeFile());
        std::string full;
        EXPECT_EQ(errorOf([&] { full = l->font->FullName(); }), c.error);
        EXPECT_EQ(full, c.full);
        // A zero-length string is kept as empty and is not a read failure.
        EXPECT_EQ(!l->font->ReadFailure().empty(), c.readFailed) << l->font->ReadFailure();
    }
    // Strings read before the failure are still there.
    const auto l = load(buildFont({head(), name({win(1, u"Fam"), beyond, win(4, u"Late")})}));
    // "Fam" was read before the unreadable record, so it survives while "Late" after it is never
    // read.
    EXPECT_EQ(l->font->FamilyName(), "Fam");
}

TEST(CFontPreview, ASecondTableOfTheSameKindReplacesTheFirst) {
    const auto l = load(buildFont(
        {head(), name({win(4, u"First")}), os2(0x0020), name({win(4, u"Second")}), os2(0x0001)}));
    // The later OS/2 value 0x0001 sets only italic, so the bold bit from the first OS/2 table is
    // gone as well.
    EXPECT_EQ(l->font->FullName(), "Second");
    EXPECT_TRUE(l->font->Italic());
    EXPECT_FALSE(l->font->Bold());
}

TEST(CFontPreview, FaceNameIsTheFirstCandidateTheFontSystemAccepts) {
    const Bytes bytes = simpleFont(u"Fam", u"Bold", u"Fam Bold", u"Fam-Bold");
    const struct {
        std::set<std::string> known;
        std::string faceName;
        bool installed;
    } cases[] = {
        {{"Fam", "Fam Bold"}, "Fam", true},
        {{"Fam Bold"}, "Fam Bold", true},  // "Fam" " " "Bold" is also the full name here
        {{}, "", false},
    };
    // Candidates are tried in order: family, family plus space plus style, then full name; here
    // they are "Fam", "Fam Bold" and "Fam Bold".
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.write("f.ttf", asString(bytes)).string();
        FakeFontSystem system;
        system.known = c.known;
        {
            // The preview lives only in this block, so any withdrawal its destructor makes shows
            // in removed before the checks below.
            CFontPreview font(system);
            font.setFontFile(path);
            EXPECT_EQ(font.FaceName(), c.faceName);
            EXPECT_EQ(font.Installed(), c.installed);
        }
        // A face that was there before is never added nor removed.
        EXPECT_EQ(system.added.empty(), c.installed);
        EXPECT_TRUE(system.removed.empty());
    }
}

TEST(CFontPreview, AFontAddedForTheObjectIsWithdrawnWhenItGoes) {
    TempDir dir;
    const auto first =
        dir.write("a.ttf", asString(simpleFont(u"Alpha", u"Regular", u"Alpha", u"Alpha"))).string();
    const auto second =
        dir.write("b.ttf", asString(simpleFont(u"Beta", u"Regular", u"Beta", u"Beta"))).string();
    for (const bool broadcast : {false, true}) {
        SCOPED_TRACE(broadcast);
        FakeFontSystem system;
        system.facesOfFile[first] = {"Alpha"};
        system.facesOfFile[second] = {"Beta"};
        {
            CFontPreview font(system);
            font.setBroadcast(broadcast);
            font.setFontFile(first);
            // Not installed, because "Alpha" becomes known only through the preview's own add.
            EXPECT_FALSE(font.Installed());
            EXPECT_EQ(font.FaceName(), "Alpha");
            EXPECT_EQ(system.added, std::vector<std::string>{first});
            EXPECT_TRUE(system.known.count("Alpha"));

            // Another file releases the first one before it is read.
            font.setFontFile(second);
            EXPECT_EQ(system.removed, std::vector<std::string>{first});
            EXPECT_FALSE(system.known.count("Alpha"));
            EXPECT_EQ(font.FaceName(), "Beta");

            // A folder or a missing path only releases the previous font.
            font.setFontFile(dir.str());
            EXPECT_EQ(system.removed, (std::vector<std::string>{first, second}));
            // A folder keeps the previous path but clears the face name and validity.
            EXPECT_EQ(font.FontFile(), second);
            EXPECT_EQ(font.FaceName(), "");
            EXPECT_FALSE(font.ValidTrueTypeFile());
            font.setFontFile(dir.str() + "/missing.ttf");
            EXPECT_EQ(font.FontFile(), second);
        }
        // The folder assignment already released the second file, so the destructor has nothing
        // left to withdraw.
        EXPECT_EQ(system.removed.size(), 2u) << "nothing left to withdraw at the end";
        // Two adds and two removes, each followed by a broadcast only when broadcasting is
        // enabled.
        EXPECT_EQ(system.broadcasts, broadcast ? 4 : 0);
    }
}

TEST(CFontPreview, AFileTheFontSystemRefusesIsNotWithdrawn) {
    TempDir dir;
    const auto path =
        dir.write("a.ttf", asString(simpleFont(u"Alpha", u"Regular", u"Alpha", u"Alpha"))).string();
    for (const bool throws : {false, true}) {
        // Neither path has an entry in facesOfFile, so the add fails and nothing is ever
        // withdrawn.
        FakeFontSystem system;  // adding fails: the file gives no faces
        system.resolverThrows = throws;
        {
            CFontPreview font(system);
            font.setFontFile(path);
            EXPECT_EQ(font.FaceName(), "");
            EXPECT_FALSE(font.Installed());
            // Names come from the file itself and do not depend on the font system, even when
            // every resolve throws.
            EXPECT_EQ(font.FullName(), "Alpha");
        }
        EXPECT_EQ(system.added.size(), 1u);
        EXPECT_TRUE(system.removed.empty());
        // Three candidates before adding, three after.
        EXPECT_EQ(system.resolved, (std::vector<std::string>{"Alpha", "Alpha Regular", "Alpha",
                                                             "Alpha", "Alpha Regular", "Alpha"}));
    }
}

TEST(CFontPreview, RealFonts) {
    const struct {
        const char* path;
        const char* full;
        const char* postScript;
        const char* family;
        bool bold, italic;
    } cases[] = {
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans", "DejaVuSans",
         "DejaVu Sans", false, false},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans Bold",
         "DejaVuSans-Bold", "DejaVu Sans", true, false},
        {"/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
         "Liberation Serif Italic", "LiberationSerif-Italic", "Liberation Serif", false, true},
    };
    int seen = 0;
    for (const auto& c : cases) {
        // Fonts absent from this machine are skipped; the test is skipped only when none was
        // found.
        if (!std::filesystem::exists(c.path)) continue;
        ++seen;
        SCOPED_TRACE(c.path);
        BasicFontSystem system(0x0409);
        CFontPreview font(system);
        font.setFontFile(c.path);
        EXPECT_TRUE(font.ValidTrueTypeFile());
        EXPECT_EQ(font.FullName(), c.full);
        EXPECT_EQ(font.PostscriptName(), c.postScript);
        EXPECT_EQ(font.FamilyName(), c.family);
        EXPECT_EQ(font.Bold(), c.bold);
        EXPECT_EQ(font.Italic(), c.italic);
        EXPECT_FALSE(font.Copyright().empty());
        EXPECT_TRUE(font.ReadFailure().empty());
    }
    if (seen == 0) GTEST_SKIP() << "fonts-dejavu-core and fonts-liberation are not installed";
}

TEST(CFontPreview, ReadsFromMemoryAsFromAFile) {
    // 0x0001 makes the font italic, which the check below confirms.
    const Bytes bytes = simpleFont(u"Fam", u"Italic", u"Fam Italic", u"Fam-Italic", 0x0001);
    BasicFontSystem system(0x0409);
    CFontPreview font(system);
    MemorySource source(bytes);
    // ReadFontSource parses bytes from memory through the same path as a file.
    EXPECT_TRUE(font.ReadFontSource(source));
    EXPECT_EQ(font.FullName(), "Fam Italic");
    EXPECT_TRUE(font.Italic());
}

}  // namespace
}  // namespace typhalor::fonts
