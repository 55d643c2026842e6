// The batch run end to end over the built-in editor and real Photoshop documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "automation/object.h"
#include "batch/batch_run.h"
#include "psd_editor/editor.h"
#include "support/fake_view.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::batch {
namespace {

using automation::byRef;
using automation::call;
using automation::get;
using automation::ObjectRef;
using automation::Variant;

// Item j's index, by reference. Filled in place: GCC 12 with sanitizers takes the move of an
// integer Variant for a read of an uninitialised string.
std::vector<automation::Arg> index(std::int32_t j) {
    std::vector<automation::Arg> args(1);
    args[0].value = Variant(j);
    args[0].byRef = true;
    return args;
}

// Calls `visit` for every text layer of a document or group, at any depth.
void eachTextLayer(const ObjectRef& container, const std::function<void(const ObjectRef&)>& visit) {
    // The layers collection is indexed from 1, so the loop runs from 1 through count inclusive;
    // the count is read once, before any item is visited.
    const std::int32_t count = get(get(container, "layers"), "count").toI4();
    for (std::int32_t j = 1; j <= count; ++j) {
        const ObjectRef item = get(container, "layers", index(j)).toObject();
        // Groups are searched recursively, so text nested at any depth is reached; any other item
        // is visited only when its kind is 2.
        if (get(item, "typename").toString() == "LayerSet")
            eachTextLayer(item, visit);
        else if (get(item, "kind").toI4() == 2)
            visit(get(item, "textItem").toObject());
    }
}

TEST(BatchRunOverBuiltInEditor, ChangesEveryTextLayerAndLeavesTheSourcesAlone) {
    const auto fixtures = testing::fixturesDir();
    // Without the fixtures folder the test is reported as skipped rather than failed.
    if (fixtures.empty()) GTEST_SKIP() << "Photoshop fixtures folder not found";
    // Each pair holds a fixture name and the number of text layers it is expected to contain;
    // group.psd expects none.
    const std::vector<std::pair<std::string, int>> files = {
        {"text.psd", 1}, {"masks.psd", 6}, {"group.psd", 0}, {"text.psb", 1}};

    testing::TempDir out;
    testing::FakeView window;
    window.folder = out.str();
    window.font = "Georgia";
    window.size = "30";
    // ColorToRGB takes the low byte as red, so 0xFF0000 yields red 0, green 0, blue 255, which the
    // checks below expect.
    window.colour = 0xFF0000;  // blue
    std::vector<std::string> before;
    for (const auto& [name, texts] : files) {
        window.entries.push_back((fixtures / name).string());
        // The source bytes are kept so the test can later prove the run left every source file
        // unchanged.
        before.push_back(testing::readFile(fixtures / name));
    }
    automation::Registry registry;
    psd::registerBuiltInEditor(registry);
    testing::ScriptedDialogs dialogs;

    const BatchResult result = PushButton7_Click(window, registry, dialogs);
    // The streamed front() is evaluated only when the expectation fails, that is, only when the
    // reports are non-empty.
    EXPECT_TRUE(dialogs.reports().empty()) << dialogs.reports().front();
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{"Done."});
    EXPECT_EQ(result.attempted, 4);
    EXPECT_EQ(result.failed, 0);

    // A separate application object is created from the same registry to reopen the saved outputs.
    const ObjectRef app = registry.createObject("Photoshop.Application");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, texts] = files[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::readFile(fixtures / name), before[i]);
        const auto saved = out.path() / name;
        ASSERT_TRUE(std::filesystem::exists(saved));
        const ObjectRef doc = call(app, "Open", {byRef(Variant(saved.string()))}).toObject();
        int seen = 0;
        eachTextLayer(doc, [&](const ObjectRef& text) {
            ++seen;
            EXPECT_EQ(get(text, "Font").toString(), "Georgia");
            EXPECT_EQ(get(text, "Size").toDouble(), 30.0);
            const ObjectRef rgb = get(get(text, "Color"), "RGB").toObject();
            EXPECT_EQ(get(rgb, "red").toDouble(), 0.0);
            EXPECT_EQ(get(rgb, "green").toDouble(), 0.0);
            EXPECT_EQ(get(rgb, "blue").toDouble(), 255.0);
        });
        // The visit count must match the expected count, so a file that yields fewer or more text
        // layers fails here.
        EXPECT_EQ(seen, texts);
        call(doc, "Close");
    }
}

}  // namespace
}  // namespace typhalor::batch
