#include "app/preview_window.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include "form_fixture.h"
#include "new_documents/new_document_writer.h"
#include "psd/channel_codec.h"
#ifdef TYPHALOR_WITH_RENDER
#include "render/text_renderer.h"
#endif

namespace typhalor::app {
namespace {

// Stands in for the text renderer: a changed text layer becomes a block of its new colour
// over its old rectangle, grown by 10 pixels to the right.
class BlockRedrawer : public preview::TextRedrawer {
public:
    std::optional<psd::RedrawnLayer> redraw(psd::Document& doc, std::size_t record,
                                            std::string& refusal,
                                            std::vector<std::string>&) override {
        ++calls;
        if (refuse) {
            refusal = "the font 'Nowhere-Regular' is not installed";
            return std::nullopt;
        }
        const psd::PsdFile& file = doc.file();
        FileSource src(doc.path());
        const psd::LayerPixels px = psd::readLayerPixels(src, file);
        psd::RedrawnLayer l;
        l.record = record;
        l.rect = px.layers.at(record).rect;
        l.rect.right += 10;
        const psd::PlaneFormat f{std::uint32_t(l.rect.width()), std::uint32_t(l.rect.height()), 8,
                                 file.header.psb()};
        const psd::Rgb8 c = doc.text(record).runs.at(0).fill.value_or(psd::Rgb8{});
        const std::uint8_t values[4] = {255, c.r, c.g, c.b};
        for (int id = -1; id < 3; ++id)
            l.channels[std::int16_t(id)] = psd::encodePlane(
                psd::Compression::Rle, f,
                std::vector<std::uint8_t>(std::size_t(f.planeBytes()), values[id + 1]));
        return l;
    }
    int calls = 0;
    bool refuse = false;
};

struct PreviewTest : FormTest {
    BlockRedrawer redrawer;
    void SetUp() override {
        Form1Services s = services();
        s.textRedrawer = &redrawer;
        makeForm(s);
    }
    std::string fixture(const char* name) { return (testing::fixturesDir() / name).string(); }
    QImage image(QLabel* label) {
        const QPixmap p = label->pixmap();
        return p.isNull() ? QImage() : p.toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// Space on the selected entry opens the preview in a window of its own; the main window keeps
// its size. "Before" is the document as stored, "after" has the text in the chosen colour.
TEST_F(PreviewTest, SpaceOpensTheSelectedEntryBeforeAndAfter) {
    if (testing::fixturesDir().empty()) GTEST_SKIP() << "no fixtures folder";
    form->jobList().add("/in/other.psd");
    form->jobList().add(
        fixture("text.psd"));  // 400 x 400, text within rows 110-151, columns 84-169
    form->listView()->select(2);
    form->setBackColor(0x0000FF);  // red, as the swatch stores it
    const QSize mainSize = form->size();
    QTest::keyClick(form->listView(), Qt::Key_Space);

    PreviewWindow* w = form->previewWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(form->size(), mainSize);
    EXPECT_TRUE(w->windowTitle().contains(QStringLiteral("text.psd")));
    EXPECT_GT(redrawer.calls, 0);
    const QImage before = image(w->beforeImage()), after = image(w->afterImage());
    ASSERT_FALSE(before.isNull());
    ASSERT_EQ(before.size(), after.size());
    // Scaled to fit the offscreen screen, in the document's proportions.
    EXPECT_LE(before.width(), 400);
    EXPECT_EQ(before.width(), before.height());
    // Away from the text the two sides agree; on the text the after side is red.
    const double s = before.width() / 400.0;
    EXPECT_EQ(before.pixel(int(20 * s), int(20 * s)), after.pixel(int(20 * s), int(20 * s)));
    const QColor onText = after.pixelColor(int(120 * s), int(130 * s));
    EXPECT_GT(onText.red(), 200);
    EXPECT_LT(onText.green(), 60);
    EXPECT_NE(before.pixelColor(int(120 * s), int(130 * s)), onText);

    // Space again closes it.
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(PreviewTest, ContextMenuOpensThePreviewOfTheEntryUnderThePointer) {
    if (testing::fixturesDir().empty()) GTEST_SKIP() << "no fixtures folder";
    form->jobList().add(fixture("text-layer.psd"));
    form->jobList().add(fixture("text.psd"));
    ListView* list = form->listView();
    const QRect first = list->visualItemRect(list->topLevelItem(0));
    bool triggered = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        auto* action = menu->findChild<QAction*>(QStringLiteral("PreviewAction"));
        ASSERT_NE(action, nullptr);
        triggered = true;
        action->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, first.center(),
                            list->viewport()->mapToGlobal(first.center()));
    QApplication::sendEvent(list->viewport(), &event);
    EXPECT_TRUE(triggered);
    QTest::qWait(50);  // the preview opens after the menu has gone
    ASSERT_NE(form->previewWindow(), nullptr);
    EXPECT_TRUE(form->previewWindow()->windowTitle().contains(QStringLiteral("text-layer.psd")));
    EXPECT_EQ(list->selected(), 1);
}

// What cannot be drawn is said in the window: a renderer's refusal, and an unreadable file.
TEST_F(PreviewTest, RefusalsAndUnreadableDocumentsAreShownNotHidden) {
    if (testing::fixturesDir().empty()) GTEST_SKIP() << "no fixtures folder";
    redrawer.refuse = true;
    form->jobList().add(fixture("text.psd"));
    form->previewEntry(1);
    PreviewWindow* w = form->previewWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->notesLabel()->text().contains(
        QStringLiteral("keeps its old look: the font 'Nowhere-Regular' is not installed")))
        << w->notesLabel()->text().toStdString();
    // After equals before: nothing was drawn anew.
    EXPECT_EQ(image(w->beforeImage()), image(w->afterImage()));

    testing::TempDir dir;
    form->jobList().add(dir.write("broken.psd", "8BPS garbage").string());
    form->previewEntry(2);
    EXPECT_TRUE(w->beforeImage()->pixmap().isNull());
    EXPECT_TRUE(w->notesLabel()->text().contains(QStringLiteral("broken.psd")))
        << w->notesLabel()->text().toStdString();
}

#ifdef TYPHALOR_WITH_RENDER
// With the real renderer, what it says about a layer shows under the pictures: here, that the
// box text made larger shows only some of its lines (a generated 72 ppi document).
TEST(PreviewNotes, TheRenderersNotesOnALayerAreListed) {
    const std::string liberation = "/usr/share/fonts/truetype/liberation";
    auto fonts =
        std::make_shared<render::CatalogueFontSource>(fonts::FontCatalogue::read({liberation}));
    if (!fonts->find("LiberationSans")) GTEST_SKIP() << "fonts-liberation is not installed";
    psd::NewDocument d;
    d.width = 300, d.height = 200;
    d.composite.assign(std::size_t(d.width) * d.height * 3, 255);
    psd::NewLayer body;
    body.name = "Body";
    psd::NewText text;
    text.text = "One\nTwo\nThree\nFour";
    text.runs = {{text.text.size(), "LiberationSans", 10, {0, 0, 0}}};
    text.paragraph = true, text.x = 10, text.y = 10, text.boxWidth = 250, text.boxHeight = 80;
    body.text = text;
    d.layers = {body};
    testing::TempDir dir;
    const auto bytes = psd::writeDocument(d);
    const std::string path = dir.write("box.psd", std::string(bytes.begin(), bytes.end())).string();

    preview::RasterizerRedrawer redrawer(std::make_shared<render::TextRenderer>(fonts));
    PreviewWindow w;
    psd::TextEdit larger;
    larger.sizePoints = 30;
    w.showDocument(path, larger, QStringLiteral("30 pt"), &redrawer);
    const QString notes = w.notesLabel()->text();
    EXPECT_TRUE(
        notes.contains(QStringLiteral("layer 1 'Body': at 30 pt only 2 of 4 lines fit "
                                      "the text box; Photoshop hides the rest too")))
        << notes.toStdString();
    // Shown again at a size that fits, the earlier note is gone.
    larger.sizePoints = 10;
    w.showDocument(path, larger, QStringLiteral("10 pt"), &redrawer);
    EXPECT_FALSE(w.notesLabel()->text().contains(QStringLiteral("text box")))
        << w.notesLabel()->text().toStdString();
}
#endif

}  // namespace
}  // namespace typhalor::app
