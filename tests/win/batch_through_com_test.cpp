// The batch run driven through COM against the mock editor, in process and in the dllhost
// surrogate: the same failing members and reports as with the substitute editor, with every
// argument really marshalled.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/batch_run.h"
#include "core/runtime_error.h"
#include "mock_editor_client.h"
#include "support/fake_view.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::wintest {

namespace {

using batch::BatchResult;

const std::string A = "C:\\in\\a.psd";
const std::string B = "C:\\in\\b.psd";

class BatchThroughCom : public ::testing::Test {
protected:
    void start(Where where) {
        editor = std::make_unique<MockEditor>(where);
        photoshop = std::make_unique<MockPhotoshop>(*editor);
        out = tmp.path() / "out";
        std::filesystem::create_directories(out);
        view.folder = out.string();
        view.colour = 0x123456;
    }
    void add(const std::string& path, const std::string& items = "T:Title,A:Photo") {
        editor->addDocument(path, items);
        view.entries.push_back(path);
    }
    BatchResult run() { return batch::PushButton7_Click(view, *photoshop, dialogs); }
    std::string saved(const std::string& name) const { return (out / name).string(); }

    testing::TempDir tmp;
    std::filesystem::path out;
    std::unique_ptr<MockEditor> editor;
    std::unique_ptr<MockPhotoshop> photoshop;
    testing::ScriptedDialogs dialogs;
    testing::FakeView view;
};

class BatchThroughComServers : public BatchThroughCom, public ::testing::WithParamInterface<Where> {
protected:
    void SetUp() override { start(GetParam()); }
};

TEST_P(BatchThroughComServers, DrivesTheEditorWithTheTypesItExpects) {
    add(A);
    const BatchResult result = run();
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_EQ(result.attempted, 1);
    EXPECT_EQ(result.failed, 0);

    std::vector<std::string> calls;
    for (const auto& l : editor->log()) {
        std::string c = l.object + "." + l.member + " " + l.kind;
        for (const auto& a : l.args) c += " " + a;
        calls.push_back(c);
    }
    const std::vector<std::string> expected = {
        "SolidColor.RGB get", "RGBColor.red put UI1:86", "SolidColor.RGB get",
        "RGBColor.green put UI1:52", "SolidColor.RGB get", "RGBColor.blue put UI1:18",
        "Application.Open method BSTR&:" + A, "Document.layers get", "Layers.count get",
        // layers(1): Photoshop's layers takes no index, so it goes to the collection.
        "Document.layers get", "Layers.item get I4&:1", "ArtLayer.typename get",
        "ArtLayer.kind get", "ArtLayer.textItem get", "TextItem.kind put I2:2",
        "ArtLayer.textItem get", "TextItem.Font put BSTR:Arial", "ArtLayer.textItem get",
        "TextItem.Size put I2:12", "ArtLayer.textItem get", "TextItem.Color putref DISPATCH",
        "Document.layers get", "Layers.item get I4&:2", "ArtLayer.typename get",
        "ArtLayer.kind get", "Document.saveas method BSTR&:" + saved("a.psd"),
        "Document.Close method", "Application.quit method"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(editor->texts(A, "Title"), "kind=2;Font=Arial;Size=12;Color=86,52,18;");
    EXPECT_EQ(editor->texts(A, "Photo"), "");
    EXPECT_EQ(editor->saves(), std::vector<std::string>{A + ">" + saved("a.psd")});
    EXPECT_EQ(editor->liveObjects(), 0);
}

TEST_P(BatchThroughComServers, TextLayersInGroupsAreChanged) {
    add(A, "T:Top,G:Outer[A:Picture,G:Inner[T:Deep,A4:Shape],T:Middle],G:Empty,A:Background");
    run();
    EXPECT_TRUE(dialogs.reports().empty());
    for (const char* layer : {"Top", "Deep", "Middle"})
        EXPECT_EQ(editor->texts(A, layer), "kind=2;Font=Arial;Size=12;Color=86,52,18;") << layer;
    for (const auto& c : editor->callsTo("kind")) EXPECT_NE(c.object, "LayerSet") << c.str();
    EXPECT_EQ(editor->liveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, BatchThroughComServers,
                         ::testing::Values(Where::Any, Where::OutOfProcess), [](const auto& p) {
                             return std::string(p.param == Where::Any ? "InProcess"
                                                                      : "OutOfProcess");
                         });

// The substitute editor's table of failing members (tests/batch/batch_run_test.cpp), here
// raised by a COM server as EXCEPINFO and mapped back by the bridge.
struct FailureCase {
    const char* name;
    const char* member;
    int number;
    const char* document;
    const char* layer;
    const char* object;
    std::vector<int> lines;
    int saves;
    const char* done;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr const char* OneOfTwo = "Done. 1 of 2 file(s) had errors.";
constexpr const char* NoneOfTwo = "Done. 0 of 2 file(s) had errors.";

const FailureCase failureCases[] = {
    {"Open", "Open", 53, "C:\\in\\a.psd", "", "", {126}, 1, OneOfTwo},
    {"Count", "count", 440, "C:\\in\\a.psd", "", "", {128}, 2, OneOfTwo},
    {"KindOfPicture",
     "kind",
     440,
     "C:\\in\\a.psd",
     "Photo",
     "ArtLayer",
     {130, 132, 134, 136, 138},
     2,
     OneOfTwo},
    {"KindOfText", "kind", 440, "C:\\in\\a.psd", "Title", "ArtLayer", {130}, 2, OneOfTwo},
    {"TextKind", "kind", 440, "C:\\in\\a.psd", "", "TextItem", {132}, 2, OneOfTwo},
    {"Font", "Font", 440, "C:\\in\\a.psd", "", "", {134}, 2, OneOfTwo},
    {"Size", "Size", 440, "C:\\in\\a.psd", "", "", {136}, 2, OneOfTwo},
    {"Color", "Color", 440, "C:\\in\\a.psd", "", "", {138}, 2, OneOfTwo},
    {"Save", "saveas", 70, "C:\\in\\a.psd", "", "", {146}, 1, OneOfTwo},
    {"Close", "Close", 440, "C:\\in\\a.psd", "", "", {148}, 2, OneOfTwo},
    {"Quit", "quit", 440, "", "", "", {154}, 2, NoneOfTwo},
    {"ColourChannels", "RGB", 440, "", "", "", {112, 114, 116}, 2, NoneOfTwo},
};

class BatchThroughComFailures
    : public BatchThroughCom,
      public ::testing::WithParamInterface<std::tuple<Where, FailureCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
};

TEST_P(BatchThroughComFailures, ReportsAndGoesOn) {
    const FailureCase& c = std::get<1>(GetParam());
    add(A);
    add(B);
    editor->fail(c.member, c.number, c.document, c.layer, c.object);
    const BatchResult result = run();

    EXPECT_EQ(dialogs.reportLines(), c.lines);
    // The first report is the failing member's own; those after it may follow from it.
    ASSERT_FALSE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.reports()[0].rfind(
                  standardDescription(c.number) + "\r\nin " + batch::BatchRunTag + " at line ", 0),
              0u)
        << dialogs.reports()[0];
    EXPECT_EQ(editor->saves().size(), static_cast<std::size_t>(c.saves));
    std::size_t opened = 0;
    for (const auto& call : editor->callsTo("Open")) opened += call.failed ? 0 : 1;
    EXPECT_EQ(editor->callsTo("Close").size(), opened);
    EXPECT_EQ(editor->callsTo("quit").size(), 1u);
    EXPECT_EQ(dialogs.messages().back(), c.done);
    EXPECT_EQ(result.attempted, 2);
    EXPECT_NE(editor->texts(B, "Title").find("Font=Arial;Size=12;"), std::string::npos);
    EXPECT_EQ(editor->liveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(Members, BatchThroughComFailures,
                         ::testing::Combine(::testing::Values(Where::Any, Where::OutOfProcess),
                                            ::testing::ValuesIn(failureCases)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param) == Where::Any
                                                    ? "InProcess_"
                                                    : "OutOfProcess_") +
                                    std::get<1>(p.param).name;
                         });

TEST_F(BatchThroughCom, EditorsOwnTextReachesTheReport) {
    start(Where::Any);
    add(A);
    const std::string text = "Could not open the file because the file is locked.";
    editor->failWith("Open", static_cast<std::int32_t>(0x80004005u), text);
    run();
    ASSERT_EQ(dialogs.reports().size(), 1u);
    EXPECT_EQ(dialogs.reports()[0].rfind(text + "\r\nin ", 0), 0u) << dialogs.reports()[0];
}

// A thousand documents, each with a text layer, a picture and a group: every interface the
// run obtained is released, in process where a leak would stay unseen longest.
TEST_F(BatchThroughCom, NoObjectOutlivesARunOverAThousandDocuments) {
    start(Where::Any);
    for (int i = 0; i < 1000; ++i)
        add("C:\\in\\d" + std::to_string(i) + ".psd", "T:Title,A:Photo,G:G[T:Inner]");
    const BatchResult result = run();
    EXPECT_EQ(result.attempted, 1000);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(editor->saves().size(), 1000u);
    EXPECT_EQ(editor->liveObjects(), 0);
}

}  // namespace
}  // namespace typhalor::wintest
