// The folder scan over an implementation of the folder queries (see scan_cases.h).
#include "scan_cases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/runtime_error.h"
#include "fs/add_folder.h"
#include "support/scripted_dialogs.h"

#ifdef _WIN32
#include <windows.h>

#include "core/utf8.h"
#else
#include <unistd.h>
#endif

namespace typhalor::fs::scantest {
namespace {

namespace stdfs = std::filesystem;
using typhalor::testing::ScriptedDialogs;
using typhalor::testing::TempDir;

// Depth of an item below the starting folder, counted in separators.
int depthBelow(const std::string& start, const std::string& item) {
    return static_cast<int>(std::count(item.begin() + static_cast<std::ptrdiff_t>(start.size()),
                                       item.end(), Separator));
}

std::set<std::string> asSet(const FolderCollection& folders) {
    return {folders.begin(), folders.end()};
}

// Folder queries with chosen attributes, root answers and failures put on top of the
// implementation under test for named folders.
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

    FakeFileSystemObject(const Rules& rules, std::unique_ptr<FileSystemObject> real)
        : rules_(rules), real_(std::move(real)) {}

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

// The scan from one starting folder over the implementation under test, or over `env`'s
// own when it names one.
FolderCollection scan(const std::string& start, ScanEnvironment env = {}) {
    if (!env.createFileSystemObject) env.createFileSystemObject = FolderScan::GetParam().make;
    FolderCollection folders{start};
    bool recurse = true;
    GetSubDirectories2016(folders, recurse, env);
    return folders;
}

ScanEnvironment fakeEnvironment(const FakeFileSystemObject::Rules& rules, Dialogs* dialogs) {
    ScanEnvironment env;
    env.dialogs = dialogs;
    env.createFileSystemObject = [&rules, make = FolderScan::GetParam().make] {
        return std::make_unique<FakeFileSystemObject>(rules, make());
    };
    return env;
}

// A link to a folder, where the platform lets the test make one. Windows asks a privilege
// for it, and Wine 8 cannot make one at all: CreateSymbolicLinkW answers TRUE and leaves
// nothing behind (last error 203), and std::filesystem's links fail "Function not
// implemented".
bool makeFolderLink(const stdfs::path& target, const stdfs::path& link) {
    std::error_code ec;
    stdfs::create_directory_symlink(target, link, ec);
#ifndef _WIN32
    EXPECT_FALSE(ec) << ec.message();
#endif
    return !ec && stdfs::exists(link, ec);
}

constexpr const char* NoLinks =
    "no folder links can be made here (on Windows they need a privilege; Wine 8 makes none)";

#ifdef _WIN32
// Puts attribute bits on a folder for real, where the file system keeps them, and takes them
// off at the end, so that the implementation under test reads them from the file system.
class RealAttributes {
public:
    ~RealAttributes() {
        for (const auto& path : paths_)
            SetFileAttributesW(utf8ToWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // False when the file system does not keep them: Wine 8 keeps hidden and system on a
    // folder but drops read-only.
    bool set(const std::string& path, int attributes) {
        paths_.push_back(path);
        return SetFileAttributesW(utf8ToWide(path).c_str(),
                                  static_cast<DWORD>(attributes & ~attr::Directory)) &&
               fileAttributes(path) == attributes;
    }

private:
    std::vector<std::string> paths_;
};

constexpr unsigned Windows1252 = 1252;
#endif

TEST_P(FolderScan, ListsTheTreeBreadthFirst) {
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
    EXPECT_EQ(asSet(got), expected);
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

TEST_P(FolderScan, StartingFolderWithoutSubFoldersOrMissing) {
    TempDir dir;
    dir.write("only-a-file.ttf", "x");
    EXPECT_EQ(scan(folderPath(dir)), FolderCollection{folderPath(dir)});
    const std::string missing = folderPath(dir, "missing");
    EXPECT_EQ(scan(missing), FolderCollection{missing});
}

TEST_P(FolderScan, SkipsBadNamesWithEverythingBelow) {
    const struct {
        const char* name;
        bool windowsCanHoldIt;  // "?" and control characters are not allowed in its names
        bool keptUtf8;          // POSIX: the name's own characters count
        bool kept1252;          // Windows with the ANSI code page 1252
    } cases[] = {
        {"good", true, true, true},
        {"what?", false, false, false},
        {"ctl\x01", false, false, false},
        {"del\x7F", true, false, false},
        {"euro\xE2\x82\xAC", true, true, false},  // U+20AC is 0x80
        {"\xC5\xA0ip", true, true, false},        // U+0160 is 0x8A
        {"han\xE4\xB8\xAD", true, true, false},   // not in the code page: "?"
        {"\xCE\xA9mega", true, true, false},      // Greek capital omega: "?" too
        {".hidden", true, true, true},
        {"caf\xC3\xA9", true, true, true},  // U+00E9 is 0xE9
    };
#ifdef _WIN32
    if (GetACP() != Windows1252)
        GTEST_SKIP() << "the expectations are those of code page 1252; this system uses "
                     << GetACP();
#endif
    TempDir dir;
    std::set<std::string> expected{folderPath(dir)};
    for (const auto& c : cases) {
#ifdef _WIN32
        if (!c.windowsCanHoldIt) continue;
        const bool kept = c.kept1252;
#else
        const bool kept = c.keptUtf8;
#endif
        makeFolders(dir, {std::string(c.name) + "/below"});
        if (!kept) continue;
        expected.insert(folderPath(dir, c.name));
        expected.insert(folderPath(dir, std::string(c.name) + "/below"));
    }
    const FolderCollection got = scan(folderPath(dir));
    EXPECT_EQ(asSet(got), expected);
    EXPECT_EQ(got.size(), expected.size());
}

// Names and paths outside the ANSI code page: every path the scan gives is one that exists
// (no character replaced by "?"), and the files in it are found under their real names. On
// Windows a sub-folder whose name the code page cannot hold is skipped, as the bad-name rule
// says; a starting folder so named is listed, and files are never filtered by name.
TEST_P(FolderScan, NamesOutsideTheCodePageKeepTheirRealPaths) {
#ifdef _WIN32
    if (GetACP() != Windows1252)
        GTEST_SKIP() << "the expectations are those of code page 1252; this system uses "
                     << GetACP();
    const bool windows = true;
#else
    const bool windows = false;
#endif
    TempDir dir;
    const std::string top =
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 \xE4\xB8\xAD\xE6\x96\x87 "
        "\xF0\x9F\x98\x80";  // Greek, CJK and an emoji outside the BMP
    const std::string cafe = top + "/caf\xC3\xA9";
    const std::string greek = top + "/\xCE\xA6\xCF\x89\xCF\x84\xCE\xB1";
    const std::string cjk = top + "/\xE5\x86\x99\xE7\x9C\x9F";
    const std::string emoji = cafe + "/\xF0\x9F\x8E\xA8";
    makeFolders(dir, {greek + "/deeper", cjk, emoji});
    const std::vector<std::string> fileNames = {"plain.psd", "\xCF\x86\xCF\x89\xCF\x84\xCE\xBF.psd",
                                                "\xE5\x86\x99\xE7\x9C\x9F.psd",
                                                "\xF0\x9F\x98\x80.psd", "caf\xC3\xA9.PSD"};
    for (const auto& folder : {top, cafe, greek, emoji})
        for (const auto& name : fileNames)
            std::ofstream(dir.path() / utf8Path(folder + "/" + name)) << "x";

    const std::string start = folderPath(dir, top);
    const FolderCollection got = scan(start);
    std::set<std::string> expected{start, folderPath(dir, cafe)};
    if (!windows) {
        for (const auto& f : {greek, greek + "/deeper", cjk, emoji})
            expected.insert(folderPath(dir, f));
    }
    EXPECT_EQ(asSet(got), expected);
    EXPECT_EQ(got.size(), expected.size());

    const std::set<std::string> names(fileNames.begin(), fileNames.end());
    for (std::string folder : got) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(folder.find('?'), std::string::npos);
        EXPECT_TRUE(folderExists(folder));
        EXPECT_EQ(fileAttributes(folder) & attr::Directory, attr::Directory);
        folder.pop_back();
        const FileNameArray files = ListFiles(folder, "*.psd");
        std::set<std::string> listed(files.names().begin(), files.names().end());
        // The folders with documents in them; the others hold only sub-folders.
        if (folder + Separator == start || folder + Separator == folderPath(dir, cafe) ||
            folder + Separator == folderPath(dir, greek) ||
            folder + Separator == folderPath(dir, emoji)) {
            EXPECT_EQ(listed, names);
        } else {
            EXPECT_TRUE(listed.empty());
        }
        for (const auto& name : listed) {
            const std::string path = folder + Separator + name;
            EXPECT_TRUE(IsExistingFile(path)) << name;
            EXPECT_EQ(fileAttributes(path), attr::Archive) << name;
        }
    }
}

TEST_P(FolderScan, PathsOf260CharactersAreNotDescendedInto) {
    TempDir dir;
    const std::string start = folderPath(dir);
    // A sub-folder whose own path (with its separator) is exactly 260 characters long.
    const std::size_t nameLength = 260 - start.size() - 1;
    ASSERT_LT(nameLength, 256u) << "temp folder path too short for this test";
    const std::string longName(nameLength, 'n');
    makeFolders(dir, {longName + "/child", "short/child"});
    const FolderCollection got = scan(start);
    EXPECT_EQ(characterCount(folderPath(dir, longName)), 260u);
    const std::set<std::string> expected{start, folderPath(dir, longName), folderPath(dir, "short"),
                                         folderPath(dir, "short/child")};
    EXPECT_EQ(asSet(got), expected);
}

TEST_P(FolderScan, HiddenSystemFoldersAreNeitherListedNorDescended) {
    TempDir dir;
    makeFolders(dir, {"sys22/child", "sys1046/child", "plain/child", "ro23/child"});
    const std::string start = folderPath(dir);
    FakeFileSystemObject::Rules rules;
    // An alias (a junction) cannot be made here: its value comes from the fake.
    rules.attributes[folderPath(dir, "sys1046")] = 1046;
    // 23 is read-only too: not the exact value.
#ifdef _WIN32
    // Real attributes, read by the implementation under test.
    RealAttributes real;
    ASSERT_TRUE(real.set(folderPath(dir, "sys22"), 22));
    if (!real.set(folderPath(dir, "ro23"), 23)) rules.attributes[folderPath(dir, "ro23")] = 23;
#else
    rules.attributes[folderPath(dir, "sys22")] = 22;
    rules.attributes[folderPath(dir, "ro23")] = 23;
#endif
    ScriptedDialogs dialogs;
    const FolderCollection got = scan(start, fakeEnvironment(rules, &dialogs));
    const std::set<std::string> expected{start, folderPath(dir, "plain"),
                                         folderPath(dir, "plain/child"), folderPath(dir, "ro23"),
                                         folderPath(dir, "ro23/child")};
    EXPECT_EQ(asSet(got), expected);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_P(FolderScan, HiddenSystemStartingFolderIsListedOnlyWhenItIsARoot) {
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

TEST_P(FolderScan, RefusedListingRemovesTheFolderAndKeepsWhatWasFound) {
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
        EXPECT_EQ(asSet(got), expected);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(dialogs.shown.empty()) << "listing failures are never reported";
    }
}

TEST_P(FolderScan, RefusedStartingFolderIsRemovedToo) {
    TempDir dir;
    makeFolders(dir, {"A"});
    FakeFileSystemObject::Rules rules;
    rules.listingFailures[folderPath(dir)] = {err::PermissionDenied, 0};
    FolderCollection folders{folderPath(dir, "A"), folderPath(dir)};
    bool recurse = true;
    GetSubDirectories2016(folders, recurse, fakeEnvironment(rules, nullptr));
    EXPECT_EQ(folders, FolderCollection{folderPath(dir, "A")});
}

TEST_P(FolderScan, UnreadableFolderIsRemoved) {
#ifdef _WIN32
    GTEST_SKIP() << "a refused listing needs an access-control entry on Windows; Wine 8 takes a "
                    "deny-all DACL (SetNamedSecurityInfoW answers 0) and lists the folder anyway. "
                    "The refusal rule is tested through the fake";
#else
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse a listing";
    TempDir dir;
    makeFolders(dir, {"locked/inner", "open"});
    stdfs::permissions(dir.path() / "locked", stdfs::perms::none);
    const FolderCollection got = scan(folderPath(dir));
    EXPECT_EQ(asSet(got), (std::set<std::string>{folderPath(dir), folderPath(dir, "open")}));
#endif
}

TEST_P(FolderScan, FailuresAreReportedWithTheirStatementNumbers) {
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
    EXPECT_EQ(asSet(got), (std::set<std::string>{start, folderPath(dir, "A"), folderPath(dir, "B"),
                                                 folderPath(dir, "A/X")}));
}

TEST_P(FolderScan, FolderObjectThatCannotBeCreatedIsReportedAt100) {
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

TEST_P(FolderScan, LinkCyclesEndAndEachRealFolderIsListedOnce) {
    TempDir dir;
    makeFolders(dir, {"A/B/C", "D"});
    if (!makeFolderLink(dir.path(), dir.path() / "A/B/C/to-top")) GTEST_SKIP() << NoLinks;
    ASSERT_TRUE(makeFolderLink(dir.path() / "A", dir.path() / "A/B/to-parent"));
    ASSERT_TRUE(makeFolderLink(dir.path() / "A/B", dir.path() / "D/to-B"));  // not a cycle
    ASSERT_TRUE(makeFolderLink(dir.path() / "D", dir.path() / "D/self"));
    const FolderCollection got = scan(folderPath(dir));
    std::set<std::string> real;
    for (const auto& f : got) real.insert(utf8String(stdfs::canonical(utf8Path(f))));
    EXPECT_EQ(real.size(), got.size()) << "a folder was listed twice";
    EXPECT_EQ(real.size(), 5u);  // the start, A, A/B, A/B/C, D
}

TEST_P(FolderScan, ALinkLeftOutDoesNotHideTheFolderItLeadsTo) {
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
        if (!makeFolderLink(dir.path() / "Users", dir.path() / c.link)) GTEST_SKIP() << NoLinks;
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
        EXPECT_EQ(asSet(got), expected);
        EXPECT_EQ(got.size(), expected.size());
        stdfs::remove(dir.path() / c.link);
    }
}

}  // namespace
}  // namespace typhalor::fs::scantest
