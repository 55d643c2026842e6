#include "fonts/font_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "font_builder.h"
#include "fs/path_helpers.h"
#include "fs/special_folder.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace typhalor::fonts {
namespace {

using namespace testing;  // the font builder
using typhalor::testing::TempDir;
namespace stdfs = std::filesystem;

class RecordingBox : public FontBox {
public:
    void AddItem(const std::string& text) override { items.push_back(text); }
    std::vector<std::string> items;
};

std::string font(const std::u16string& full, const std::u16string& postScript = u"PS") {
    return asString(simpleFont(u"Family", u"Regular", full, postScript));
}

struct Listing {
    RecordingBox box;
    PostScriptNames names;
    std::vector<std::string> skipped;
};

Listing list(const std::vector<std::string>& folders) {
    Listing l;
    BasicFontSystem system(0x0409);
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onSkipped = [&](const std::string& path, const std::string&) {
        l.skipped.push_back(fs::fileNameOfPath(path));
    };
    FillFontList(l.box, folders, env, &l.names);
    return l;
}

TEST(FillFontList, ScanOrderSkipsAndDuplicates) {
    TempDir dir;
    dir.write("Fonts/a.ttf", font(u"Alpha", u"Alpha-Regular"));
    dir.write("Fonts/dup.TTF", font(u"Alpha", u"Alpha-Other"));
    dir.write("Fonts/~temp.ttf", font(u"Tilde"));
    dir.write("Fonts/other.ttfx", font(u"Other"));
    dir.write("Fonts/broken.ttf", "not a font at all");
    dir.write("Fonts/noname.ttf", asString(buildFont({head(), name({win(6, u"OnlyPS")})})));
    dir.write("Fonts/sub/deeper/d.ttf", font(u"Delta"));
    dir.write("Fonts/sub/s.ttf", font(u"Sigma"));
    const Listing l = list({dir.str() + "/Fonts"});

    // Within a folder the order is the directory's; folders come breadth-first.
    ASSERT_EQ(l.box.items.size(), 5u);
    EXPECT_EQ(std::multiset<std::string>(l.box.items.begin(), l.box.items.begin() + 3),
              (std::multiset<std::string>{"Alpha", "Alpha", ""}));
    EXPECT_EQ(l.box.items[3], "Sigma");
    EXPECT_EQ(l.box.items[4], "Delta");
    EXPECT_EQ(l.skipped, std::vector<std::string>{"broken.ttf"});

    // The first listing of a full name gives its PostScript name.
    const std::string firstAlphaPs = l.names.find("Alpha").value_or("");
    EXPECT_TRUE(firstAlphaPs == "Alpha-Regular" || firstAlphaPs == "Alpha-Other");
    EXPECT_EQ(l.names.nameForEditor("Sigma"), "PS");
    EXPECT_EQ(l.names.nameForEditor("Typed By Hand"), "Typed By Hand");
    EXPECT_EQ(l.names.nameForEditor(""), "");
}

TEST(FillFontList, AnInvalidFileDoesNotHideTheFontsAfterIt) {
    TempDir dir;
    // One file per folder makes the order certain: the broken one comes first.
    dir.write("Fonts/1.ttf", "\x00\x01\x00\x00\x00\x00 too short");
    dir.write("Fonts/sub/2.ttf", font(u"After"));
    stdfs::create_directories(dir.path() / "Fonts/sub/folder.ttf");
    const Listing l = list({dir.str() + "/Fonts/"});
    EXPECT_EQ(l.box.items, std::vector<std::string>{"After"});
    EXPECT_EQ(l.skipped, std::vector<std::string>{"1.ttf"});
}

#ifndef _WIN32
TEST(FillFontList, ANamedPipeCalledTtfIsLeftOutWithoutWaiting) {
    TempDir dir;
    stdfs::create_directories(dir.path() / "Fonts/sub");
    typhalor::testing::FifoWatchdog pipe(dir.path() / "Fonts/x.ttf");
    dir.write("Fonts/sub/after.ttf", font(u"After"));
    const Listing l = list({dir.str() + "/Fonts"});
    pipe.stop();
    EXPECT_FALSE(pipe.rescued()) << "the font list waited on the pipe";
    EXPECT_EQ(l.box.items, std::vector<std::string>{"After"});
}
#endif

TEST(FillFontList, FoldersOneAfterAnotherAndEmptyOnes) {
    TempDir dir;
    dir.write("user/u.ttf", font(u"User Font"));
    dir.write("system/s.ttf", font(u"System Font"));
    dir.write("empty/readme.txt", "no fonts here");
    const Listing l = list({dir.str() + "/user", "", dir.str() + "/missing", dir.str() + "/empty",
                            dir.str() + "/system"});
    EXPECT_EQ(l.box.items, (std::vector<std::string>{"User Font", "System Font"}));

    const Listing none = list({dir.str() + "/empty"});
    EXPECT_TRUE(none.box.items.empty());
    EXPECT_EQ(none.names.size(), 0u);
}

// A font system that knows "Alpha" and makes "Sigma" known while s.ttf is added, and notes
// every question in the transcript it shares with the list's notifications.
class NotingFontSystem : public FontSystem {
public:
    explicit NotingFontSystem(std::vector<std::string>& log) : log_(log) {}
    std::string resolveFaceName(const std::string& requested) override {
        log_.push_back("resolve " + requested);
        return known_.count(requested) ? requested : "Fallback";
    }
    bool addFontFile(const std::string& path) override {
        const std::string file = fs::fileNameOfPath(path);
        log_.push_back("add " + file);
        if (file == "s.ttf") known_.insert("Sigma");
        return true;
    }
    void removeFontFile(const std::string& path) override {
        log_.push_back("remove " + fs::fileNameOfPath(path));
        known_.erase("Sigma");
    }
    std::int32_t systemDefaultLocale() override { return 0x0409; }

private:
    std::vector<std::string>& log_;
    std::set<std::string> known_{"Alpha"};
};

// Everything a listing tells, in the order it tells it.
std::vector<std::string> transcript(
    const std::function<void(FontBox&, const FontListEnvironment&, PostScriptNames&)>& fill) {
    std::vector<std::string> log;
    NotingFontSystem system(log);
    class NotingBox : public FontBox {
    public:
        explicit NotingBox(std::vector<std::string>& log) : log_(log) {}
        void AddItem(const std::string& text) override { log_.push_back("entry " + text); }

    private:
        std::vector<std::string>& log_;
    } box(log);
    FontListEnvironment env;
    env.fontSystem = &system;
    env.onSkipped = [&](const std::string& path, const std::string& reason) {
        log.push_back("skip " + fs::fileNameOfPath(path) + ": " + reason);
    };
    env.onRead = [&](const std::string& path, const CFontPreview& f) {
        log.push_back("read " + fs::fileNameOfPath(path) + " " + f.FamilyName() + "/" +
                      f.SubFamilyName() + " " + std::to_string(f.WeightClass()) +
                      (f.Italic() ? " italic" : "") + " face " + f.FaceName());
    };
    env.onListed = [&](const std::string& path, const std::string& full, const std::string& ps) {
        log.push_back("listed " + fs::fileNameOfPath(path) + " " + full + " " + ps);
    };
    PostScriptNames names;
    fill(box, env, names);
    log.push_back("names " + std::to_string(names.size()));
    return log;
}

TEST(FillFontList, FilesReadAheadGiveTheSameListAsFilesReadThen) {
    TempDir dir;
    NameRec beyond = win(4, u"Beyond");
    beyond.offsetOverride = 30000;
    dir.write("Fonts/a.ttf", font(u"Alpha", u"Alpha-Regular"));
    dir.write("Fonts/dup.TTF", font(u"Alpha", u"Alpha-Other"));
    dir.write("Fonts/~temp.ttf", font(u"Tilde"));
    dir.write("Fonts/broken.ttf", "not a font at all");
    dir.write("Fonts/noname.ttf", asString(buildFont({head(), name({win(6, u"OnlyPS")})})));
    // A string beyond the file ends the read: the names before it stay, the rest are empty.
    dir.write("Fonts/damaged.ttf",
              asString(buildFont({head(), name({win(1, u"Fam"), beyond, win(6, u"Late")})})));
    dir.write("Fonts/sub/s.ttf", asString(simpleFont(u"Sigma", u"Italic", u"Sigma", u"Sg", 1)));
    dir.write("Fonts/sub/deeper/d.ttf", font(u"Delta"));
    dir.write("More/m.ttf", font(u"More"));
    const std::vector<std::string> folders =
        GetFontsFolder({dir.str() + "/Fonts", dir.str() + "/missing", dir.str() + "/More"});

    const auto now =
        transcript([&](FontBox& box, const FontListEnvironment& env, PostScriptNames& names) {
            FillFontList(box, folders, env, &names);
        });
    const auto ahead =
        transcript([&](FontBox& box, const FontListEnvironment& env, PostScriptNames& names) {
            FontListReadAhead reading(folders);
            auto read = reading.take(folders);
            ASSERT_TRUE(read.has_value());
            FillFontList(box, std::move(*read), env, &names);
        });
    EXPECT_EQ(ahead, now);

    // The transcript shows what it should, so that equal ones say something.
    const auto has = [&](const std::string& line) {
        return std::find(now.begin(), now.end(), line) != now.end();
    };
    EXPECT_TRUE(has("read damaged.ttf Fam/ 0 face ")) << ::testing::PrintToString(now);
    EXPECT_TRUE(has("listed damaged.ttf  ")) << ::testing::PrintToString(now);
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const std::string& l) {
        return l.starts_with("skip broken.ttf: ");
    }));
    EXPECT_TRUE(has("read s.ttf Sigma/Italic 0 italic face Sigma"))
        << ::testing::PrintToString(now);
    EXPECT_TRUE(has("remove s.ttf"));
    EXPECT_EQ(now.back(), "names 4");
    EXPECT_EQ(std::count_if(now.begin(), now.end(),
                            [](const std::string& l) { return l.starts_with("entry "); }),
              7);
    EXPECT_EQ(std::find(now.begin(), now.end(), "entry More") - now.begin(),
              static_cast<std::ptrdiff_t>(now.size()) - 3)
        << "the second folder's entry comes last";
}

TEST(FontListReadAhead, HandsOverOnceAndOnlyTheFoldersAskedFor) {
    TempDir dir;
    dir.write("Fonts/a.ttf", font(u"Alpha"));
    const std::vector<std::string> folders = GetFontsFolder({dir.str() + "/Fonts"});
    FontListReadAhead reading(folders);
    EXPECT_FALSE(reading.take(GetFontsFolder({dir.str() + "/Other"})).has_value());
    EXPECT_FALSE(reading.take(folders).has_value()) << "handed over already";

    FontListReadAhead again(folders);
    const auto read = again.take(folders);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(fs::fileNameOfPath(read->files[0].path), "a.ttf");
    EXPECT_TRUE(read->files[0].tables.valid);
}

TEST(FontsFolder, OneTrailingSeparatorAndThePlatformDefaults) {
    const std::string s(1, fs::Separator);
    EXPECT_EQ(GetFontsFolder({s + "a" + s + "fonts", "", s + "b" + s + s, s}),
              (std::vector<std::string>{s + "a" + s + "fonts" + s, s + "b" + s, s}));
    const auto defaults = GetFontsFolder();
#ifdef _WIN32
    EXPECT_EQ(GetFontsFolder({"C:\\"}), std::vector<std::string>{"C:\\"});
    // The user's own fonts first, then the shell's Fonts folder, and nothing else.
    const std::string fonts = fs::GetSpecialFolderPath(fs::CSIDL_FONTS);
    ASSERT_GT(fonts.size(), 7u);
    EXPECT_EQ(fonts.substr(1, 2), ":\\") << fonts;
    EXPECT_EQ(fonts.back(), '\\');
    EXPECT_TRUE(fs::folderExists(fonts)) << fonts;
    const std::string local = fs::GetSpecialFolderPath(fs::CSIDL_LOCAL_APPDATA);
    ASSERT_GT(local.size(), 7u);
    EXPECT_NE(local, fonts);
    EXPECT_EQ(defaults, (std::vector<std::string>{local + "Microsoft\\Windows\\Fonts\\", fonts}));
#else
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "/usr/share/fonts/"), defaults.end());
    EXPECT_NE(std::find(defaults.begin(), defaults.end(), "/usr/local/share/fonts/"),
              defaults.end());
#endif
}

TEST(PostScriptNames, FirstListingWinsAndEmptyNamesAreNotKept) {
    PostScriptNames names;
    names.add("Arial Bold", "Arial-BoldMT");
    names.add("Arial Bold", "Other-Bold");
    names.add("No PS", "");
    names.add("", "Orphan");
    EXPECT_EQ(names.nameForEditor("Arial Bold"), "Arial-BoldMT");
    EXPECT_EQ(names.nameForEditor("arial bold"), "arial bold");  // exact match only
    EXPECT_EQ(names.nameForEditor("No PS"), "No PS");
    EXPECT_EQ(names.size(), 1u);
}

TEST(Locale, WindowsIdentifiersOfLocaleNames) {
    const struct {
        const char* name;
        std::int32_t lcid;
    } cases[] = {
        {"en_US", 0x0409}, {"en_US.UTF-8", 0x0409}, {"de_DE", 0x0407}, {"de_DE.UTF-8@euro", 0x0407},
        {"de_AT", 0x0C07}, {"fr", 0x040C},          {"pt-BR", 0x0416}, {"pt_PT", 0x0816},
        {"en_GB", 0x0809}, {"ja_JP.eucJP", 0x0411}, {"zh_TW", 0x0404}, {"de_XX", 0x0407},
        {"C", 0x0409},     {"POSIX", 0x0409},       {"", 0x0409},      {"xx_YY", 0x0409},
    };
    for (const auto& c : cases) EXPECT_EQ(lcidFromLocaleName(c.name), c.lcid) << c.name;
}

}  // namespace
}  // namespace typhalor::fonts
