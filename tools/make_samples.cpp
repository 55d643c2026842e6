// Makes the sample documents shipped in the program folder's "Samples" folder: small posters,
// a business card and a menu with point and paragraph text, groups, several fonts, sizes and
// colours, at 72 and 300 ppi. Qt renders the text into each layer's pixels and into the
// composite, so that any viewer shows what the text layers say.
//
//     QT_QPA_PLATFORM=offscreen typhalor-make-samples resources/Samples
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "new_documents/new_document_writer.h"

namespace {

using typhalor::psd::NewDocument;
using typhalor::psd::NewLayer;
using typhalor::psd::NewText;
using typhalor::psd::NewTextRun;
using typhalor::psd::Rgb8;

// A font file paired with the PostScript name that goes into the document for it. fontFor loads
// the file into Qt for painting and takes bold and italic from the words "Bold" and "Italic" in
// the PostScript name, so the two must describe the same face.
struct Face {
    const char* file;
    const char* postScriptName;
};

// These are fixed paths. If Qt cannot load a file, the program stops with status 1 the first time
// a run uses that face.
const Face SansBook{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans"};
const Face SansBold{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVuSans-Bold"};
const Face SerifBold{"/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", "DejaVuSerif-Bold"};
const Face SerifBoldItalic{"/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf",
                           "DejaVuSerif-BoldItalic"};
const Face Mono{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "DejaVuSansMono"};
const Face LibSans{"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                   "LiberationSans"};
const Face LibSansBold{"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                       "LiberationSans-Bold"};
const Face LibSerifItalic{"/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
                          "LiberationSerif-Italic"};
const Face LibSerifBold{"/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
                        "LiberationSerif-Bold"};

// One style run. Its length in the type layer is the UTF-16 length of text, and points are
// document points, painted at points × ppi / 72 pixels.
struct Run {
    QString text;
    Face face;
    double points;
    QColor color;
};

// A text layer to make: point text (runs on one line, baseline at y) or paragraph text (one
// run, wrapped in the box).
struct TextPlan {
    QString name;
    std::vector<Run> runs;
    // For point text, (x, y) is the first run's baseline origin. For paragraph text, it is the
    // top-left corner of the box.
    double x, y;
    // A box width above zero makes the layer paragraph text.
    double boxWidth = 0, boxHeight = 0;
};

// One entry of Maker::add's list. Without a group name, only texts.front() is made, as a single
// top-level layer.
struct Item {
    QString groupName;            // a group when not empty
    std::vector<TextPlan> texts;  // the group's layers, or the one layer
};

// The static cache keys each family by file, so addApplicationFont runs once per file. For
// example, "DejaVuSerif-BoldItalic" gets both bold and italic, while "LiberationSans" gets
// neither. The size is given in pixels but set as a point size, which works because the canvas is
// 72 dpi.
QFont fontFor(const Face& face, double pixels) {
    static std::map<std::string, QString> families;
    auto it = families.find(face.file);
    if (it == families.end()) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(face.file));
        const QStringList names = QFontDatabase::applicationFontFamilies(id);
        if (names.isEmpty()) {
            std::fprintf(stderr, "cannot load %s\n", face.file);
            std::exit(1);
        }
        it = families.emplace(face.file, names.first()).first;
    }
    QFont font(it->second);
    const QString ps = QString::fromLatin1(face.postScriptName);
    font.setBold(ps.contains(QLatin1String("Bold")));
    font.setItalic(ps.contains(QLatin1String("Italic")));
    font.setPointSizeF(pixels);  // the canvas is set to 72 dots per inch: points are pixels
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Every pixel starts with alpha 0. cutToContent relies on this to find what was painted.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.setDotsPerMeterX(2835);  // 72 dpi
    image.setDotsPerMeterY(2835);
    image.fill(Qt::transparent);
    return image;
}

Rgb8 rgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

// The layer's pixels: the painted canvas cut to what is not transparent.
void cutToContent(const QImage& image, NewLayer& layer) {
    // The bounds start inverted (top at the height, bottom at 0) so the first painted pixel sets
    // all four. A single opaque pixel at x 5, y 7 gives left 5, top 7, right 6, bottom 8.
    int top = image.height(), left = image.width(), bottom = 0, right = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) == 0) continue;
            top = std::min(top, y), bottom = std::max(bottom, y + 1);
            left = std::min(left, x), right = std::max(right, x + 1);
        }
    }
    // If nothing was painted, the layer is 0 × 0 with no bytes. This matches the writer's check
    // that a layer has width × height × 4 bytes.
    if (bottom <= top) top = left = bottom = right = 0;
    layer.top = top, layer.left = left, layer.bottom = bottom, layer.right = right;
    // The bytes are row-major, straight (non-premultiplied) RGBA. The writer splits them into
    // channels by component 0 to 3.
    layer.rgba.clear();
    for (int y = top; y < bottom; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = left; x < right; ++x) {
            layer.rgba.push_back(static_cast<std::uint8_t>(qRed(line[x])));
            layer.rgba.push_back(static_cast<std::uint8_t>(qGreen(line[x])));
            layer.rgba.push_back(static_cast<std::uint8_t>(qBlue(line[x])));
            layer.rgba.push_back(static_cast<std::uint8_t>(qAlpha(line[x])));
        }
    }
}

// Builds one document. The composite is painted in the same order in which the layers stack, so
// make the background with pixels first, then call add, then call save.
struct Maker {
    NewDocument doc;
    QImage composite;

    Maker(int width, int height, double ppi) {
        doc.width = static_cast<std::uint32_t>(width);
        doc.height = static_cast<std::uint32_t>(height);
        doc.ppi = ppi;
        composite = canvas(width, height);
    }

    // Each layer is painted alone on a fresh full-size canvas and then drawn over the composite.
    // Calls must therefore come in order from bottom to top.
    NewLayer pixels(const QString& name, const std::function<void(QPainter&)>& paint) {
        QImage image = canvas(composite.width(), composite.height());
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p);
        }
        QPainter(&composite).drawImage(0, 0, image);
        NewLayer layer;
        layer.name = name.toStdString();
        cutToContent(image, layer);
        return layer;
    }

    NewLayer text(const TextPlan& plan) {
        // At 72 ppi the scale is 1. For the 300 ppi card it is about 4.1667, so the 16 pt name is
        // painted at about 66.7 pixels.
        const double scale = doc.ppi / 72.0;
        NewText t;
        t.x = plan.x, t.y = plan.y;
        t.paragraph = plan.boxWidth > 0;
        t.boxWidth = plan.boxWidth, t.boxHeight = plan.boxHeight;
        QString all;
        for (const Run& r : plan.runs) {
            all += r.text;
            // The length is counted in QString's UTF-16 units, the same unit the writer gets from
            // utf8ToUtf16. "12–14 October · " counts 16.
            t.runs.push_back({static_cast<std::size_t>(r.text.size()), r.face.postScriptName,
                              r.points, rgb(r.color)});
        }
        t.text = all.toStdString();
        NewLayer layer = pixels(plan.name, [&](QPainter& p) {
            p.setRenderHint(QPainter::TextAntialiasing);
            // The point-text runs follow each other on one baseline. Each run starts where the
            // previous run's measured advance ended, so "Free entry" starts at 60 plus the width
            // of the date run.
            double x = plan.x;
            for (const Run& r : plan.runs) {
                const QFont font = fontFor(r.face, r.points * scale);
                p.setFont(font);
                p.setPen(r.color);
                // Every run of a paragraph plan is drawn into the same box from its top-left
                // corner.
                if (t.paragraph) {
                    p.drawText(QRectF(plan.x, plan.y, plan.boxWidth, plan.boxHeight),
                               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, r.text);
                } else {
                    p.drawText(QPointF(x, plan.y), r.text);
                    x += QFontMetricsF(font, p.device()).horizontalAdvance(r.text);
                }
            }
        });
        // The layer bounds come from the painted pixels. For point text, the writer takes these
        // bounds minus (x, y) as the text's bounds.
        layer.text = t;
        return layer;
    }

    // Layers top-most first; each text plan is painted bottom-up so the composite matches.
    void add(const NewLayer& background, const std::vector<Item>& items) {
        std::vector<NewLayer> topFirst;
        // Walking the items from the last one paints the bottom-most layer first. For the poster,
        // the order is Venue, Programme, Date, Headline. Inserting each result at the front
        // restores the list order, so items[0] becomes the top-most layer.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            NewLayer made;
            if (it->groupName.isEmpty()) {
                made = text(it->texts.front());
            } else {
                made.name = it->groupName.toStdString();
                made.group = true;
                for (auto t = it->texts.rbegin(); t != it->texts.rend(); ++t)
                    made.children.insert(made.children.begin(), text(*t));
            }
            topFirst.insert(topFirst.begin(), made);
        }
        // The background goes last, as the bottom layer. It was already painted into the composite
        // by its own pixels call.
        topFirst.push_back(background);
        doc.layers = topFirst;
    }

    // The composite is written as RGB without alpha. Each sample's background fills the whole
    // canvas, so no pixel relies on the dropped alpha.
    void save(const QString& path) {
        doc.composite.clear();
        for (int y = 0; y < composite.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(composite.constScanLine(y));
            for (int x = 0; x < composite.width(); ++x) {
                doc.composite.push_back(static_cast<std::uint8_t>(qRed(line[x])));
                doc.composite.push_back(static_cast<std::uint8_t>(qGreen(line[x])));
                doc.composite.push_back(static_cast<std::uint8_t>(qBlue(line[x])));
            }
        }
        const std::vector<std::uint8_t> bytes = typhalor::psd::writeDocument(doc);
        QFile file(path);
        // A failed open or a short write ends the program with status 1.
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        std::printf("%s: %zu bytes\n", qPrintable(path), bytes.size());
    }
};

// The canvas is 800 × 600 at 72 ppi, so every size given in points equals the same number of
// pixels.
void poster(const QString& folder) {
    Maker m(800, 600, 72);
    const NewLayer background = m.pixels(QStringLiteral("Background"), [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 600);
        g.setColorAt(0, QColor(0x1e, 0x3c, 0x72));
        g.setColorAt(1, QColor(0x2a, 0x52, 0x98));
        p.fillRect(0, 0, 800, 600, g);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 28));
        p.drawEllipse(QPointF(690, 110), 190, 190);
        p.setBrush(QColor(0xFF, 0xD1, 0x66));
        p.drawRect(60, 500, 120, 6);
    });
    m.add(background,
          {{{},
            {{QStringLiteral("Headline"),
              {{QStringLiteral("Autumn Book Fair"), SerifBold, 54, QColor(0xFF, 0xD1, 0x66)}},
              60,
              130}}},
           {{},
            {{QStringLiteral("Date"),
              {{QStringLiteral("12–14 October · "), SansBook, 24, Qt::white},
               {QStringLiteral("Free entry"), SansBold, 24, QColor(0xEF, 0x47, 0x6F)}},
              60,
              190}}},
           {QStringLiteral("Details"),
            {{QStringLiteral("Programme"),
              {{QStringLiteral("Readings, signings and workshops for all ages. Meet local "
                               "authors, browse rare editions and discover small presses from "
                               "across the region."),
                LibSans, 18, QColor(0xF1, 0xFA, 0xEE)}},
              60,
              240,
              560,
              140},
             {QStringLiteral("Venue"),
              {{QStringLiteral("Old Town Hall, Market Square"), LibSerifItalic, 22,
                QColor(0xA8, 0xDA, 0xDC)}},
              60,
              460}}}});
    m.save(folder + QStringLiteral("/Poster 72 ppi.psd"));
}

void card(const QString& folder) {
    // At 300 ppi the name's 16 pt is about 66.7 pixels on the 1050 pixel wide canvas.
    Maker m(1050, 600, 300);  // 3.5 x 2 inches
    const NewLayer background = m.pixels(QStringLiteral("Background"), [](QPainter& p) {
        p.fillRect(0, 0, 1050, 600, QColor(0xFB, 0xFB, 0xF8));
        p.fillRect(0, 0, 150, 600, QColor(0x26, 0x46, 0x53));
        p.fillRect(150, 0, 14, 600, QColor(0xE9, 0xC4, 0x6A));
    });
    m.add(background,
          {{{},
            {{QStringLiteral("Name"),
              {{QStringLiteral("Morgan Vale"), LibSerifBold, 16, QColor(0x26, 0x46, 0x53)}},
              230,
              190}}},
           {{},
            {{QStringLiteral("Role"),
              {{QStringLiteral("Typesetter & Designer"), SansBook, 8, QColor(0x2A, 0x9D, 0x8F)}},
              232,
              260}}},
           {QStringLiteral("Contact"),
            {{QStringLiteral("Phone"),
              {{QStringLiteral("+00 123 456 789"), Mono, 7, QColor(0x55, 0x55, 0x55)}},
              232,
              440},
             {QStringLiteral("Mail"),
              {{QStringLiteral("morgan@example.com"), Mono, 7, QColor(0x55, 0x55, 0x55)}},
              232,
              500}}}});
    m.save(folder + QStringLiteral("/Business Card 300 ppi.psd"));
}

// The menu's paragraph texts break lines with "\n". The writer turns each of these into "\r"
// without changing the length.
void menu(const QString& folder) {
    Maker m(600, 800, 72);
    const NewLayer background = m.pixels(QStringLiteral("Background"), [](QPainter& p) {
        p.fillRect(0, 0, 600, 800, QColor(0xFF, 0xF8, 0xE7));
        p.setPen(QPen(QColor(0x6D, 0x4C, 0x41), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(24, 24, 552, 752));
        p.fillRect(60, 140, 200, 3, QColor(0xC0, 0x39, 0x2B));
    });
    const QColor ink(0x33, 0x33, 0x33);
    m.add(background,
          {{{},
            {{QStringLiteral("Title"),
              {{QStringLiteral("Café Lumen"), SerifBoldItalic, 44, QColor(0x6D, 0x4C, 0x41)}},
              60,
              115}}},
           {QStringLiteral("Dishes"),
            {{QStringLiteral("Starters"),
              {{QStringLiteral("Tomato soup with basil\nGarden salad, lemon dressing\nWarm "
                               "bread and olive oil"),
                SansBook, 16, ink}},
              60,
              180,
              480,
              110},
             {QStringLiteral("Mains"),
              {{QStringLiteral("Mushroom risotto\nRoast vegetables with herbs\nGrilled fish "
                               "of the day"),
                LibSans, 18, ink}},
              60,
              330,
              480,
              120}}},
           {{},
            {{QStringLiteral("Footer"),
              {{QStringLiteral("Open daily "), LibSans, 16, QColor(0x6D, 0x4C, 0x41)},
               {QStringLiteral("8–22"), LibSansBold, 16, QColor(0xC0, 0x39, 0x2B)}},
              60,
              730}}}});
    m.save(folder + QStringLiteral("/Menu 72 ppi.psd"));
}

}  // namespace

int main(int argc, char** argv) {
    // The application object has to exist before fonts are loaded or text is painted. It is
    // created even when the arguments turn out to be wrong.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: typhalor-make-samples FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Creates the folder together with any missing parents. A folder that cannot be created shows
    // up later as a failed save.
    QDir().mkpath(folder);
    // An exception from the writer, such as a refused document, is printed and ends the run with
    // status 1. Any sample files already saved stay on disk.
    try {
        poster(folder);
        card(folder);
        menu(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
