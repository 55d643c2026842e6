// The sample documents: recorded at the first start, loaded by "Load Sample/Example Files",
// and changed by a run with the built-in editor.
#include "app/samples.h"

#include <QTest>
#include <algorithm>
#include <filesystem>

#include "core/utf8.h"
#include "form_fixture.h"
#include "fs/add_folder.h"
#include "psd/document.h"
#include "psd_editor/editor.h"

namespace typhalor::app {
namespace {

TEST(Scrambling, EveryByteRoundTripsAndTheLengthIsKept) {
    std::string text;
    for (int c = 1; c <= 255; ++c) text.push_back(static_cast<char>(c));
    for (const char* key : {"quillfen", "z", ""}) {
        SCOPED_TRACE(key);
        const std::string stored = Scramble(text, key);
        EXPECT_EQ(characterCount(stored), text.size());
        EXPECT_NE(stored, text);
        EXPECT_EQ(Unscramble(stored, key), text);
    }
    // The arithmetic: 'a' (97) + 'q' (113) = 210; 255 + 'q' wraps to 113.
    EXPECT_EQ(Scramble("a", "q"), "\u00D2");
    EXPECT_EQ(Scramble("\xFF", "q"), "q");
    int yields = 0;
    Scramble("abc", "k", [&] { ++yields; });
    EXPECT_EQ(yields, 3);
    EXPECT_THROW(Scramble(std::string(32768, 'a'), "k"), RuntimeError);
    EXPECT_EQ(Scramble(std::string(32767, 'a'), "k").size(), 32767u * 2);
}

TEST(Scrambling, TheListSplitsAtBars) {
    EXPECT_TRUE(splitSampleList("").empty());
    EXPECT_EQ(splitSampleList("/a|/b"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(joinSampleList({"/a", "/b"}), "/a|/b");
}

struct SamplesTest : FormTest {
    std::vector<std::string> listed() const {
        std::vector<std::string> out;
        for (int i = 1; i <= form->jobList().count(); ++i) out.push_back(form->jobList().entry(i));
        return out;
    }
    void load() { QTest::mouseClick(find<QPushButton>("PushButton9"), Qt::LeftButton); }
    std::vector<std::string> recorded() {
        return splitSampleList(Unscramble(stored("Snapshot"), DefaultScrambleKey));
    }
};

TEST_F(SamplesTest, WithoutSamplesTheEmptyListIsStoredAndTheRecordRunsAgain) {
    EXPECT_EQ(stored("Snapshot"), "");  // stored, and empty
    program.add("Samples/late.psd");
    makeForm(program.qpath());  // the next start records what is there now
    EXPECT_EQ(recorded(), std::vector<std::string>{program.path().string() + "/Samples/late.psd"});
}

TEST_F(SamplesTest, TheFirstStartRecordsTheFolderInListingOrderAndLoadingAddsThemOnce) {
    const std::string a = program.add("Samples/a.psd");
    const std::string b = program.add("Samples/b.psd");
    makeForm(program.qpath());
    const auto names = fs::ListFiles((program.path() / "Samples").string(), "*.*").names();
    std::vector<std::string> inListingOrder;
    for (const auto& n : names) inListingOrder.push_back(program.path().string() + "/Samples/" + n);
    EXPECT_EQ(recorded(), inListingOrder);
    ASSERT_EQ(recorded().size(), 2u);

    form->jobList().add(b);  // already listed by another means
    dialogs.shown.clear();
    dialogs.answers = {MsgResult::No, MsgResult::Yes};
    load();
    load();
    EXPECT_EQ(listed(), (std::vector<std::string>{b, a}));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    for (const auto& box : dialogs.shown) {
        EXPECT_EQ(box.text, OpenSamplesQuestion);
        EXPECT_EQ(box.buttons, MsgButtons::YesNo);
        EXPECT_EQ(box.icon, MsgIcon::None);
    }
    EXPECT_EQ(shell.opened, std::vector<std::string>{program.path().string() + "/Samples/"});

    // Samples removed later are skipped without a word; the question still comes.
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    form->jobList().PushButton5_Click();
    dialogs.shown.clear();
    load();
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{OpenSamplesQuestion});
    EXPECT_TRUE(dialogs.reports().empty());
}

TEST_F(SamplesTest, AProgramFolderNamedOutsideAnyCodePageStillFindsItsSamples) {
    ProgramFolder foreign("Программа 程序 ελληνικά");
    const std::string sample = foreign.add("Samples/Пример.psd");
    makeForm(foreign.qpath());
    dialogs.answers = {MsgResult::No};
    load();
    EXPECT_EQ(listed(), std::vector<std::string>{sample});
}

TEST_F(SamplesTest, TheKeyComesFromItsSettingWhenPresentAndIsNeverWritten) {
    const std::string sample = program.add("Samples/k.psd");
    settings.save("SnapshotKey", "another key");
    makeForm(program.qpath());
    EXPECT_EQ(Unscramble(stored("Snapshot"), "another key"), sample);
    EXPECT_NE(Unscramble(stored("Snapshot"), DefaultScrambleKey), sample);
    dialogs.answers = {MsgResult::No};
    load();
    EXPECT_EQ(listed(), std::vector<std::string>{sample});
    EXPECT_EQ(stored("SnapshotKey"), "another key");
}

// The program folder moved (a build tree removed, the package installed elsewhere): when none
// of the recorded samples is left, the list is recorded again from where the program is now.
// While any of them is left, the list stands as recorded.
TEST_F(SamplesTest, AListWhoseSamplesAreAllGoneIsRecordedAgainFromTheProgramFolder) {
    ProgramFolder before("before");
    const std::string old = before.add("Samples/old.psd");
    makeForm(before.qpath());
    ASSERT_EQ(recorded(), std::vector<std::string>{old});

    const std::string kept = program.add("Samples/kept.psd");
    const std::string gone = program.add("Samples/gone.psd");
    makeForm(program.qpath());  // "Snapshot" holds the other folder's list
    std::filesystem::remove(old);
    dialogs.shown.clear();
    dialogs.answers = {MsgResult::No, MsgResult::No};
    load();
    std::vector<std::string> now = {kept, gone};
    std::sort(now.begin(), now.end());
    std::vector<std::string> added = listed();
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, now);
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{OpenSamplesQuestion});
    EXPECT_TRUE(dialogs.reports().empty());

    // One of them still there: nothing is recorded anew.
    std::filesystem::remove(gone);
    program.add("Samples/new.psd");
    form->jobList().PushButton5_Click();
    load();
    EXPECT_EQ(listed(), std::vector<std::string>{kept});
}

TEST_F(SamplesTest, ALoadWithNothingRecordedAddsNothingAndStillAsks) {
    dialogs.shown.clear();
    dialogs.answers = {MsgResult::No};
    load();  // "Snapshot" is stored empty here
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(dialogs.messages(), std::vector<std::string>{OpenSamplesQuestion});
}

// The shipped samples, loaded and changed by the built-in editor into the output folder.
TEST_F(SamplesTest, TheShippedSamplesAreChangedByARun) {
    automation::Registry real;
    psd::registerBuiltInEditor(real);
    Form1Services s = services(QStringLiteral(TYPHALOR_PROGRAM_DIR));
    s.editors = &real;
    makeForm(s);
    testing::TempDir out;
    find<QLineEdit>("Text2")->setText(QString::fromStdString(out.str() + "/"));
    find<QComboBox>("Combo1")->setEditText(QStringLiteral("DejaVu Sans Bold"));
    find<QComboBox>("Combo2")->setEditText(QStringLiteral("20"));
    dialogs.shown.clear();
    dialogs.answers = {MsgResult::No};
    load();
    ASSERT_EQ(listed().size(), 3u);

    QTest::mouseClick(find<QPushButton>("PushButton7"), Qt::LeftButton);

    EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{OpenSamplesQuestion, "Done."}));
    for (const auto& source : listed()) {
        const auto target = out.path() / std::filesystem::path(source).filename();
        SCOPED_TRACE(target.string());
        auto doc = psd::Document::open(target.string());
        int texts = 0;
        for (std::size_t r = 0; r < doc->file().records.size(); ++r) {
            if (!doc->isText(r)) continue;
            ++texts;
            for (const auto& run : doc->text(r).runs) {
                EXPECT_EQ(run.fontPostScriptName, "DejaVuSans-Bold");
                EXPECT_NEAR(run.fontSizePoints, 20, 1e-3);
            }
        }
        EXPECT_EQ(texts, 4);
    }
}

}  // namespace
}  // namespace typhalor::app
