#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "fixture_support.h"
#include "psd/document.h"

namespace typhalor::psd {
namespace {

namespace fs = std::filesystem;
using testing::errorNumber;
using testing::readFile;

std::vector<std::string> folderContents(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::shared_ptr<Document> changedTextDocument(const fs::path& path) {
    const auto doc = Document::open(path.string());
    for (std::size_t i = 0; i < doc->file().records.size(); ++i) {
        if (!doc->isText(i)) continue;
        TextEdit e;
        e.fontPostScriptName = "Georgia";
        doc->edit(i, e);
    }
    EXPECT_TRUE(doc->modified());
    return doc;
}

TEST(AtomicSave, MissingFolderOrFolderTargetFailsCleanly) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    std::string message;
    const fs::path missing = dir.path() / "no-such-folder" / "out.psd";
    EXPECT_EQ(errorNumber([&] { doc->saveAs(missing.string()); }, &message), err::PathNotFound);
    EXPECT_NE(message.find(missing.string()), std::string::npos) << message;
    EXPECT_NE(message.find("folder does not exist"), std::string::npos) << message;

    fs::create_directory(dir.path() / "taken.psd");
    EXPECT_NE(errorNumber([&] { doc->saveAs((dir.path() / "taken.psd").string()); }, &message), 0);
    EXPECT_NE(message.find("taken.psd"), std::string::npos) << message;
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"taken.psd"});
}

TEST(AtomicSave, ReadOnlyFolderIsPermissionDenied) {
    TYPHALOR_REQUIRE_FIXTURES();
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are not POSIX modes on Windows";
#else
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: a read-only folder is still writable";
    const testing::TempDir dir;
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    std::string message;
    EXPECT_EQ(errorNumber([&] { doc->saveAs((locked / "out.psd").string()); }, &message),
              err::PermissionDenied);
    EXPECT_NE(message.find("out.psd"), std::string::npos) << message;
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(folderContents(locked).empty());
#endif
}

// A write that fails half way (here: the file size limit, which fails like a full disk)
// leaves neither a temporary file nor a changed target, also when the target is the source.
TEST(AtomicSave, FailedWriteLeavesTargetAsItWas) {
    TYPHALOR_REQUIRE_FIXTURES();
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit";
#else
    const testing::TempDir dir;
    const fs::path other = dir.write("other.psd", "the old contents");
    const fs::path source = dir.path() / "pen-text.psd";
    fs::copy_file(testing::fixturesDir() / "pen-text.psd", source);
    const std::string original = readFile(source);
    const auto doc = changedTextDocument(source);
    for (const fs::path& target : {other, source}) {
        SCOPED_TRACE(target.filename().string());
        const std::string before = readFile(target);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 100000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        const int number = errorNumber([&] { doc->saveAs(target.string()); }, &message);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(number, err::DiskFull) << message;
        EXPECT_NE(message.find(target.string()), std::string::npos) << message;
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(folderContents(dir.path()),
                  (std::vector<std::string>{"other.psd", "pen-text.psd"}));
    }
    EXPECT_EQ(readFile(source), original);
    // The document is still whole: a later save works.
    doc->saveAs(other.string());
    EXPECT_EQ(Document::open(other.string())->text(1).runs.at(0).fontPostScriptName, "Georgia");
#endif
}

// The batch saves into the documents' own folder when told to: the source is read while
// the temporary file is written, then replaced; the open document goes on from the result.
TEST(AtomicSave, OverTheSourceInItsOwnFolder) {
    TYPHALOR_REQUIRE_FIXTURES();
    for (const char* name : {"text.psd", "pen-text.psd"}) {
        SCOPED_TRACE(name);
        const testing::TempDir dir;
        const fs::path copy = dir.path() / name;
        fs::copy_file(testing::fixturesDir() / name, copy);
        const auto doc = changedTextDocument(copy);
        doc->saveAs(copy.string());
        EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{name});
        EXPECT_NE(readFile(copy), readFile(testing::fixturesDir() / name));
        EXPECT_FALSE(doc->modified());
        for (std::size_t i = 0; i < doc->file().records.size(); ++i)
            if (doc->isText(i)) {
                EXPECT_EQ(doc->text(i).runs.at(0).fontPostScriptName, "Georgia");
            }
        // It still saves, now from the replaced file.
        doc->saveAs((dir.path() / "again.psd").string());
        EXPECT_EQ(readFile(dir.path() / "again.psd"), readFile(copy));
        const auto reread = Document::open(copy.string());
        for (std::size_t i = 0; i < reread->file().records.size(); ++i)
            if (reread->isText(i)) {
                EXPECT_EQ(reread->text(i).runs.at(0).fontPostScriptName, "Georgia");
            }
    }
}

// When the saved file cannot be read back, the layer map no longer fits the file: the document
// refuses everything but Close, since a later save would patch the wrong bytes.
TEST(AtomicSave, OverTheSourceThatCannotBeReadAgain) {
    TYPHALOR_REQUIRE_FIXTURES();
    static const std::string junk = "8BPS but nothing more";
    const std::pair<const char*, Document::SourceOpener> cases[] = {
        {"unreadable",
         [](const std::string&) -> std::unique_ptr<ByteSource> {
             return std::make_unique<MemorySource>(std::span<const std::uint8_t>(
                 reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
         }},
        {"gone",
         [](const std::string& path) -> std::unique_ptr<ByteSource> {
             throw RuntimeError(err::FileNotFound, "File not found: " + path);
         }},
    };
    for (const auto& [what, reopen] : cases) {
        SCOPED_TRACE(what);
        const testing::TempDir dir;
        const fs::path copy = dir.path() / "text.psd";
        fs::copy_file(testing::fixturesDir() / "text.psd", copy);
        const auto doc = std::make_shared<Document>(std::make_unique<FileSource>(copy.string()),
                                                    copy.string(), reopen);
        TextEdit e;
        e.fontPostScriptName = "Georgia";
        doc->edit(1, e);
        doc->saveAs(copy.string());
        EXPECT_EQ(Document::open(copy.string())->text(1).runs.at(0).fontPostScriptName, "Georgia");
        const std::string saved = readFile(copy);

        std::string message;
        EXPECT_EQ(errorNumber([&] { doc->edit(1, e); }, &message), err::AutomationError);
        EXPECT_NE(message.find("text.psd was saved but could not be read again"), std::string::npos)
            << message;
        EXPECT_EQ(errorNumber([&] { doc->saveAs((dir.path() / "other.psd").string()); }),
                  err::AutomationError);
        EXPECT_EQ(errorNumber([&] { doc->text(1); }), err::AutomationError);
        EXPECT_EQ(readFile(copy), saved);
        EXPECT_FALSE(fs::exists(dir.path() / "other.psd"));
        doc->close();
    }
}

#ifndef _WIN32
// A link is saved through, as Qt's QSaveFile does: the link stays, its final target gets the
// document, and the temporary file is made beside that target.
TEST(AtomicSave, ThroughSymbolicLinks) {
    TYPHALOR_REQUIRE_FIXTURES();
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    MemorySink expected;
    doc->write(expected);
    const std::string want(expected.data().begin(), expected.data().end());
    struct Case {
        const char* what;
        fs::path link;    // relative to the folder
        fs::path points;  // what the link holds
    };
    const Case cases[] = {
        {"absolute", "a.psd", ""},  // filled in below: the real file's absolute path
        {"relative", "b.psd", "real/target.psd"},
        {"to a link", "c.psd", "b.psd"},
    };
    const testing::TempDir dir;
    fs::create_directory(dir.path() / "real");
    const fs::path real = dir.path() / "real" / "target.psd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("real/target.psd", "the old contents");
        const fs::path link = dir.path() / c.link;
        if (!fs::is_symlink(link)) fs::create_symlink(c.points.empty() ? real : c.points, link);
        doc->saveAs(link.string());
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(readFile(real), want);
        EXPECT_EQ(folderContents(dir.path() / "real"), std::vector<std::string>{"target.psd"});
    }
    EXPECT_EQ(folderContents(dir.path()),
              (std::vector<std::string>{"a.psd", "b.psd", "c.psd", "real"}));
}
#endif

// The temporary name is short, so any name the file system takes can be saved.
TEST(AtomicSave, LongestFileName) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    const std::string name = std::string(251, 'n') + ".psd";  // 255 bytes, the usual maximum
    doc->saveAs((dir.path() / name).string());
    EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(Document::open((dir.path() / name).string())->text(1).runs.at(0).fontPostScriptName,
              "Georgia");
}

}  // namespace
}  // namespace typhalor::psd
