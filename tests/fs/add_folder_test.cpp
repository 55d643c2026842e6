#include "fs/add_folder.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/runtime_error.h"
#include "fs/code_page.h"
#include "fs/file_system_object.h"
#include "fs/path_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::ScriptedDialogs;
using testing::TempDir;

const std::string Sep(1, Separator);

std::string folderPath(const TempDir& dir, const std::string& relative = {}) {
    return relative.empty() ? dir.str() + Sep : dir.str() + Sep + relative + Sep;
}

void makeFolders(const TempDir& dir, std::initializer_list<const char*> relatives) {
    for (const char* r : relatives) stdfs::create_directories(dir.path() / r);
}

// Runs the scan from one starting folder and returns the collection.
FolderCollection scan(const std::string& start, const ScanEnvironment& env = {}) {
    FolderCollection folders{start};
    bool recurse = true;
    GetSubDirectories2016(folders, recurse, env);
    return folders;
}

// Depth of an item below the starting folder, counted in separators.
int depthBelow(const std::string& start, const std::string& item) {
    return static_cast<int>(std::count(item.begin() + static_cast<std::ptrdiff_t>(start.size()),
                                       item.end(), Separator));
}

// The platform's folder queries, with chosen attributes, root answers and failures put on
// top for named folders.
class FakeFileSystemObject : public FileSystemObject {
public:
    struct Rules {
        std::map<std::string, int> attributes;
        std::set<std::string> roots;
        // Listing the folder visits the first `after` names and then fails with `number`.
        struct Failure {
            int number;
            int after;
        };
        std::map<std::string, Failure> listingFailures;
        std::map<std::string, int> getFolderFailures;
        bool sortedListing = false;  // sub-folders in name order instead of the platform's
    };

    explicit FakeFileSystemObject(const Rules& rules)
        : rules_(rules), real_(makeFileSystemObject()) {}

    std::unique_ptr<FsFolder> getFolder(const std::string& path) override {
        if (auto it = rules_.getFolderFailures.find(path); it != rules_.getFolderFailures.end())
            throw RuntimeError(it->second);
        return std::make_unique<Folder>(rules_, path, real_->getFolder(path));
    }
    std::string identity(const std::string& path) override { return real_->identity(path); }
    void forgetFacts() override { real_->forgetFacts(); }

private:
    class Folder : public FsFolder {
    public:
        Folder(const Rules& rules, std::string path, std::unique_ptr<FsFolder> real)
            : rules_(rules), path_(std::move(path)), real_(std::move(real)) {}
        bool isRootFolder() override { return rules_.roots.count(path_) > 0; }
        int attributes() override {
            const auto it = rules_.attributes.find(path_);
            return it != rules_.attributes.end() ? it->second : real_->attributes();
        }
        void forEachSubFolder(const std::function<void(const std::string&)>& visit) override {
            const auto it = rules_.listingFailures.find(path_);
            if (it == rules_.listingFailures.end() && !rules_.sortedListing)
                return real_->forEachSubFolder(visit);
            // Visit in a fixed order so the test knows which names came before the failure.
            std::vector<std::string> names;
            real_->forEachSubFolder([&](const std::string& n) { names.push_back(n); });
            std::sort(names.begin(), names.end());
            const int count = it == rules_.listingFailures.end()
                                  ? static_cast<int>(names.size())
                                  : std::min(it->second.after, static_cast<int>(names.size()));
            for (int i = 0; i < count; ++i) visit(names[static_cast<std::size_t>(i)]);
            if (it != rules_.listingFailures.end()) throw RuntimeError(it->second.number);
        }

    private:
        const Rules& rules_;
        std::string path_;
        std::unique_ptr<FsFolder> real_;
    };

    const Rules& rules_;
    std::unique_ptr<FileSystemObject> real_;
};

ScanEnvironment fakeEnvironment(const FakeFileSystemObject::Rules& rules, Dialogs* dialogs) {
    ScanEnvironment env;
    env.dialogs = dialogs;
    env.createFileSystemObject = [&rules] { return std::make_unique<FakeFileSystemObject>(rules); };
    return env;
}

TEST(GetSubDirectories2016, ListsTheTreeBreadthFirst) {
    TempDir dir;
    makeFolders(dir, {"A/B/C", "A/B2", "D/E", "F"});
    dir.write("A/file.txt", "x");
    const std::string start = folderPath(dir);
    int pumped = 0;
    ScanEnvironment env;
    env.processEvents = [&] { ++pumped; };
    const FolderCollection got = scan(start, env);

    const std::set<std::string> expected{start,
                                         folderPath(dir, "A"),
                                         folderPath(dir, "D"),
                                         folderPath(dir, "F"),
                                         folderPath(dir, "A/B"),
                                         folderPath(dir, "A/B2"),
                                         folderPath(dir, "D/E"),
                                         folderPath(dir, "A/B/C")};
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(got.front(), start);
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_LE(depthBelow(start, got[i - 1]), depthBelow(start, got[i])) << got[i];
        EXPECT_EQ(got[i].back(), Separator);
    }
    // Folders one level down are grouped by parent, parents in collection order.
    const auto pos = [&](const std::string& rel) {
        return std::find(got.begin(), got.end(), folderPath(dir, rel)) - got.begin();
    };
    EXPECT_EQ(std::abs(pos("A/B") - pos("A/B2")), 1);
    EXPECT_EQ(pos("A") < pos("D"), pos("A/B") < pos("D/E"));
    EXPECT_GT(pumped, 0);
}

TEST(GetSubDirectories2016, StartingFolderWithoutSubFoldersOrMissing) {
    TempDir dir;
    dir.write("only-a-file.ttf", "x");
    EXPECT_EQ(scan(folderPath(dir)), FolderCollection{folderPath(dir)});
    const std::string missing = folderPath(dir, "missing");
    EXPECT_EQ(scan(missing), FolderCollection{missing});
}

TEST(GetSubDirectories2016, SkipsBadNamesWithEverythingBelow) {
    TempDir dir;
    makeFolders(dir, {"good/deeper", "what?/below", "ctl\x01/below", "euro\xE2\x82\xAC/below",
                      "han\xE4\xB8\xAD/below", ".hidden/below", "caf\xC3\xA9"});
    const FolderCollection got = scan(folderPath(dir));
    // Names are UTF-8 here: characters outside Windows-1252 ("€", "中") are reachable and kept.
    const std::set<std::string> expected{folderPath(dir),
                                         folderPath(dir, "good"),
                                         folderPath(dir, "good/deeper"),
                                         folderPath(dir, ".hidden"),
                                         folderPath(dir, ".hidden/below"),
                                         folderPath(dir, "caf\xC3\xA9"),
                                         folderPath(dir, "euro\xE2\x82\xAC"),
                                         folderPath(dir, "euro\xE2\x82\xAC/below"),
                                         folderPath(dir, "han\xE4\xB8\xAD"),
                                         folderPath(dir, "han\xE4\xB8\xAD/below")};
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_EQ(got.size(), expected.size());
}

TEST(GetSubDirectories2016, PathsOf260CharactersAreNotDescendedInto) {
    TempDir dir;
    const std::string start = folderPath(dir);
    // A sub-folder whose own path (with its separator) is exactly 260 characters long.
    const std::size_t nameLength = 260 - start.size() - 1;
    ASSERT_LT(nameLength, 256u) << "temp folder path too short for this test";
    const std::string longName(nameLength, 'n');
    makeFolders(dir, {(longName + "/child").c_str(), "short/child"});
    const FolderCollection got = scan(start);
    EXPECT_EQ(characterCount(folderPath(dir, longName)), 260u);
    const std::set<std::string> expected{start, folderPath(dir, longName), folderPath(dir, "short"),
                                         folderPath(dir, "short/child")};
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
}

TEST(GetSubDirectories2016, HiddenSystemFoldersAreNeitherListedNorDescended) {
    TempDir dir;
    makeFolders(dir, {"sys22/child", "sys1046/child", "plain/child", "ro23/child"});
    const std::string start = folderPath(dir);
    FakeFileSystemObject::Rules rules;
    rules.attributes[folderPath(dir, "sys22")] = 22;
    rules.attributes[folderPath(dir, "sys1046")] = 1046;
    rules.attributes[folderPath(dir, "ro23")] = 23;  // read-only too: not the exact value
    ScriptedDialogs dialogs;
    const FolderCollection got = scan(start, fakeEnvironment(rules, &dialogs));
    const std::set<std::string> expected{start, folderPath(dir, "plain"),
                                         folderPath(dir, "plain/child"), folderPath(dir, "ro23"),
                                         folderPath(dir, "ro23/child")};
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST(GetSubDirectories2016, HiddenSystemStartingFolderIsListedOnlyWhenItIsARoot) {
    TempDir dir;
    makeFolders(dir, {"child"});
    const std::string start = folderPath(dir);
    for (const bool root : {false, true}) {
        FakeFileSystemObject::Rules rules;
        rules.attributes[start] = 22;
        if (root) rules.roots.insert(start);
        const FolderCollection got = scan(start, fakeEnvironment(rules, nullptr));
        if (root) {
            EXPECT_EQ(got, (FolderCollection{start, folderPath(dir, "child")}));
        } else {
            EXPECT_EQ(got, FolderCollection{start});  // kept, but not looked into
        }
    }
}

TEST(GetSubDirectories2016, RefusedListingRemovesTheFolderAndKeepsWhatWasFound) {
    TempDir dir;
    makeFolders(dir, {"A/a1/deep", "A/a2", "B/b1"});
    const std::string start = folderPath(dir);
    const struct {
        int number;
        bool removed;
    } cases[] = {{err::PermissionDenied, true},
                 {err::PathNotFound, true},
                 {err::PathFileAccessError, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        FakeFileSystemObject::Rules rules;
        rules.listingFailures[folderPath(dir, "A")] = {c.number, 1};  // a1 comes, then the failure
        ScriptedDialogs dialogs;
        const FolderCollection got = scan(start, fakeEnvironment(rules, &dialogs));
        std::set<std::string> expected{start, folderPath(dir, "A/a1"), folderPath(dir, "A/a1/deep"),
                                       folderPath(dir, "B"), folderPath(dir, "B/b1")};
        if (!c.removed) expected.insert(folderPath(dir, "A"));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(dialogs.shown.empty()) << "listing failures are never reported";
    }
}

TEST(GetSubDirectories2016, RefusedStartingFolderIsRemovedToo) {
    TempDir dir;
    makeFolders(dir, {"A"});
    FakeFileSystemObject::Rules rules;
    rules.listingFailures[folderPath(dir)] = {err::PermissionDenied, 0};
    FolderCollection folders{folderPath(dir, "A"), folderPath(dir)};
    bool recurse = true;
    GetSubDirectories2016(folders, recurse, fakeEnvironment(rules, nullptr));
    EXPECT_EQ(folders, FolderCollection{folderPath(dir, "A")});
}

TEST(GetSubDirectories2016, UnreadableFolderIsRemoved) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permissions; the Windows listing is tested in tests/win";
#else
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse a listing";
    TempDir dir;
    makeFolders(dir, {"locked/inner", "open"});
    stdfs::permissions(dir.path() / "locked", stdfs::perms::none);
    const FolderCollection got = scan(folderPath(dir));
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{folderPath(dir), folderPath(dir, "open")}));
#endif
}

TEST(GetSubDirectories2016, FailuresAreReportedWithTheirStatementNumbers) {
    TempDir dir;
    makeFolders(dir, {"A/X/below", "B"});
    const std::string start = folderPath(dir);
    FakeFileSystemObject::Rules rules;
    rules.getFolderFailures[folderPath(dir, "A/X")] = err::InvalidProcedureCall;
    ScriptedDialogs dialogs;
    const FolderCollection got = scan(start, fakeEnvironment(rules, &dialogs));
    // X: its folder object fails (112), so does the attribute test (116) whose failure
    // enters the listing, which then fails quietly. The final pass of each level above
    // tests X again and fails at its attribute test (158); entering the branch, it appends
    // X anyway.
    EXPECT_EQ(dialogs.reportLines(), (std::vector<int>{112, 116, 158, 158}));
    ASSERT_FALSE(dialogs.reports().empty());
    EXPECT_NE(dialogs.reports()[0].find(
                  "in Orvandel2021/08/31.AddFolder.GetSubDirectories2016 at line 112"),
              std::string::npos)
        << dialogs.reports()[0];
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
              (std::set<std::string>{start, folderPath(dir, "A"), folderPath(dir, "B"),
                                     folderPath(dir, "A/X")}));
}

TEST(GetSubDirectories2016, FolderObjectThatCannotBeCreatedIsReportedAt100) {
    TempDir dir;
    makeFolders(dir, {"A"});
    ScriptedDialogs dialogs;
    ScanEnvironment env;
    env.dialogs = &dialogs;
    env.createFileSystemObject = []() -> std::unique_ptr<FileSystemObject> {
        throw RuntimeError(err::CannotCreateObject);
    };
    const FolderCollection got = scan(folderPath(dir), env);
    ASSERT_FALSE(dialogs.reportLines().empty());
    EXPECT_EQ(dialogs.reportLines()[0], 100);
    EXPECT_EQ(got, FolderCollection{folderPath(dir)});
}

TEST(GetSubDirectories2016, LinkCyclesEndAndEachRealFolderIsListedOnce) {
    TempDir dir;
    makeFolders(dir, {"A/B/C", "D"});
    stdfs::create_directory_symlink(dir.path(), dir.path() / "A/B/C/to-top");
    stdfs::create_directory_symlink(dir.path() / "A", dir.path() / "A/B/to-parent");
    stdfs::create_directory_symlink(dir.path() / "A/B", dir.path() / "D/to-B");  // not a cycle
    stdfs::create_directory_symlink(dir.path() / "D", dir.path() / "D/self");
    const FolderCollection got = scan(folderPath(dir));
    std::set<std::string> real;
    for (const auto& f : got) real.insert(stdfs::canonical(f).string());
    EXPECT_EQ(real.size(), got.size()) << "a folder was listed twice";
    EXPECT_EQ(real.size(), 5u);  // the start, A, A/B, A/B/C, D
}

TEST(GetSubDirectories2016, ALinkLeftOutDoesNotHideTheFolderItLeadsTo) {
    // A link met before its target and then left out, as Windows' hidden junction
    // "Documents and Settings" -> "Users" is: the target and everything below it stay.
    TempDir dir;
    makeFolders(dir, {"Users/Alice/Docs"});
    const std::string start = folderPath(dir);
    const std::string longName(260 - start.size() - 1, 'L');  // its path is 260 characters
    ASSERT_LT(longName.size(), 256u) << "temp folder path too short for this test";
    const struct {
        const char* what;
        std::string link;
        int attributes;      // 0: its own
        int listingFailure;  // 0: none
        bool linkInResult;
    } cases[] = {
        {"hidden system junction", "Documents and Settings", 1046, 0, false},
        {"listing refused", "Documents and Settings", 0, err::PermissionDenied, false},
        {"path too long", longName, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stdfs::create_directory_symlink(dir.path() / "Users", dir.path() / c.link);
        FakeFileSystemObject::Rules rules;
        rules.sortedListing = true;  // the link's name sorts before "Users"
        if (c.attributes) rules.attributes[folderPath(dir, c.link)] = c.attributes;
        if (c.listingFailure)
            rules.listingFailures[folderPath(dir, c.link)] = {c.listingFailure, 0};
        const FolderCollection got = scan(start, fakeEnvironment(rules, nullptr));
        std::set<std::string> expected{start, folderPath(dir, "Users"),
                                       folderPath(dir, "Users/Alice"),
                                       folderPath(dir, "Users/Alice/Docs")};
        if (c.linkInResult) expected.insert(folderPath(dir, c.link));
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
        EXPECT_EQ(got.size(), expected.size());
        stdfs::remove(dir.path() / c.link);
    }
}

TEST(ListFiles, ReturnsFilesOnlyHiddenIncludedFoldersNever) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX links and pipes; the Windows listing is tested in tests/win";
#else
    TempDir dir;
    dir.write("a.ttf", "x");
    dir.write("B.TTF", "x");
    dir.write(".hidden.ttf", "x");
    dir.write("c.ttfx", "x");
    dir.write("d.ttf.bak", "x");
    stdfs::create_directories(dir.path() / "folder.ttf");
    stdfs::create_symlink(dir.path() / "a.ttf", dir.path() / "link.ttf");
    stdfs::create_symlink(dir.path() / "gone", dir.path() / "dangling.ttf");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.ttf").c_str(), 0644), 0);  // no file to read
    for (const std::string& folder : {dir.str(), dir.str() + Sep}) {
        const FileNameArray files = ListFiles(folder, "*.ttf");
        EXPECT_EQ(std::set<std::string>(files.names().begin(), files.names().end()),
                  (std::set<std::string>{"a.ttf", "B.TTF", ".hidden.ttf", "link.ttf"}));
        EXPECT_EQ(files.lowerBound(), 1);
        EXPECT_EQ(files.upperBound(), 4);
    }
    EXPECT_EQ(ListFiles(dir.str(), "*.*").upperBound(), 6);  // the four, c.ttfx, d.ttf.bak
#endif
}

TEST(ListFiles, NothingMatchedGivesTheSingleIndexZero) {
    TempDir dir;
    dir.write("a.psd", "x");
    for (const auto& folder : {dir.str(), dir.str() + "/missing"}) {
        const FileNameArray files = ListFiles(folder, "*.ttf");
        EXPECT_EQ(files.lowerBound(), 0);
        EXPECT_EQ(files.upperBound(), 0);
        EXPECT_EQ(files[0], "");
        try {
            (void)files[1];
            ADD_FAILURE() << "index 1 of an empty array";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::SubscriptOutOfRange);
        }
    }
}

TEST(ListFiles, GrowsPast150Names) {
    TempDir dir;
    std::set<std::string> written;
    for (int i = 0; i < 151; ++i) {
        const std::string name = "f" + std::to_string(i) + ".psd";
        dir.write(name, "");
        written.insert(name);
    }
    const FileNameArray files = ListFiles(dir.str(), "*.psd");
    EXPECT_EQ(files.lowerBound(), 1);
    EXPECT_EQ(files.upperBound(), 151);
    std::set<std::string> got;
    for (int i = 1; i <= files.upperBound(); ++i) got.insert(files[i]);
    EXPECT_EQ(got, written);
}

TEST(IsExistingFile, RegularFilesOnlyWhateverTheirPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX pipes and devices; the Windows test is in tests/win";
#else
    TempDir dir;
    const auto file = dir.write("a.ttf", "x");
    const auto locked = dir.write("locked.ttf", "x");
    stdfs::permissions(locked, stdfs::perms::none);
    const auto pipe = dir.path() / "pipe.psd";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_TRUE(IsExistingFile(file.string()));
    EXPECT_TRUE(IsExistingFile(locked.string()));
    EXPECT_FALSE(IsExistingFile(dir.str()));
    EXPECT_FALSE(IsExistingFile(dir.str() + "/missing"));
    EXPECT_FALSE(IsExistingFile(""));
    // Opening these would wait for a writer or read a device: they are not documents.
    EXPECT_FALSE(IsExistingFile(pipe.string()));
    EXPECT_FALSE(IsExistingFile("/dev/null"));
#endif
}

TEST(HasBadNameCharacter, CodesOfTheWindows1252CodePageAndOfUtf8Names) {
    const struct {
        const char* name;
        bool bad;      // against Windows-1252
        bool badUtf8;  // against the name's own characters (POSIX)
    } cases[] = {
        {"", false, false},
        {"Fonts", false, false},
        {"~ and { } !", false, false},
        {"caf\xC3\xA9", false, false},  // U+00E9 is 0xE9
        {"\xC2\xA0", false, false},     // U+00A0 is 160, just past the control range
        {"what?", true, true},
        {"tab\there", true, true},          // below 32
        {"del\x7F", true, true},            // 127
        {"euro\xE2\x82\xAC", true, false},  // U+20AC is 0x80
        {"\xC5\xA0", true, false},          // U+0160 is 0x8A
        {"\xC2\x9F", true, true},           // U+009F has no place in the code page: "?"
        {"\xE4\xB8\xAD", true, false},      // not representable: "?"
        {"\xFF", true, true},               // not UTF-8 at all
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasBadNameCharacter(c.name, &systemAnsiCodePage()), c.bad) << c.name;
        EXPECT_EQ(HasBadNameCharacter(c.name, nullptr), c.badUtf8) << c.name;
#ifndef _WIN32
        EXPECT_EQ(HasBadNameCharacter(c.name), c.badUtf8) << c.name;
#endif
    }
}

TEST(MatchesPattern, CaseInsensitiveWithoutShortNameQuirks) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"a.ttf", "*.ttf", true},   {"A.TTF", "*.ttf", true},
        {"a.ttfx", "*.ttf", false}, {"a.ttf.bak", "*.ttf", false},
        {".ttf", "*.ttf", true},    {"noext", "*.*", true},
        {"x.Psd", "*.psd", true},   {"ab", "a?", true},
        {"a", "a?", false},         {"caf\xC3\xA9.ttf", "caf?.ttf", true},
        {"x.ttf", "y*", false},     {"abcabd", "*abd", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST(FileSystemObject, PosixFactsMapToWindowsAttributes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX facts; the Windows folder object is tested in tests/win";
#else
    TempDir dir;
    makeFolders(dir, {"plain", ".dot", "ro"});
    stdfs::create_directory_symlink(dir.path() / "plain", dir.path() / "link");
    stdfs::permissions(
        dir.path() / "ro",
        stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
        stdfs::perm_options::remove);
    auto fso = makeFileSystemObject();
    const struct {
        const char* relative;
        int attributes;
    } cases[] = {{"plain", 16}, {".dot", 18}, {"link", 1040}, {"ro", 17}};
    for (const auto& c : cases) {
        EXPECT_EQ(fso->getFolder(folderPath(dir, c.relative))->attributes(), c.attributes)
            << c.relative;
        EXPECT_FALSE(fso->getFolder(folderPath(dir, c.relative))->isRootFolder());
    }
    EXPECT_TRUE(fso->getFolder("/")->isRootFolder());
    EXPECT_EQ(fso->identity(folderPath(dir, "link")), fso->identity(folderPath(dir, "plain")));
    const auto file = dir.write("f.txt", "x");
    for (const std::string& bad : {folderPath(dir, "missing"), file.string()}) {
        try {
            fso->getFolder(bad);
            ADD_FAILURE() << bad;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), err::PathNotFound);
        }
    }
#endif
}

// One object answers existence, folder object and identity of a path from one look-up: the
// answers must be those of separate look-ups, path by path, and what changed shows once the
// object is told to forget.
TEST(FileSystemObject, SharedLookUpsAnswerAsSeparateOnesDo) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX links and stat; the Windows folder object is tested in tests/win";
#else
    TempDir dir;
    makeFolders(dir, {"plain"});
    const auto file = dir.write("f.txt", "x");
    stdfs::create_directory_symlink(dir.path() / "plain", dir.path() / "link");
    stdfs::create_symlink(file, dir.path() / "file-link");
    stdfs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
    const std::string base = dir.str() + Sep;
    auto fso = makeFileSystemObject();
    for (const char* name : {"plain", "link", "f.txt", "file-link", "dangling", "missing"}) {
        for (const std::string& path : {base + name, base + name + Sep}) {
            SCOPED_TRACE(path);
            struct stat st {};
            const bool statable = ::stat(path.c_str(), &st) == 0;
            const std::string identity = fso->identity(path);
            EXPECT_EQ(identity, statable
                                    ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                                    : std::string());
            EXPECT_EQ(fso->folderExists(path), folderExists(path));
            bool gotFolder = true;
            try {
                (void)fso->getFolder(path);
            } catch (const RuntimeError& e) {
                EXPECT_EQ(e.number(), err::PathNotFound);
                gotFolder = false;
            }
            EXPECT_EQ(gotFolder, folderExists(path));
        }
    }

    const std::string plain = folderPath(dir, "plain");
    auto folder = fso->getFolder(plain);
    EXPECT_EQ(folder->attributes(), attr::Directory);
    const std::string identity = fso->identity(plain);
    stdfs::permissions(dir.path() / "plain", stdfs::perms::owner_write,
                       stdfs::perm_options::remove);
    fso->forgetFacts();
    EXPECT_EQ(folder->attributes(), attr::Directory | attr::ReadOnly);
    // Another folder under the old name (made while the first exists, so it is another).
    stdfs::create_directory(dir.path() / "other");
    stdfs::remove(dir.path() / "plain");
    stdfs::rename(dir.path() / "other", dir.path() / "plain");
    fso->forgetFacts();
    EXPECT_TRUE(fso->folderExists(plain));
    EXPECT_EQ(folder->attributes(), attr::Directory);
    EXPECT_NE(fso->identity(plain), identity);
    stdfs::remove(dir.path() / "plain");
    fso->forgetFacts();
    EXPECT_FALSE(fso->folderExists(plain));
    EXPECT_EQ(fso->identity(plain), "");
    try {
        (void)folder->attributes();
        ADD_FAILURE() << "attributes of a removed folder";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::PathNotFound);
    }
#endif
}

TEST(AnsiCodePage, DecodesWindows1252) {
    const std::uint8_t bytes[] = {'A', 0xE9, 0x80, 0x8A, 0x81, 0xFF};
    EXPECT_EQ(systemAnsiCodePage().decode(bytes), "A\xC3\xA9\xE2\x82\xAC\xC5\xA0\xC2\x81\xC3\xBF");
}

}  // namespace
}  // namespace typhalor::fs

#ifndef _WIN32
namespace typhalor::fs {
namespace {

// The file attributes follow the folder scan's mapping; a dot file that is writable is
// exactly hidden + archive (34), a read-only one adds read-only.
TEST(FileAttributes, MapPosixFactsOntoWindowsValues) {
    testing::TempDir dir;
    const auto plain = dir.write("plain.psd", "x").string();
    const auto hidden = dir.write(".hidden.psd", "x").string();
    const auto readOnly = dir.write(".readonly.psd", "x").string();
    std::filesystem::permissions(readOnly,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::filesystem::create_directory(dir.path() / ".folder");
    EXPECT_EQ(fileAttributes(plain), attr::Archive);
    EXPECT_EQ(fileAttributes(hidden), 34);
    EXPECT_EQ(fileAttributes(readOnly), 35);
    EXPECT_EQ(fileAttributes((dir.path() / ".folder").string()), attr::Directory | attr::Hidden);
    try {
        fileAttributes((dir.path() / "missing").string());
        FAIL() << "no error for a missing path";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::FileNotFound);
    }
}

}  // namespace
}  // namespace typhalor::fs
#endif
