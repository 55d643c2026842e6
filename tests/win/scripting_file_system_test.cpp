// The folder queries through the scripting run-time's file system object: the scan's cases
// over Wine's real object, the object's own answers and failures, and For Each in the COM
// bridge.
#include "automation/win/scripting_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <set>

#include "automation/folder_queries.h"
#include "automation/win/com_bridge.h"
#include "core/runtime_error.h"
#include "core/utf8.h"
#include "fs/scan_cases.h"
#include "mock_editor_client.h"
#include "support/temp_dir.h"

namespace typhalor::wintest {
namespace {

using automation::byRef;
using automation::byVal;
using automation::call;
using automation::DispatchObject;
using automation::get;
using automation::ObjectRef;
using automation::Variant;
using automation::win::ComObjectFactory;
using automation::win::makeScriptingFileSystemObject;
using automation::win::scriptingFileSystemObject;
using automation::win::ScriptingFileSystemProgId;
using fs::scantest::folderPath;
using fs::scantest::FolderQueries;
using fs::scantest::FolderScan;
using fs::scantest::makeFolders;
using testing::TempDir;

// Runs the shared folder-scan cases against the scripting object, created anew by
// makeScriptingFileSystemObject.
INSTANTIATE_TEST_SUITE_P(ScriptingObject, FolderScan,
                         ::testing::Values(FolderQueries{"ScriptingObject",
                                                         makeScriptingFileSystemObject}),
                         fs::scantest::folderQueriesName);

// Returns the RuntimeError number raised by f, or 0 when f returns normally; any other exception
// propagates.
template <class F>
int errorNumberOf(F&& f) {
    try {
        f();
    } catch (const RuntimeError& e) {
        return e.number();
    }
    return 0;
}

// A set, so the checks ignore the order in which the object lists folders.
std::set<std::string> subFolders(fs::FsFolder& folder) {
    std::set<std::string> names;
    folder.forEachSubFolder([&](const std::string& name) { names.insert(name); });
    return names;
}

TEST(ScriptingFileSystemObject, FoldersNamesAndAttributesFromWinesObject) {
    TempDir dir;
    const std::string greek = "\xCE\xA6\xCF\x89\xCF\x84\xCE\xB1";
    const std::string emoji = "\xF0\x9F\x98\x80 \xE4\xB8\xAD";
    // The non-ASCII names make sure names beyond the code page reach the scan as UTF-8.
    makeFolders(dir, {greek + "/below", emoji, "plain", "hidden-system"});
    dir.write("file.psd", "x");
    const auto fso = makeScriptingFileSystemObject();

    const auto top = fso->getFolder(folderPath(dir));
    EXPECT_EQ(subFolders(*top), (std::set<std::string>{greek, emoji, "plain", "hidden-system"}));
    EXPECT_FALSE(top->isRootFolder());
    EXPECT_EQ(top->attributes(), fs::attr::Directory);
    // A folder reached through a name outside the code page is a folder like any other.
    EXPECT_EQ(subFolders(*fso->getFolder(folderPath(dir, greek))), std::set<std::string>{"below"});

    const std::string hidden = folderPath(dir, "hidden-system");
    ASSERT_TRUE(SetFileAttributesW(utf8ToWide(hidden).c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // 22 is hidden (2), system (4) and directory (16) together; the attributes are reset
    // afterwards so the temporary folder can be removed.
    EXPECT_EQ(fso->getFolder(hidden)->attributes(), 22);
    SetFileAttributesW(utf8ToWide(hidden).c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_TRUE(fso->getFolder("C:\\")->isRootFolder());
    // Both objects must give a folder the same identity, so scans through either agree on which
    // folders they have already seen.
    EXPECT_EQ(fso->identity(folderPath(dir)),
              fs::makeFileSystemObject()->identity(folderPath(dir)));
}

TEST(ScriptingFileSystemObject, MissingFoldersAndVanishedListingsAre76) {
    TempDir dir;
    makeFolders(dir, {"gone/inner"});
    const auto fso = makeScriptingFileSystemObject();
    EXPECT_EQ(errorNumberOf([&] { fso->getFolder(folderPath(dir, "missing")); }),
              err::PathNotFound);
    // A path naming a file, not a folder, is also reported as a missing folder.
    EXPECT_EQ(errorNumberOf([&] { fso->getFolder(dir.write("file.psd", "x").string()); }),
              err::PathNotFound);
    // The folder goes between the question and the listing, as it may while the scan
    // yields to the window.
    const auto folder = fso->getFolder(folderPath(dir, "gone"));
    // The folder object was obtained before the removal, so only listing its subfolders can notice
    // that the folder is gone.
    std::filesystem::remove_all(dir.path() / "gone");
    EXPECT_EQ(errorNumberOf([&] { subFolders(*folder); }), err::PathNotFound);
}

// A stand-in for the scripting object that answers Attributes and IsRootFolder itself, as
// Windows' does, or refuses them as Wine's does; its listing can fail with a chosen error.
class FakeScripting : public DispatchObject {
public:
    // Every fake object keeps a reference to this, so it must outlive the fake and everything the
    // fake hands out.
    struct Behaviour {
        bool answers = true;            // Attributes and IsRootFolder implemented
        std::int32_t listingError = 0;  // as the bridge raises it; 0: none
        int asked = 0;                  // how often Attributes or IsRootFolder was asked
    };

    explicit FakeScripting(Behaviour& b) {
        defineMethod("GetFolder", [&b](std::span<automation::Arg> args) {
            // GetFolder ignores its path: every folder answers the same way from the Behaviour.
            return Variant(ObjectRef(std::make_shared<Folder>(b, args[0].value.toString())));
        });
    }

private:
    class Names : public DispatchObject {
    public:
        explicit Names(Behaviour& b) : b_(b) {}
        void forEach(const std::function<void(const Variant&)>& visit) override {
            for (const char* name : {"one", "two"}) {
                visit(Variant(ObjectRef(std::make_shared<Named>(name))));
            }
            // Both names are visited before the error is thrown, so a failing listing has already
            // delivered partial results.
            if (b_.listingError) throw RuntimeError(b_.listingError);
        }

    private:
        Behaviour& b_;
    };
    class Named : public DispatchObject {
    public:
        explicit Named(std::string name) {
            defineProperty("Name", [name](auto) { return Variant(name); });
        }
    };
    class Folder : public DispatchObject {
    public:
        Folder(Behaviour& b, const std::string&) {
            // Counts every question, refused ones included, then raises error 445 when the
            // Behaviour says the property is not implemented.
            const auto answer = [&b](Variant v) {
                ++b.asked;
                if (!b.answers) throw RuntimeError(445);
                return v;
            };
            defineProperty("Attributes", [answer](auto) { return answer(std::int32_t{22}); });
            defineProperty("IsRootFolder", [answer](auto) { return answer(true); });
            defineProperty("SubFolders",
                           [&b](auto) { return Variant(ObjectRef(std::make_shared<Names>(b))); });
        }
    };
};

TEST(ScriptingFileSystemObject, TheObjectsOwnAnswersComeFirstAndTheFileSystemsAfter) {
    TempDir dir;
    makeFolders(dir, {"sub"});
    const std::string path = folderPath(dir);
    {
        FakeScripting::Behaviour b;
        auto fso = scriptingFileSystemObject(std::make_shared<FakeScripting>(b),
                                             fs::makeFileSystemObject());
        const auto folder = fso->getFolder(path);
        EXPECT_EQ(folder->attributes(), 22);
        EXPECT_TRUE(folder->isRootFolder());
        EXPECT_EQ(subFolders(*folder), (std::set<std::string>{"one", "two"}));
        // Each of the two properties was asked exactly once.
        EXPECT_EQ(b.asked, 2);
    }
    {
        // Not implemented: the file system answers, and the object is not asked again.
        FakeScripting::Behaviour b;
        b.answers = false;
        auto fso = scriptingFileSystemObject(std::make_shared<FakeScripting>(b),
                                             fs::makeFileSystemObject());
        // Two folders from the same object: after the first refusal, neither folder asks the
        // object again, so the count stays at 2.
        for (int i = 0; i < 2; ++i) {
            const auto folder = fso->getFolder(path);
            EXPECT_EQ(folder->attributes(), fs::attr::Directory);
            EXPECT_FALSE(folder->isRootFolder());
        }
        EXPECT_EQ(b.asked, 2);
    }
}

TEST(ScriptingFileSystemObject, ListingFailuresCarryTheNumbersTheScanActsOn) {
    TempDir dir;
    // Each raised value is paired with the number the listing must report.
    const struct {
        std::int32_t raised;
        int number;
    } cases[] = {// The object's own errors, which the bridge already numbers as the run-time does.
                 {err::PermissionDenied, err::PermissionDenied},
                 {err::PathNotFound, err::PathNotFound},
                 // Plain system errors, which the bridge hands on as automation errors.
                 {static_cast<std::int32_t>(0x80070005u), err::PermissionDenied},
                 {static_cast<std::int32_t>(0x80070003u), err::PathNotFound},
                 {err::PathFileAccessError, err::PathFileAccessError}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raised);
        FakeScripting::Behaviour b;
        b.listingError = c.raised;
        auto fso = scriptingFileSystemObject(std::make_shared<FakeScripting>(b),
                                             fs::makeFileSystemObject());
        std::vector<std::string> seen;
        const auto folder = fso->getFolder(folderPath(dir));
        const int number = errorNumberOf(
            [&] { folder->forEachSubFolder([&](const std::string& n) { seen.push_back(n); }); });
        EXPECT_EQ(number, c.number);
        // The names visited before the failure still reach the callback.
        EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
    }
}

TEST(ComBridge, ForEachReadsACollectionsEnumerator) {
    TempDir dir;
    makeFolders(dir, {"a", "b", "c"});
    ComObjectFactory factory;
    const ObjectRef fso = factory.createObject(ScriptingFileSystemProgId);
    const Variant subFolders = get(call(fso, "GetFolder", {byVal(folderPath(dir))}), "SubFolders");
    std::set<std::string> names;
    automation::forEach(subFolders,
                        [&](const Variant& f) { names.insert(get(f, "Name").toString()); });
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
    // The collection is read again after the enumeration; Count must still report all three
    // folders.
    EXPECT_EQ(get(subFolders, "Count").toI4(), 3);

    // Objects without _NewEnum are no collections.
    MockEditor editor(Where::Any);
    editor.addDocument("C:\\in\\a.psd", "T:Title");
    const ObjectRef app = editor.factory().createObject("TyphalorMock.Application");
    // The layers object lacks _NewEnum, so For Each over it is refused with NoSuchMember rather
    // than treated as empty.
    const Variant layers = get(call(app, "Open", {byRef("C:\\in\\a.psd")}), "layers");
    EXPECT_EQ(errorNumberOf([&] { automation::forEach(layers, [](const Variant&) {}); }),
              err::NoSuchMember);
    // The file system object itself is no collection either.
    EXPECT_EQ(errorNumberOf([&] { automation::forEach(Variant(fso), [](const Variant&) {}); }),
              err::NoSuchMember);
}

TEST(FolderQueries, TheProgramsScansAskTheScriptingObject) {
    // The object is there under Wine and on every Windows; the queries must be its.
    const auto queries = automation::makeFolderQueries();
    const auto scripting = makeScriptingFileSystemObject();
    // Checked first, since a null result would otherwise be dereferenced below.
    ASSERT_TRUE(queries);
    const fs::FileSystemObject& q = *queries;
    const fs::FileSystemObject& s = *scripting;
    // typeid of a reference to a polymorphic base gives the dynamic type, so this compares the
    // concrete classes behind both pointers.
    EXPECT_EQ(typeid(q), typeid(s));
}

}  // namespace
}  // namespace typhalor::wintest
