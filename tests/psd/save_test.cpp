#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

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
using typhalor::fs::AtomicFile;
using typhalor::fs::isTemporaryName;
using typhalor::fs::removeStaleTemporaryFiles;
using typhalor::fs::SaveGroup;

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

// A source whose large reads return changed bytes, as from a flaky network share, or another
// program rewriting the file meanwhile: the save's copy gets them, the reader's small reads of
// fields do not.
class FlakySource : public ByteSource {
public:
    FlakySource(std::string bytes, std::string from, std::string to)
        : bytes_(std::move(bytes)), from_(std::move(from)), to_(std::move(to)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void readAt(std::uint64_t offset, void* dst, std::size_t n) override {
        std::string got = bytes_.substr(static_cast<std::size_t>(offset), n);
        if (const std::size_t at = got.find(from_); flaky && n > 64 && at != std::string::npos)
            got.replace(at, from_.size(), to_);
        std::memcpy(dst, got.data(), n);
    }
    bool flaky = false;

private:
    std::string bytes_, from_, to_;
};

// The temporary file is read back before it replaces the target: a written file whose layers
// do not read as the document's is refused, saying why, and the target stays as it was.
TEST(AtomicSave, WrittenFileThatDoesNotReadBackIsNotSaved) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const fs::path existing = dir.write("existing.psd", "the old contents");
    const fs::path fresh = dir.path() / "fresh.psd";
    const std::string bytes = readFile(testing::fixturesDir() / "text.psd");
    // The Unicode name of a layer becomes a block of another key.
    auto source = std::make_unique<FlakySource>(bytes, "8BIMluni", "8BIMlunx");
    FlakySource& flaky = *source;
    const auto doc = std::make_shared<Document>(std::move(source), "text.psd");
    TextEdit e;
    e.fontPostScriptName = "Georgia";
    doc->edit(1, e);
    flaky.flaky = true;
    for (const fs::path& target : {existing, fresh}) {
        SCOPED_TRACE(target.filename().string());
        std::string message;
        EXPECT_EQ(errorNumber([&] { doc->saveAs(target.string()); }, &message),
                  err::PathFileAccessError);
        EXPECT_NE(message.find("cannot save " + target.string() +
                               " (the file written does not read back as the document: layer "),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("would have the blocks"), std::string::npos) << message;
        EXPECT_NE(message.find("lunx"), std::string::npos) << message;
        EXPECT_EQ(folderContents(dir.path()), std::vector<std::string>{"existing.psd"});
        EXPECT_EQ(readFile(existing), "the old contents");
    }
}

// The read-back compares what was written with what the save meant to write, and names the
// first difference.
TEST(AtomicSave, ReadBackNamesWhatDiffers) {
    TYPHALOR_REQUIRE_FIXTURES();
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    MemorySink sink;
    doc->write(sink);
    const std::string good(sink.data().begin(), sink.data().end());
    MemorySource savedBytes(sink.data());
    const PsdFile map = readPsd(savedBytes);
    const TaggedBlock* tysh = map.records.at(1).find("TySh");
    const TaggedBlock* luni = map.records.at(0).find("luni");
    ASSERT_TRUE(tysh && luni);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* named;  // nullptr: it reads back
    };
    const Case cases[] = {
        {"as written", [](std::string&) {}, nullptr},
        {"the source, Txt2 and the old text still there",
         [](std::string& b) { b = readFile(testing::fixturesDir() / "text.psd"); },
         "the global tagged blocks would be"},
        {"a byte of the edited text data",
         [&](std::string& b) { b[static_cast<std::size_t>(tysh->dataOffset + 200)] ^= 1; },
         "layer 2 'Line 1 Line 2 Line 3 and text': the text data differs"},
        {"a letter of a layer's name",
         [&](std::string& b) { b[static_cast<std::size_t>(luni->dataOffset + 5)] ^= 1; },
         "layer 1 'Background' would be named"},
        {"cut inside the layer records",
         [&](std::string& b) { b.resize(static_cast<std::size_t>(tysh->dataOffset)); },
         "layer and mask section: length exceeds its container"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes);
        MemorySource written(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        std::string message;
        const int number = errorNumber([&] { doc->checkSaved(written); }, &message);
        if (!c.named) {
            EXPECT_EQ(number, 0) << message;
            continue;
        }
        EXPECT_EQ(number, err::InvalidFileFormat);
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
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

// A save written and checked, ready for its group.
std::unique_ptr<AtomicFile> written(const fs::path& target, const std::string& bytes) {
    auto file = std::make_unique<AtomicFile>(target);
    file->write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    file->flush();
    return file;
}

std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (isTemporaryName(e.path().string().c_str())) found.push_back(e.path().string());
    return found;
}

// Nothing is replaced before the group commits; then every save is in place, with no
// temporary file left, and each outcome is told once.
TEST(SaveGroup, TargetsAreReplacedWhenTheGroupCommits) {
    const testing::TempDir dir;
    const fs::path a = dir.write("a.psd", "old a"), b = dir.path() / "b.psd";
    fs::create_directory(dir.path() / "sub");
    const fs::path c = dir.path() / "sub" / "c.psd";
    SaveGroup group;
    group.add("A", written(a, "new a"));
    group.add("B", written(b, "new b!"));
    group.add("C", written(c, "new c"));
    EXPECT_EQ(readFile(a), "old a");
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(c));
    EXPECT_EQ(temporaryFilesIn(dir.path()).size(), 3u);

    EXPECT_FALSE(group.settle("never given"));
    const auto settled = group.settle("B");  // commits the whole group
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->error);
    EXPECT_EQ(settled->bytes, 6u);
    EXPECT_EQ(readFile(a), "new a");
    EXPECT_EQ(readFile(b), "new b!");
    EXPECT_EQ(readFile(c), "new c");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
    const auto first = group.settle("A");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->error);
    EXPECT_FALSE(group.settle("A")) << "an outcome is told once";
}

// A full group waits for the settle that commits it, so that the saves adding to it go on; a
// group that nobody settles is committed by the save that makes it twice full; one that ends
// without committing leaves its targets as they were and no temporary file.
TEST(SaveGroup, FullGroupsCommitAndUncommittedOnesLeaveNothing) {
    const testing::TempDir dir;
    const fs::path a = dir.write("a.psd", "old a"), b = dir.write("b.psd", "old b"),
                   c = dir.write("c.psd", "old c");
    {
        SaveGroup group(2);
        group.add("A", written(a, "new a"));
        group.add("B", written(b, "new b"));
        EXPECT_EQ(readFile(a), "old a") << "full, and left to the settle";
        group.add("C", written(c, "new c"));
        EXPECT_EQ(readFile(a), "old a");
        group.add("A again", written(a, "newer a"));
        EXPECT_EQ(readFile(a), "newer a") << "twice full: committed by the save";
        EXPECT_EQ(readFile(b), "new b");
        EXPECT_EQ(readFile(c), "new c");
        group.add("B again", written(b, "newer b"));
    }
    EXPECT_EQ(readFile(b), "new b");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

// While more saves are under way, a settle waits for them to join its group: a save added
// meanwhile is committed with it. With nothing under way, or once its wait is up, it commits
// what it has; and the group's size in bytes bounds it as its count does.
TEST(SaveGroup, ASettleWaitsForTheSavesUnderWay) {
    const testing::TempDir dir;
    const fs::path a = dir.path() / "a.psd", b = dir.path() / "b.psd", c = dir.path() / "c.psd";
    SaveGroup group;
    std::atomic<bool> underWay{true};
    group.add("A", written(a, "new a"));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        group.add("B", written(b, "new b"));
        underWay = false;
        group.wake();
    });
    const auto settled = group.settle(
        "A", [&] { return underWay.load(); }, std::chrono::minutes(10));
    other.join();
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->error);
    EXPECT_EQ(readFile(b), "new b") << "B joined A's group";
    ASSERT_TRUE(group.settle("B"));

    // Always busy, nothing joins: the wait ends and the save is made.
    group.add("C", written(c, "new c"));
    const auto alone = group.settle(
        "C", [] { return true; }, std::chrono::milliseconds(20));
    ASSERT_TRUE(alone);
    EXPECT_FALSE(alone->error);
    EXPECT_EQ(readFile(c), "new c");

    // The group's size in bytes: one file of 7 fills a group of 4 bytes, and the settle
    // commits it at once, busy or not; two are twice full, and the second add commits both.
    SaveGroup small(64, 4);
    small.add("A", written(a, "newer a"));
    const auto full = small.settle(
        "A", [] { return true; }, std::chrono::minutes(10));
    ASSERT_TRUE(full);
    EXPECT_EQ(readFile(a), "newer a");
    small.add("B", written(b, "newer b"));
    EXPECT_EQ(readFile(b), "new b");
    small.add("C", written(c, "newer c"));
    EXPECT_EQ(readFile(b), "newer b");
    EXPECT_EQ(readFile(c), "newer c");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

// A save of the group that cannot be completed fails alone, naming its target; the others
// are saved.
TEST(SaveGroup, ASaveThatFailsInTheCommitFailsAlone) {
    const testing::TempDir dir;
    const fs::path a = dir.path() / "a.psd", b = dir.path() / "b.psd";
    SaveGroup group;
    group.add("A", written(a, "new a"));
    group.add("B", written(b, "new b"));
    fs::create_directory(b);  // the target became a folder meanwhile: the rename fails
    const auto failed = group.settle("B");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->error);
    // What the system answers: 75 on Linux (EISDIR), 70 on Windows (access denied).
    EXPECT_TRUE(failed->error->number() == err::PathFileAccessError ||
                failed->error->number() == err::PermissionDenied)
        << failed->error->number();
    EXPECT_NE(failed->error->description().find("cannot save " + b.string()), std::string::npos)
        << failed->error->description();
    EXPECT_TRUE(fs::is_directory(b));
    const auto saved = group.settle("A");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->error);
    EXPECT_EQ(readFile(a), "new a");
    EXPECT_EQ(temporaryFilesIn(dir.path()), std::vector<std::string>{});
}

// A document saved into a group: the read-back happens at once, the target is replaced when
// the group commits, with the bytes a save on its own writes.
TEST(SaveGroup, ADocumentSavedIntoAGroup) {
    TYPHALOR_REQUIRE_FIXTURES();
    const testing::TempDir dir;
    const auto doc = changedTextDocument(testing::fixturesDir() / "text.psd");
    doc->saveAs((dir.path() / "alone.psd").string());
    const auto group = std::make_shared<SaveGroup>();
    doc->setSaveGroup(group);
    const std::string target = (dir.path() / "grouped.psd").string();
    doc->saveAs(target);
    EXPECT_FALSE(fs::exists(target));
    const auto settled = group->settle(target);
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->error);
    EXPECT_EQ(readFile(target), readFile(dir.path() / "alone.psd"));
    EXPECT_EQ(settled->bytes, fs::file_size(target));
}

TEST(TemporaryFiles, TheirNamesAreKnown) {
    const struct {
        const char* path;
        bool ours;
    } cases[] = {
        {".typhalor-0123abcd.tmp", true},          {"/out/sub/.typhalor-ffffffff.tmp", true},
        {"out/.typhalor-00000000.tmp", true},      {".typhalor-0123abc.tmp", false},
        {".typhalor-0123abcde.tmp", false},        {".typhalor-0123ABCD.tmp", false},
        {".typhalor-0123abcg.tmp", false},         {".typhalor-0123abcd.tmpx", false},
        {".typhalor-0123abcd.tm", false},          {"typhalor-0123abcd.tmp", false},
        {".typhalor-0123abcd.tmp/doc.psd", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isTemporaryName(c.path), c.ours) << c.path;
    const testing::TempDir dir;
    const AtomicFile file(dir.path() / "doc.psd");
    EXPECT_TRUE(isTemporaryName(file.temporaryPath().string().c_str()));
}

// What a killed save left goes; a save under way (its file open, on POSIX locked) and
// anything that only looks alike stay.
TEST(TemporaryFiles, OnlyThoseNoSaveHoldsAreRemoved) {
    const testing::TempDir dir;
    dir.write(".typhalor-0badcafe.tmp", "left by a killed run");
    // Not one of them names the stale file where names ignore case (Windows).
    const std::vector<std::string> alike = {".typhalor-0BADC0DE.tmp", ".typhalor-0badcafe.tmp.psd",
                                            "doc.tmp"};
    for (const std::string& name : alike) dir.write(name, "not ours");
    fs::create_directory(dir.path() / ".typhalor-12345678.tmp");
    auto live = written(dir.path() / "doc.psd", "under way");
    const std::string liveName = live->temporaryPath().filename().string();

    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / ".typhalor-0badcafe.tmp"));
    EXPECT_TRUE(fs::exists(dir.path() / liveName));
    for (const std::string& name : alike) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ".typhalor-12345678.tmp"));
    live->commit();
    EXPECT_EQ(readFile(dir.path() / "doc.psd"), "under way");
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path() / "missing"), 0u);
}

// The untouched bytes of a document too large to be read whole are copied by the system
// where it is asked to and can (copy_file_range), and read and written otherwise (from another
// file system, or on one that would only copy the pages itself): the same bytes either way.
TEST(AtomicSave, LargeDocumentsCopyTheSameBytesByEitherRoute) {
    std::string bytes(static_cast<std::size_t>(WholeReadLimit) * 3 + 12345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 4093);
    const std::vector<Splice> splices = {
        {1000, 10, {1, 2, 3}},
        {WholeReadLimit * 2, 0, std::vector<std::uint8_t>(5000, 7)},
        {bytes.size() - 20, 20, {}},
    };
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    MemorySource memory(data);
    MemorySink expected;
    writeSpliced(memory, splices, expected);

    const testing::TempDir dir;
    std::vector<fs::path> sources = {dir.write("source.bin", bytes)};
#ifdef __linux__
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        sources.push_back(fs::path("/dev/shm") /
                          ("typhalor-save-test-" + std::to_string(::getpid()) + ".bin"));
        std::ofstream(sources.back(), std::ios::binary) << bytes;
    }
#endif
    for (const fs::path& from : sources) {
        for (const bool systemCopy : {true, false}) {
            SCOPED_TRACE(from.string() + (systemCopy ? ", system copy" : ", read and written"));
            FileSource source(from.string());
            AtomicFile out(dir.path() / "out.bin");
            out.setSystemCopy(systemCopy);
            writeSpliced(source, splices, out);
            EXPECT_EQ(out.size(), expected.data().size());
            out.commit();
            EXPECT_TRUE(readFile(dir.path() / "out.bin") ==
                        std::string(expected.data().begin(), expected.data().end()));
        }
    }
    if (sources.size() > 1) fs::remove(sources.back());
}

}  // namespace
}  // namespace typhalor::psd
