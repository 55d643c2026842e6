#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "core/error_report.h"
#include "core/runtime_error.h"
#include "fs/path_helpers.h"
#include "support/fake_editor.h"
#include "support/fake_view.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::batch {
namespace {

using automation::Invoke;
using testing::FakeEditor;
using testing::FakeFailure;
using testing::FakeItem;
using testing::FakeRgb;
using testing::FakeView;
using testing::ScriptedDialogs;
using testing::TempDir;

// A document path of the substitute editor, spelled with this platform's separator: the run
// takes the file name after the last one.
std::string source(const std::string& name, const std::string& folder = "in") {
    return fs::Separator + folder + fs::Separator + name;
}

class BatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        editor.install(registry);
        out = tmp.path() / "out";
        std::filesystem::create_directories(out);
        view.folder = out.string();
    }
    BatchResult run() { return PushButton7_Click(view, registry, dialogs); }
    // A document with one text layer and one picture layer, listed in the job list.
    std::string addPlain(const std::string& name) {
        const std::string path = source(name);
        editor.addDocument(path, {FakeItem::text("Title"), FakeItem::art("Photo")});
        view.entries.push_back(path);
        return path;
    }
    std::string saved(const std::string& name) const { return (out / name).string(); }

    TempDir tmp;
    std::filesystem::path out;
    FakeEditor editor;
    automation::Registry registry;
    ScriptedDialogs dialogs;
    FakeView view;
};

TEST_F(BatchRun, DrivesTheEditorStepByStep) {
    addPlain("a.psd");
    const BatchResult result = run();

    const std::vector<std::string> expected = {
        "SolidColor.RGB", "RGBColor.red", "SolidColor.RGB", "RGBColor.green", "SolidColor.RGB",
        "RGBColor.blue", "Application.Open", "Document.layers", "Layers.count",
        // The text layer: tested, then kind, font, size and colour of its text item.
        "Document.layers", "ArtLayer.typename", "ArtLayer.kind", "ArtLayer.textItem",
        "TextItem.kind", "ArtLayer.textItem", "TextItem.Font", "ArtLayer.textItem", "TextItem.Size",
        "ArtLayer.textItem", "TextItem.Color",
        // The picture layer is only tested.
        "Document.layers", "ArtLayer.typename", "ArtLayer.kind", "Document.saveas",
        "Document.Close", "Application.quit"};
    EXPECT_EQ(editor.trace(), expected);
    EXPECT_EQ(editor.created("Photoshop.Application"), 1);
    EXPECT_EQ(editor.created("Photoshop.SolidColor"), 1);
    EXPECT_EQ(editor.quits(), 1);
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.attempted, 1);
    EXPECT_EQ(result.failed, 0);

    const auto title = editor.text(source("a.psd"), "Title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->kind, 2);
    EXPECT_EQ(title->font, "Arial");
    EXPECT_EQ(title->size, 12);
    EXPECT_EQ(title->color, (FakeRgb{0, 0, 0}));
    EXPECT_FALSE(editor.text(source("a.psd"), "Photo"));
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.saves()[0].path, saved("a.psd"));
}

TEST_F(BatchRun, ArgumentsCrossWithTheVariantTypesTheEditorExpects) {
    addPlain("a.psd");
    view.colour = 0x123456;
    run();

    const auto open = editor.callsTo("Open");
    ASSERT_EQ(open.size(), 1u);
    ASSERT_EQ(open[0].args.size(), 1u);
    EXPECT_EQ(open[0].args[0].value, "String:" + source("a.psd"));
    EXPECT_TRUE(open[0].args[0].byRef);

    const auto save = editor.callsTo("saveas");
    ASSERT_EQ(save.size(), 1u);
    ASSERT_EQ(save[0].args.size(), 1u);
    EXPECT_EQ(save[0].args[0].value, "String:" + saved("a.psd"));
    EXPECT_TRUE(save[0].args[0].byRef);

    std::vector<std::string> indices;
    for (const auto& c : editor.callsTo("layers"))
        if (!c.args.empty()) {
            EXPECT_TRUE(c.args[0].byRef);
            indices.push_back(c.args[0].value);
        }
    EXPECT_EQ(indices, (std::vector<std::string>{"I4:1", "I4:2"}));

    std::vector<std::string> puts;
    for (const auto& c : editor.calls()) {
        if (c.kind != Invoke::PropertyPut) continue;
        ASSERT_EQ(c.args.size(), 1u) << c.str();
        EXPECT_FALSE(c.args[0].byRef) << c.str();
        puts.push_back(c.object + "." + c.member + "=" + c.args[0].value);
    }
    // The colour 0x123456 goes over as blue 0x12, green 0x34, red 0x56, set red first.
    EXPECT_EQ(puts, (std::vector<std::string>{"RGBColor.red=UI1:86", "RGBColor.green=UI1:52",
                                              "RGBColor.blue=UI1:18", "TextItem.kind=I2:2",
                                              "TextItem.Font=String:Arial", "TextItem.Size=I2:12",
                                              "TextItem.Color=Object"}));
    EXPECT_EQ(editor.text(source("a.psd"), "Title")->color, (FakeRgb{86, 52, 18}));
    for (const auto& member : {"Close", "quit", "count", "kind", "textItem", "typename"}) {
        for (const auto& c : editor.callsTo(member)) {
            if (c.kind != Invoke::PropertyPut) {
                EXPECT_TRUE(c.args.empty()) << c.str();
            }
        }
    }
}

// A failing member, the statements that report it, and what the run does next. Failures are
// scoped to the first of two documents, so the second shows that the run goes on.
struct FailureCase {
    const char* name;
    FakeFailure failure;
    std::vector<int> lines;
    int saves;
    const char* done;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRunFailures : public BatchRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BatchRunFailures, ReportsAndGoesOn) {
    const FailureCase& c = GetParam();
    addPlain("a.psd");
    addPlain("b.psd");
    editor.fail(c.failure);
    const BatchResult result = run();

    EXPECT_EQ(dialogs.reportLines(), c.lines);
    for (const auto& report : dialogs.reports())
        EXPECT_NE(report.find("\r\nin Kelvane2021/08/31.Form1.PushButton7_Click at line "),
                  std::string::npos);
    EXPECT_EQ(editor.saves().size(), static_cast<std::size_t>(c.saves));
    // Every document that opened is closed again, and the editor is told to quit once.
    std::size_t opened = 0;
    for (const auto& call : editor.callsTo("Open")) opened += call.failed ? 0 : 1;
    EXPECT_EQ(editor.callsTo("Close").size(), opened);
    EXPECT_EQ(editor.callsTo("quit").size(), 1u);
    EXPECT_EQ(dialogs.messages().back(), c.done);
    EXPECT_EQ(result.attempted, 2);
    // The second document is always fully changed, whatever happened to the first.
    const auto b = editor.text(source("b.psd"), "Title");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->font, "Arial");
    EXPECT_EQ(b->size, 12);
}

constexpr const char* OneOfTwo = "Done. 1 of 2 file(s) had errors.";

INSTANTIATE_TEST_SUITE_P(
    Members, BatchRunFailures,
    ::testing::Values(
        // A document that cannot be opened is reported once; nothing else is tried on it.
        FailureCase{"Open", {"Open", 53, source("a.psd")}, {126}, 1, OneOfTwo},
        FailureCase{"Count", {"count", 440, source("a.psd")}, {128}, 2, OneOfTwo},
        // A failed test enters its branch: on the picture layer every setting then fails.
        FailureCase{"KindOfPicture",
                    {"kind", 440, source("a.psd"), "Photo", "ArtLayer"},
                    {130, 132, 134, 136, 138},
                    2,
                    OneOfTwo},
        FailureCase{
            "KindOfText", {"kind", 440, source("a.psd"), "Title", "ArtLayer"}, {130}, 2, OneOfTwo},
        FailureCase{"TextKind", {"kind", 440, source("a.psd"), "", "TextItem"}, {132}, 2, OneOfTwo},
        FailureCase{"Font", {"Font", 440, source("a.psd")}, {134}, 2, OneOfTwo},
        FailureCase{"Size", {"Size", 440, source("a.psd")}, {136}, 2, OneOfTwo},
        FailureCase{"Color", {"Color", 440, source("a.psd")}, {138}, 2, OneOfTwo},
        // A failed save still closes the document.
        FailureCase{"Save", {"saveas", 70, source("a.psd")}, {146}, 1, OneOfTwo},
        FailureCase{"Close", {"Close", 440, source("a.psd")}, {148}, 2, OneOfTwo},
        // Failures outside any document: the files are fine, but the run was not.
        FailureCase{"Quit", {"quit", 440}, {154}, 2, "Done. 0 of 2 file(s) had errors."},
        FailureCase{"ColourChannels",
                    {"RGB", 440},
                    {112, 114, 116},
                    2,
                    "Done. 0 of 2 file(s) had errors."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BatchRun, FailedOpenShowsTheEditorsDescriptionOncePerDocument) {
    addPlain("a.psd");
    addPlain("b.psd");
    editor.fail({"Open", err::PermissionDenied});
    const BatchResult result = run();
    const std::string report = errorReportText("Permission denied", BatchRunTag, 126);
    EXPECT_EQ(dialogs.reports(), (std::vector<std::string>{report, report}));
    EXPECT_EQ(editor.trace().size(), 6u + 2u + 1u);  // colour, two opens, quit
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done. 2 of 2 file(s) had errors."});
    EXPECT_EQ(result.failed, 2);
}

TEST_F(BatchRun, MissingColourObjectFailsItsStatementsAndEveryColourSet) {
    addPlain("a.psd");
    editor.failCreation("Photoshop.SolidColor");
    run();
    EXPECT_EQ(dialogs.reportLines(), (std::vector<int>{108, 112, 114, 116, 138}));
    const auto title = editor.text(source("a.psd"), "Title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->font, "Arial");
    EXPECT_FALSE(title->color);
}

TEST_F(BatchRun, EditorThatCannotStartIsReportedOnceAndTheRunEnds) {
    addPlain("a.psd");
    addPlain("b.psd");
    editor.failCreation("Photoshop.Application");
    const BatchResult result = run();

    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{106});
    EXPECT_NE(dialogs.reports()[0].find("ActiveX component can't create object"),
              std::string::npos);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{NoEditorMessage});
    EXPECT_TRUE(editor.calls().empty());
    EXPECT_EQ(editor.created("Photoshop.SolidColor"), 0);
    EXPECT_EQ(view.pointers, (std::vector<int>{11, 0}));
    EXPECT_EQ(view.values, std::vector<double>{0.0});
    EXPECT_EQ(view.texts, std::vector<std::string>{"Progress Bar"});
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.attempted, 0);
}

TEST_F(BatchRun, ProgressForThreeEntriesComesBeforeEachOpen) {
    addPlain("a.psd");
    addPlain("b.psd");
    addPlain("c.psd");
    std::vector<std::size_t> opensAtYield;
    view.onEvents = [&](FakeView&) { opensAtYield.push_back(editor.callsTo("Open").size()); };
    run();

    ASSERT_EQ(view.values.size(), 4u);
    EXPECT_DOUBLE_EQ(view.values[0], 100.0 / 3.0);
    EXPECT_DOUBLE_EQ(view.values[1], 200.0 / 3.0);
    EXPECT_DOUBLE_EQ(view.values[2], 100.0);
    EXPECT_EQ(view.values[3], 0.0);
    EXPECT_EQ(view.texts, (std::vector<std::string>{"Processing: a.psd", "Processing: b.psd",
                                                    "Processing: c.psd", "Progress Bar"}));
    EXPECT_EQ(opensAtYield, (std::vector<std::size_t>{0, 1, 2}));
    // Hourglass at the start and again after every yield; the default pointer at the end.
    EXPECT_EQ(view.pointers, (std::vector<int>{11, 11, 11, 11, 0}));
    EXPECT_EQ(view.log.back(), "text Progress Bar");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_EQ(editor.mostOpenAtOnce(), 1);
    // The count at 100 and 118, and per document to find the entry, to check it is still
    // listed after the yield and for the progress; the folder at 102 and once per document.
    EXPECT_EQ(view.countReads, 11);
    EXPECT_EQ(view.folderReads, 4);
    EXPECT_EQ(view.colourReads, 1);
    EXPECT_EQ(view.fontReads, 3);
    EXPECT_EQ(view.sizeReads, 4);  // once more for the check before the run
}

TEST_F(BatchRun, ChangesMadeWhileTheRunYieldsApplyToTheDocumentsThatFollow) {
    addPlain("a.psd");
    addPlain("b.psd");
    const auto other = tmp.path() / "other";
    std::filesystem::create_directories(other);
    int yields = 0;
    view.onEvents = [&](FakeView& v) {
        if (++yields != 2) return;
        v.font = "Georgia";
        v.size = "30";
        v.colour = 255;
        v.folder = other.string();
    };
    run();
    EXPECT_EQ(editor.text(source("a.psd"), "Title")->font, "Arial");
    EXPECT_EQ(editor.text(source("b.psd"), "Title")->font, "Georgia");
    EXPECT_EQ(editor.text(source("b.psd"), "Title")->size, 30);
    // The colour is read once per run.
    EXPECT_EQ(editor.text(source("b.psd"), "Title")->color, (FakeRgb{0, 0, 0}));
    ASSERT_EQ(editor.saves().size(), 2u);
    EXPECT_EQ(editor.saves()[1].path, (other / "b.psd").string());
}

struct ListChangeCase {
    const char* name;
    int atYield;  // the change is made at this yield (1-based)
    std::function<void(FakeView&)> change;
    std::vector<std::string> opened;
    std::vector<int> lines;
    const char* done;
};

void PrintTo(const ListChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRunListChanges : public BatchRun,
                            public ::testing::WithParamInterface<ListChangeCase> {};

// Each entry present at the start is processed exactly once, whatever happens to the list
// while the run yields; a removed entry is reported once and skipped.
TEST_P(BatchRunListChanges, EveryEntryOfTheStartIsProcessedOnce) {
    const ListChangeCase& c = GetParam();
    addPlain("a.psd");
    addPlain("b.psd");
    addPlain("c.psd");
    editor.addDocument(source("d.psd"), {FakeItem::text("Title")});
    int yields = 0;
    view.onEvents = [&](FakeView& v) {
        if (++yields == c.atYield) c.change(v);
    };
    const BatchResult result = run();

    std::vector<std::string> opened;
    std::vector<std::string> progress;
    for (const auto& call : editor.callsTo("Open")) {
        opened.push_back(call.document);
        progress.push_back("Processing: " + fs::fileNameOfPath(call.document));
    }
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(dialogs.reportLines(), c.lines);
    EXPECT_EQ(dialogs.messages().back(), c.done);
    EXPECT_EQ(result.attempted, 3);
    EXPECT_EQ(view.pointers.back(), 0);
    // Every document opened was announced by name before it was opened.
    for (const auto& text : progress)
        EXPECT_NE(std::find(view.texts.begin(), view.texts.end(), text), view.texts.end()) << text;
    for (const auto& report : dialogs.reports())
        EXPECT_NE(report.find("was removed from the list before its turn"), std::string::npos);
}

// The list's own swap, as a drag makes it.
void swapEntries(FakeView& v, std::size_t a, std::size_t b) {
    std::swap(v.entries[a - 1], v.entries[b - 1]);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BatchRunListChanges,
    ::testing::Values(
        // Cleared while the first document waited to be opened: nothing is left to process.
        ListChangeCase{"Cleared",
                       1,
                       [](FakeView& v) { v.entries.clear(); },
                       {},
                       {124, 124, 124},
                       "Done. 3 of 3 file(s) had errors."},
        ListChangeCase{"CurrentRemoved",
                       1,
                       [](FakeView& v) { v.entries.erase(v.entries.begin()); },
                       {source("b.psd"), source("c.psd")},
                       {124},
                       "Done. 1 of 3 file(s) had errors."},
        ListChangeCase{"LaterRemoved",
                       1,
                       [](FakeView& v) { v.entries.erase(v.entries.begin() + 1); },
                       {source("a.psd"), source("c.psd")},
                       {124},
                       "Done. 1 of 3 file(s) had errors."},
        // A done entry dragged below a waiting one: by position, a would come twice and c never.
        ListChangeCase{"DoneEntryDraggedDown",
                       2,
                       [](FakeView& v) { swapEntries(v, 1, 3); },
                       {source("a.psd"), source("b.psd"), source("c.psd")},
                       {},
                       "Done."},
        // A waiting entry dragged above the current one is still reached.
        ListChangeCase{"WaitingEntryDraggedUp",
                       2,
                       [](FakeView& v) { swapEntries(v, 3, 1); },
                       {source("a.psd"), source("b.psd"), source("c.psd")},
                       {},
                       "Done."},
        ListChangeCase{"WaitingEntriesSwapped",
                       1,
                       [](FakeView& v) { swapEntries(v, 2, 3); },
                       {source("a.psd"), source("c.psd"), source("b.psd")},
                       {},
                       "Done."},
        // Entries added during the run are not reached: the run takes the list of its start.
        ListChangeCase{"Added",
                       1,
                       [](FakeView& v) { v.entries.push_back(source("d.psd")); },
                       {source("a.psd"), source("b.psd"), source("c.psd")},
                       {},
                       "Done."}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BatchRun, WindowClosedWhileTheRunYieldsStopsItSilently) {
    addPlain("a.psd");
    addPlain("b.psd");
    struct ClosingView : FakeView {
        bool isClosed = false;
        bool closed() override { return isClosed; }
    } closing;
    closing.entries = view.entries;
    closing.folder = view.folder;
    closing.onEvents = [&](FakeView&) { closing.isClosed = true; };
    PushButton7_Click(closing, registry, dialogs);
    EXPECT_TRUE(editor.callsTo("Open").empty());
    EXPECT_TRUE(editor.saves().empty());
    EXPECT_TRUE(dialogs.messages().empty());
    EXPECT_TRUE(dialogs.reports().empty());
    // The editor is not left running.
    EXPECT_EQ(editor.quits(), 1);
}

// Two documents may not end as one output: the second save is refused, named in the report,
// and counted as failed. Nor may a saved copy replace a source still to be processed.
TEST_F(BatchRun, SavesThatWouldOverwriteThisRunsFilesAreRefused) {
    const std::string first = source("a.psd", "in1");
    const std::string second = source("a.psd", "in2");
    for (const auto& path : {first, second}) {
        editor.addDocument(path, {FakeItem::text("Title")});
        view.entries.push_back(path);
    }
    const std::string ownSource = saved("b.psd");
    editor.addDocument(source("b.psd", "in1"), {FakeItem::text("Title")});
    editor.addDocument(ownSource, {FakeItem::text("Title")});
    view.entries.push_back(source("b.psd", "in1"));
    view.entries.push_back(ownSource);
    const BatchResult result = run();

    std::vector<std::string> saves;
    for (const auto& save : editor.saves()) saves.push_back(save.document + " -> " + save.path);
    EXPECT_EQ(saves, (std::vector<std::string>{first + " -> " + saved("a.psd"),
                                               ownSource + " -> " + ownSource}));
    ASSERT_EQ(dialogs.reportLines(), (std::vector<int>{146, 146}));
    EXPECT_NE(dialogs.reports()[0].find(first), std::string::npos);
    EXPECT_NE(dialogs.reports()[0].find(second), std::string::npos);
    EXPECT_NE(dialogs.reports()[1].find("still to be processed"), std::string::npos);
    EXPECT_EQ(dialogs.messages().back(), "Done. 2 of 4 file(s) had errors.");
    EXPECT_EQ(result.failed, 2);
    // Both refused documents were still closed.
    EXPECT_EQ(editor.callsTo("Close").size(), 4u);
}

TEST_F(BatchRun, OutputPathCollapsesTheSeparatorOfAFolderEndingInOne) {
    addPlain("a.psd");
    view.folder = out.string() + fs::Separator;
    run();
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.saves()[0].path, saved("a.psd"));
}

TEST_F(BatchRun, OutputFolderThatIsTheSourceFolderSavesOverTheSource) {
    const auto original = tmp.write(std::string("in") + fs::Separator + "a.psd", "original bytes");
    editor.addDocument(original.string(), {FakeItem::text("Title")});
    editor.writeFiles(true);
    view.entries = {original.string()};
    view.folder = original.parent_path().string();
    run();
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.saves()[0].path, original.string());
    EXPECT_EQ(testing::readFile(original),
              "saved by the fake editor from " + original.string() + "\n");
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
}

struct RefusalCase {
    const char* name;
    bool withEntry;
    std::function<std::string(const TempDir&)> folder;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRunRefusal : public BatchRun, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BatchRunRefusal, ShowsItsMessageAndStartsNothing) {
    const RefusalCase& c = GetParam();
    if (c.withEntry) addPlain("a.psd");
    view.folder = c.folder(tmp);
    const BatchResult result = run();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(editor.created("Photoshop.Application"), 0);
    EXPECT_TRUE(view.pointers.empty());
    EXPECT_TRUE(view.values.empty());
    EXPECT_FALSE(result.started);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BatchRunRefusal,
    ::testing::Values(
        RefusalCase{"EmptyList", false, [](const TempDir& dir) { return dir.str(); },
                    "No files added."},
        RefusalCase{"MissingFolder", true,
                    [](const TempDir& dir) { return dir.str() + "/nowhere"; },
                    "Folder does not exist. Please select another folder."},
        RefusalCase{"EmptyFolderText", true, [](const TempDir&) { return std::string(); },
                    "Folder does not exist. Please select another folder."},
        RefusalCase{"FolderIsAFile", true,
                    [](const TempDir& dir) { return dir.write("file.txt", "x").string(); },
                    "Folder does not exist. Please select another folder."}),
    [](const auto& p) { return std::string(p.param.name); });

struct SizeCase {
    const char* name;
    const char* text;
    std::optional<int> size;  // nullopt: the size cannot be set
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchRunSizes : public BatchRun, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BatchRunSizes, SizeTextBecomesASizeOrTheRunDoesNotStart) {
    const SizeCase& c = GetParam();
    editor.addDocument(source("a.psd"), {FakeItem::text("One"), FakeItem::art("Photo"),
                                         FakeItem::group("G", {FakeItem::text("Two")})});
    view.entries = {source("a.psd")};
    view.size = c.text;
    run();
    if (!c.size) {
        // One message saying why, and nothing started or saved.
        EXPECT_TRUE(dialogs.reports().empty());
        ASSERT_EQ(dialogs.messages().size(), 1u);
        EXPECT_NE(dialogs.messages()[0].find(std::string("\"") + c.text + "\""), std::string::npos)
            << dialogs.messages()[0];
        EXPECT_EQ(editor.created("Photoshop.Application"), 0);
        EXPECT_TRUE(editor.saves().empty());
        return;
    }
    for (const char* layer : {"One", "Two"}) {
        const auto t = editor.text(source("a.psd"), layer);
        ASSERT_TRUE(t) << layer;
        EXPECT_EQ(t->size, c.size) << layer;
        EXPECT_EQ(t->kind, 2) << layer;
        EXPECT_EQ(t->font, "Arial") << layer;
        EXPECT_TRUE(t->color) << layer;
    }
    // Font and size are read for each text layer, not once per document (the size once more
    // for the check before the run).
    EXPECT_EQ(view.fontReads, 2);
    EXPECT_EQ(view.sizeReads, 3);
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages().back(), "Done.");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BatchRunSizes,
    ::testing::Values(SizeCase{"HalfDown", "12.5", 12}, SizeCase{"HalfUp", "13.5", 14},
                      SizeCase{"Smallest", "1", 1}, SizeCase{"Largest", "1296", 1296},
                      SizeCase{"Letters", "abc", {}}, SizeCase{"Empty", "", {}},
                      SizeCase{"Zero", "0", {}}, SizeCase{"RoundsToZero", "0.4", {}},
                      SizeCase{"Negative", "-5", {}}, SizeCase{"BeyondTheEditor", "1297", {}},
                      SizeCase{"TooLarge", "40000", {}},
                      // Rounds to 32768, one past the 16-bit range.
                      SizeCase{"RoundsOutOfRange", "32767.5", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A size box emptied or spoilt while the run yields neither floods the user with reports nor
// leaves layers at their old size: the last usable size stands.
TEST_F(BatchRun, ASizeSpoiltDuringTheRunKeepsTheLastUsableSize) {
    for (const char* name : {"a.psd", "b.psd", "c.psd"}) addPlain(name);
    view.size = "20";
    int yields = 0;
    view.onEvents = [&](FakeView& v) {
        ++yields;
        if (yields == 2) v.size = "";
        if (yields == 3) v.size = "30";
    };
    run();
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_EQ(editor.text(source("a.psd"), "Title")->size, 20);
    EXPECT_EQ(editor.text(source("b.psd"), "Title")->size, 20);
    EXPECT_EQ(editor.text(source("c.psd"), "Title")->size, 30);
}

TEST_F(BatchRun, AStopAskedForWhileTheRunYieldsEndsItBeforeTheNextDocument) {
    for (const char* name : {"a.psd", "b.psd", "c.psd"}) addPlain(name);
    int yields = 0;
    view.onEvents = [&](FakeView& v) {
        if (++yields == 2) v.stop = true;
    };
    const BatchResult result = run();
    ASSERT_EQ(editor.saves().size(), 1u);
    EXPECT_EQ(editor.callsTo("Open").size(), 1u);
    EXPECT_EQ(editor.quits(), 1);
    EXPECT_EQ(editor.openDocuments(), 0);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.total, 3);
    EXPECT_EQ(result.documents.size(), 1u);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Stopped after 1 of 3 documents."});
    EXPECT_EQ(view.pointers.back(), 0);
    EXPECT_EQ(view.values.back(), 0.0);
    EXPECT_EQ(view.texts.back(), "Progress Bar");
}

TEST_F(BatchRun, AWindowThatDeclinesBeforeTheRunStartsNothing) {
    addPlain("a.psd");
    view.ready = false;
    run();
    EXPECT_EQ(editor.created("Photoshop.Application"), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(view.pointers.empty());
}

// Each document's outcome is kept for the report at the end: saved or not, the failures
// reported for it (each once), and the editor's warnings where it keeps them.
TEST_F(BatchRun, EachDocumentsOutcomeIsKept) {
    for (const char* name : {"a.psd", "b.psd", "c.psd"}) addPlain(name);
    editor.fail({"saveas", 70, source("b.psd")});
    editor.fail({"Font", 440, source("b.psd")});
    editor.setWarnings(source("c.psd"), "first warning\n\nsecond warning\n");
    view.warnings = true;
    const BatchResult result = run();
    ASSERT_EQ(result.documents.size(), 3u);
    const DocumentReport& a = result.documents[0];
    const DocumentReport& b = result.documents[1];
    const DocumentReport& c = result.documents[2];
    EXPECT_EQ(a.path, source("a.psd"));
    EXPECT_TRUE(a.saved);
    EXPECT_TRUE(a.errors.empty());
    EXPECT_TRUE(a.warnings.empty());
    EXPECT_FALSE(b.saved);
    ASSERT_EQ(b.errors.size(), 2u);
    EXPECT_EQ(b.errors[0], RuntimeError(440).description());
    EXPECT_EQ(b.errors[1], RuntimeError(70).description());
    EXPECT_TRUE(c.saved);
    EXPECT_EQ(c.warnings, (std::vector<std::string>{"first warning", "second warning"}));
    EXPECT_EQ(dialogs.messages().back(), "Done. 1 of 3 file(s) had errors.");
}

TEST_F(BatchRun, TextLayersInGroupsTwoDeepAreChangedAndGroupsRaiseNothing) {
    editor.addDocument(
        source("a.psd"),
        {FakeItem::text("Top"),
         FakeItem::group("Outer", {FakeItem::art("Picture"),
                                   FakeItem::group("Inner", {FakeItem::text("Deep"),
                                                             FakeItem::art("Shape", 4)}),
                                   FakeItem::text("Middle")}),
         FakeItem::group("Empty", {}), FakeItem::art("Background")});
    view.entries = {source("a.psd")};
    view.font = "Courier";
    run();
    EXPECT_TRUE(dialogs.reports().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    for (const char* layer : {"Top", "Deep", "Middle"}) {
        const auto t = editor.text(source("a.psd"), layer);
        ASSERT_TRUE(t) << layer;
        EXPECT_EQ(t->kind, 2);
        EXPECT_EQ(t->font, "Courier");
        EXPECT_EQ(t->size, 12);
        EXPECT_TRUE(t->color);
    }
    for (const auto& c : editor.callsTo("kind")) EXPECT_NE(c.object, "LayerSet") << c.str();
    EXPECT_EQ(editor.saves().size(), 1u);
}

TEST_F(BatchRun, ItemWhoseTypeNameCannotBeReadIsTakenForALayer) {
    editor.addDocument(source("a.psd"),
                       {FakeItem::text("Title"), FakeItem::group("G", {FakeItem::text("In")})});
    view.entries = {source("a.psd")};
    editor.fail({"typename", 438});
    run();
    // The text layer is changed silently; the group, taken for a layer, has no kind.
    EXPECT_EQ(editor.text(source("a.psd"), "Title")->font, "Arial");
    EXPECT_FALSE(editor.text(source("a.psd"), "In"));
    EXPECT_EQ(dialogs.reportLines(), (std::vector<int>{130, 132, 134, 136, 138}));
}

TEST_F(BatchRun, GroupsNestedBeyondReasonAreReportedNotFollowed) {
    FakeItem item = FakeItem::text("Deep");
    for (int i = 0; i < 200; ++i) item = FakeItem::group("G" + std::to_string(i), {item});
    editor.addDocument(source("a.psd"), {item, FakeItem::text("Title")});
    view.entries = {source("a.psd")};
    run();
    EXPECT_EQ(dialogs.reportLines(), std::vector<int>{128});
    EXPECT_EQ(editor.text(source("a.psd"), "Title")->font, "Arial");
    EXPECT_EQ(editor.saves().size(), 1u);
}

TEST_F(BatchRun, DocumentWithoutTextLayersIsSavedUnchanged) {
    editor.addDocument(source("a.psd"), {FakeItem::art("Background"), FakeItem::art("Shape", 4)});
    editor.addDocument(source("empty.psd"), {});
    view.entries = {source("a.psd"), source("empty.psd")};
    editor.writeFiles(true);
    run();
    EXPECT_TRUE(editor.callsTo("textItem").empty());
    ASSERT_EQ(editor.saves().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(saved("a.psd")));
    EXPECT_TRUE(std::filesystem::exists(saved("empty.psd")));
    EXPECT_EQ(editor.callsTo("Close").size(), 2u);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
}

}  // namespace
}  // namespace typhalor::batch
