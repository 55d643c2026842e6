/*
 * Tests file-system helpers on real temporary folders: ListFiles into a one-based FileNameArray,
 * IsExistingFile, name-character checks against Windows-1252 or UTF-8, wildcard matching, and the
 * file system object that maps POSIX stat facts onto Windows attribute numbers. The shared
 * FolderScan suite is instantiated here with the plain makeFileSystemObject factory. Tests that
 * need links, pipes or stat are skipped or compiled out on Windows.
 */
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
#include "scan_cases.h"
#include "support/temp_dir.h"

namespace typhalor::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

const std::string Sep(1, Separator);
using scantest::folderPath;
using scantest::FolderScan;
using scantest::makeFolders;

// Runs the parameterised FolderScan cases against the object that makeFileSystemObject returns.
INSTANTIATE_TEST_SUITE_P(Plain, FolderScan,
                         ::testing::Values(scantest::FolderQueries{"Plain", makeFileSystemObject}),
                         scantest::folderQueriesName);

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
    // Hidden files and a link to a file are listed; the folder, the dangling link and the pipe are
    // not. The result is the same with or without a trailing separator.
    for (const std::string& folder : {dir.str(), dir.str() + Sep}) {
        const FileNameArray files = ListFiles(folder, "*.ttf");
        EXPECT_EQ(std::set<std::string>(files.names().begin(), files.names().end()),
                  (std::set<std::string>{"a.ttf", "B.TTF", ".hidden.ttf", "link.ttf"}));
        // Indexes are one-based, so four names span 1 to 4.
        EXPECT_EQ(files.lowerBound(), 1);
        EXPECT_EQ(files.upperBound(), 4);
    }
    // "*.*" also matches names with several dots, adding c.ttfx and d.ttf.bak to the four.
    EXPECT_EQ(ListFiles(dir.str(), "*.*").upperBound(), 6);  // the four, c.ttfx, d.ttf.bak
#endif
}

TEST(ListFiles, NothingMatchedGivesTheSingleIndexZero) {
    TempDir dir;
    dir.write("a.psd", "x");
    // A missing folder gives the same empty result as one with no match.
    for (const auto& folder : {dir.str(), dir.str() + "/missing"}) {
        const FileNameArray files = ListFiles(folder, "*.ttf");
        EXPECT_EQ(files.lowerBound(), 0);
        EXPECT_EQ(files.upperBound(), 0);
        // An empty result still holds one element, at index 0, with an empty name.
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
    // 151 files, one more than 150, so the array has to grow; every name must still come back
    // through indexes 1 to 151.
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
    // A file with no permissions still counts, so the check is about existence and kind, not
    // readability.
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
    // With a code page, each character is first mapped to Windows-1252, and unmappable ones become
    // "?". A code below 32, from 127 to 159, or "?" itself is bad, so the euro sign (0x80) is bad
    // there but fine as U+20AC without one. Bytes that are not UTF-8 are always bad.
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
    // Matching ignores case; "*" matches any run and "?" exactly one character, a two-byte é
    // included. "*.ttf" does not match a longer extension, and "*abd" needs the matcher to retry
    // after the false start "ab".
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
    // The identity follows the link, so the link and its target give the same value.
    EXPECT_EQ(fso->identity(folderPath(dir, "link")), fso->identity(folderPath(dir, "plain")));
    const auto file = dir.write("f.txt", "x");
    // A missing path and a plain file both raise PathNotFound, not a file error.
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
    // Each path is tried with and without a trailing separator. Its identity must be stat's device
    // and inode, which follow links, or empty when stat fails; and getFolder must succeed exactly
    // when the free folderExists says so.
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
    // The same folder object is kept across the changes below, so they must show through it.
    auto folder = fso->getFolder(plain);
    EXPECT_EQ(folder->attributes(), attr::Directory);
    const std::string identity = fso->identity(plain);
    stdfs::permissions(dir.path() / "plain", stdfs::perms::owner_write,
                       stdfs::perm_options::remove);
    // Cached facts stay until forgetFacts, so the new read-only state appears only after this
    // call.
    fso->forgetFacts();
    EXPECT_EQ(folder->attributes(), attr::Directory | attr::ReadOnly);
    // Another folder under the old name (made while the first exists, so it is another).
    stdfs::create_directory(dir.path() / "other");
    stdfs::remove(dir.path() / "plain");
    stdfs::rename(dir.path() / "other", dir.path() / "plain");
    fso->forgetFacts();
    EXPECT_TRUE(fso->folderExists(plain));
    EXPECT_EQ(folder->attributes(), attr::Directory);
    // The new folder has another inode, so the same path now gives another identity.
    EXPECT_NE(fso->identity(plain), identity);
    stdfs::remove(dir.path() / "plain");
    fso->forgetFacts();
    EXPECT_FALSE(fso->folderExists(plain));
    EXPECT_EQ(fso->identity(plain), "");
    // A folder object whose folder was removed raises PathNotFound on its next query.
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
    // 0x81 has no character in the code page and passes through as U+0081 instead of failing the
    // decode.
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
    // Removing every write bit makes the dot file 35: hidden plus archive (34) plus read-only (1).
    std::filesystem::permissions(readOnly,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    std::filesystem::create_directory(dir.path() / ".folder");
    // A plain writable file has just the archive flag.
    EXPECT_EQ(fileAttributes(plain), attr::Archive);
    EXPECT_EQ(fileAttributes(hidden), 34);
    EXPECT_EQ(fileAttributes(readOnly), 35);
    // A folder gets directory plus hidden for its leading dot, but not archive.
    EXPECT_EQ(fileAttributes((dir.path() / ".folder").string()), attr::Directory | attr::Hidden);
    try {
        fileAttributes((dir.path() / "missing").string());
        FAIL() << "no error for a missing path";
    } catch (const RuntimeError& e) {
        // A missing file raises FileNotFound, unlike getFolder's PathNotFound for a missing
        // folder.
        EXPECT_EQ(e.number(), err::FileNotFound);
    }
}

}  // namespace
}  // namespace typhalor::fs
#endif
