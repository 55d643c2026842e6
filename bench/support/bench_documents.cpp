/*
 * Builds the synthetic documents the benchmarks time and runs each measured step in its own
 * process. writeDocument streams the header, image resources, layer records, raw channel data and
 * a raw merged image through FileWriter; every section length is worked out beforehand from
 * recordSize and the plane sizes, because it is written ahead of its data. Fixture readers supply
 * the type tool data, layer effects and drawn text pixels. generateDocument may then overwrite the
 * merged image with a composite. changeAllText drives the built-in editor through automation
 * objects, and inChild forks and reports wall time, peak resident memory and processor time.
 */
#include "bench_documents.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/object.h"
#include "batch/layer_walk.h"
#include "composite/compositor.h"
#include "composite/jpeg.h"
#include "composite/merged_image.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "psd/document.h"
#include "psd/image_resources.h"
#include "psd/psd_file.h"
#include "psd_editor/editor.h"

namespace typhalor::bench {
namespace {

namespace fs = std::filesystem;

// A ByteWriter whose buffer goes to the file whenever it holds a megabyte.
class FileWriter {
public:
    // w_ is built on buf_, which works because buf_ is declared before w_ and so is constructed
    // first. If the file cannot be opened, the whole process exits with the system's message.
    explicit FileWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")), w_(buf_) {
        if (!file_) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    // Writes whatever is still buffered, so the file is complete once the writer goes out of
    // scope.
    ~FileWriter() {
        flush();
        std::fclose(file_);
    }
    ByteWriter& w() {
        // The flush happens on the call after the buffer passes 1 MiB, so the buffer can overshoot
        // by whatever one chained write adds, such as a whole text plane.
        if (buf_.size() > (1u << 20)) flush();
        return w_;
    }
    // n bytes of a repeating pattern.
    void fill(std::uint64_t n, std::uint8_t seed) {
        // The pattern byte at position i is (i * 31 + seed) mod 256, and the seed makes each
        // channel differ.
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 31 + seed);
        // Buffered bytes must reach the file before the pattern does, or the file order would
        // break.
        flush();
        while (n) {
            // For example, n = 2.5 MiB is written as 1 MiB, 1 MiB and then 0.5 MiB; n = 0 writes
            // nothing.
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size()));
            write(chunk.data(), k);
            n -= k;
        }
    }

private:
    void flush() {
        write(buf_.data(), buf_.size());
        buf_.clear();
    }
    void write(const void* p, std::size_t n) {
        if (n && std::fwrite(p, 1, n, file_) != n) {
            std::perror("write");
            std::exit(1);
        }
    }
    std::FILE* file_;
    std::vector<std::uint8_t> buf_;
    ByteWriter w_;
};

// Takes the raw bytes of the first TySh block in text.psd, reading them only once and keeping them
// in a static. Each call returns a copy, and the process exits if no layer carries the block.
std::vector<std::uint8_t> typeToolFromFixture() {
    static const std::vector<std::uint8_t> tysh = [] {
        const auto doc =
            psd::Document::open((fs::path(TYPHALOR_FIXTURES_DIR) / "text.psd").string());
        for (const psd::LayerRecord& r : doc->file().records) {
            if (const psd::TaggedBlock* b = r.find("TySh")) {
                FileSource src(doc->path());
                // The reader is bounded to the block's data range.
                ByteReader rd(src, b->dataOffset, b->dataEnd());
                return rd.bytes(b->length);
            }
        }
        std::fprintf(stderr, "no text layer in text.psd\n");
        std::exit(1);
    }();
    return tysh;
}

// A tagged block of a layer of a fixture, by the layer's name.
std::vector<std::uint8_t> blockFromFixture(const char* fixture, const std::string& layer,
                                           psd::FourCC key) {
    // Opens the fixture on every call and takes the first layer with that exact name that carries
    // the key.
    const auto doc = psd::Document::open((fs::path(TYPHALOR_FIXTURES_DIR) / fixture).string());
    for (const psd::LayerRecord& r : doc->file().records) {
        if (r.name != layer) continue;
        if (const psd::TaggedBlock* b = r.find(key)) {
            FileSource src(doc->path());
            ByteReader rd(src, b->dataOffset, b->dataEnd());
            return rd.bytes(b->length);
        }
    }
    std::fprintf(stderr, "no such block on layer '%s' of %s\n", layer.c_str(), fixture);
    std::exit(1);
}

// text.psd's text layer as Photoshop drew it: its rectangle and raw planes (transparency, then
// red, green, blue).
struct TextPixels {
    psd::Rect rect;
    std::vector<std::uint8_t> planes[4];
};

// Composites text.psd's first TySh layer once and keeps it. Plane 0 takes the pixel's fourth float
// (transparency) and planes 1 to 3 take floats 0 to 2. Each value is clamped to 0..1 and scaled,
// so 0.5 becomes lround(127.5) = 128.
const TextPixels& textPixelsFromFixture() {
    static const TextPixels pixels = [] {
        const fs::path path = fs::path(TYPHALOR_FIXTURES_DIR) / "text.psd";
        FileSource src(path.string());
        const psd::PsdFile file = psd::readPsd(src);
        composite::Compositor comp(src, file);
        for (std::size_t r = 0; r < file.records.size(); ++r) {
            if (!file.records[r].find("TySh")) continue;
            const composite::Image img = comp.layerImage(r);
            TextPixels t;
            t.rect = img.rect();
            // Each step of one stride is one pixel.
            for (std::size_t i = 0; i < img.data().size(); i += std::size_t(img.stride()))
                for (int c = 0; c < 4; ++c) {
                    const float v = img.data()[i + std::size_t(c == 0 ? 3 : c - 1)];
                    t.planes[c].push_back(
                        std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)));
                }
            return t;
        }
        std::fprintf(stderr, "no text layer in text.psd\n");
        std::exit(1);
    }();
    return pixels;
}

// The merged image of a written document replaced by our drawing of its layers, flattened on
// white as Photoshop stores it (raw, so in place).
void drawMergedImage(const fs::path& path) {
    // The source is closed at the end of the block before the file is reopened for writing. The
    // planes are planar: all of red, then all of green, then all of blue.
    std::vector<std::uint8_t> planes;
    std::uint64_t at = 0;
    {
        FileSource src(path.string());
        const psd::PsdFile file = psd::readPsd(src);
        composite::Compositor comp(src, file);
        composite::Image img = comp.composite(comp.documentRect());
        composite::matteOnWhite(img);
        const std::size_t n = std::size_t(img.width() * img.height());
        planes.resize(3 * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                planes[c * n + i] = std::uint8_t(std::lround(
                    std::clamp(img.data()[i * std::size_t(img.stride()) + c], 0.0f, 1.0f) * 255));
        // The + 2 skips the compression code, which is raw here, so the pixel bytes have a fixed
        // size and can be overwritten in place.
        at = file.imageDataOffset + 2;
    }
    // Using "r+b" keeps the rest of the file and replaces only the merged planes.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f || std::fseek(f, long(at), SEEK_SET) != 0 ||
        std::fwrite(planes.data(), 1, planes.size(), f) != planes.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

using Blocks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Layer record with an empty or full-canvas rectangle, 4 raw channels, a Pascal name and
// the given tagged blocks.
void record(ByteWriter& w, std::uint32_t size, std::uint32_t channelBytes, const std::string& name,
            const Blocks& blocks, const psd::Rect* rect = nullptr) {
    // The rectangle is top, left, bottom, right; without one it covers the canvas, 0, 0, size,
    // size.
    if (rect)
        w.i32(rect->top).i32(rect->left).i32(rect->bottom).i32(rect->right).u16(4);
    else
        w.u32(0).u32(0).u32(size).u32(size).u16(4);
    // The channel ids are -1 (transparency), 0, 1 and 2. Each channel's length counts its 2-byte
    // compression code plus its data.
    for (int id : {-1, 0, 1, 2}) w.i16(static_cast<std::int16_t>(id)).u32(channelBytes);
    // The fields are blend signature and mode, opacity 255, then clipping, flags and filler.
    w.bytes("8BIMnorm").u8(255).u8(0).u8(0).u8(0);
    // The 8 covers the two empty mask and blending-range lengths. The name is padded to 4 with its
    // length byte included: "pixels 1" has 8 characters, plus 1 makes 9, which rounds up to 12.
    std::uint32_t extra = 8 + static_cast<std::uint32_t>((name.size() + 1 + 3) / 4 * 4);
    // Each block adds its 12-byte header (signature, key and length); block data is written
    // unpadded.
    for (const auto& b : blocks) extra += 12 + static_cast<std::uint32_t>(b.second.size());
    w.u32(extra).u32(0).u32(0);
    w.u8(static_cast<std::uint8_t>(name.size())).bytes(name);
    for (std::size_t i = name.size() + 1; i % 4; ++i) w.u8(0);
    for (const auto& [key, data] : blocks)
        w.bytes("8BIM").bytes(key).u32(static_cast<std::uint32_t>(data.size())).bytes(data);
}

// This must count exactly what record writes, because the section length is written before the
// records. The parts are 16 for the rectangle, 2 for the channel count, 24 for the channel
// entries, 12 for blend and flags, 4 for the extra length, 8 for the empty lengths, then the
// padded name and the blocks.
std::uint64_t recordSize(const std::string& name, std::size_t blockBytes) {
    return 16 + 2 + 4 * 6 + 12 + 4 + 8 + (name.size() + 1 + 3) / 4 * 4 + blockBytes;
}

}  // namespace

// Counts only the pixel data: four planes per layer plus the three merged planes. With side 4096
// and 5 layers this is 16 MiB × 23 = 368 MiB.
std::uint64_t approximateDocumentSize(std::uint32_t side, int pixelLayers) {
    const std::uint64_t plane = std::uint64_t{side} * side;
    return plane * (4 * static_cast<std::uint64_t>(pixelLayers) + 3);
}

namespace {

void writeDocument(const fs::path& path, std::uint32_t side, int pixelLayers, int textLayers,
                   DocumentKind kind) {
    const std::vector<std::uint8_t> tysh = typeToolFromFixture();
    const std::uint64_t plane = std::uint64_t{side} * side;
    const TextPixels* textPixels = kind.effects ? &textPixelsFromFixture() : nullptr;
    const std::uint64_t textPlane = textPixels ? textPixels->planes[0].size() : 0;
    const std::vector<std::uint8_t> lfx2 =
        kind.effects ? blockFromFixture("masks.psd", "Rectangle 2", "lfx2")
                     : std::vector<std::uint8_t>{};
    // Each text layer carries the 12-byte header and TySh data, and with effects also the lfx2
    // block and its header.
    const std::size_t textBlocks = 12 + tysh.size() + (kind.effects ? 12 + lfx2.size() : 0);
    // The thumbnail's picture is drawn anew by a drawn change; plain grey does here.
    std::vector<std::uint8_t> thumbnail;
    // The thumbnail is a plain grey JPEG whose side is at most 160.
    if (kind.thumbnail) {
        const std::uint32_t t = std::min<std::uint32_t>(side, 160);
        thumbnail = psd::thumbnailResourceData(
            t, t,
            composite::encodeJpeg(std::vector<std::uint8_t>(std::size_t(t) * t * 3, 128), int(t),
                                  int(t)));
    }
    // The thumbnail adds a 12-byte resource header and its data padded to an even length.
    const std::uint32_t thumbnailBlock =
        kind.thumbnail ? 12 + std::uint32_t((thumbnail.size() + 1) / 2 * 2) : 0;
    struct Layer {
        std::string name;
        bool text;
    };
    std::vector<Layer> layers;
    // Layers interleave one pixel layer, then up to three text layers, until both counts are used.
    // With 5 pixel layers and 12 text layers this gives p1, t1 to t3, p2, t4 to t6, p3, t7 to t9,
    // p4, t10 to t12, p5.
    for (int i = 0, t = 0; i < pixelLayers || t < textLayers;) {
        if (i < pixelLayers) layers.push_back({"pixels " + std::to_string(++i), false});
        for (int k = 0; k < 3 && t < textLayers; ++k)
            layers.push_back({"text " + std::to_string(++t), true});
    }
    // The 2 is the layer count field. Each layer then adds four channels of a 2-byte compression
    // code plus a plane, and a plain text layer's plane is 0 bytes.
    std::uint64_t info = 2;
    for (const Layer& l : layers) {
        info += recordSize(l.name, l.text ? textBlocks : 0);
        info += 4 * (2 + (l.text ? textPlane : plane));
    }
    const std::uint64_t infoPadded = (info + 3) / 4 * 4;
    const std::string txt2(4000, 'x');
    // The section is the info length field, the padded info, the global mask length, the Txt2
    // block header and its data.
    const std::uint64_t section = 4 + infoPadded + 4 + 12 + txt2.size();

    FileWriter out(path);
    // The header gives version 1, six reserved bytes, 3 channels, height, width, depth 8 and
    // colour mode 3 (RGB).
    out.w().bytes("8BPS").u16(1).zeros(6).u16(3).u32(side).u32(side).u16(8).u16(3);
    out.w().u32(0);                                                     // colour mode data
    // The resource section length is 28 for the resolution resource (12 header bytes plus 16 data
    // bytes) plus the thumbnail block.
    out.w().u32(28 + thumbnailBlock).bytes("8BIM").u16(0x03ED).u16(0);  // resolution resource
    out.w().u32(16).u32(72u << 16).u16(1).u16(1).u32(72u << 16).u16(1).u16(1);
    if (kind.thumbnail) {
        out.w().bytes("8BIM").u16(psd::ThumbnailResource).u16(0);
        out.w().u32(std::uint32_t(thumbnail.size())).bytes(thumbnail);
        if (thumbnail.size() % 2) out.w().u8(0);
    }
    out.w().u32(static_cast<std::uint32_t>(section));
    out.w().u32(static_cast<std::uint32_t>(infoPadded));
    out.w().u16(static_cast<std::uint16_t>(layers.size()));
    for (const Layer& l : layers) {
        if (l.text && textPixels)
            record(out.w(), 0, std::uint32_t(2 + textPlane), l.name,
                   {{"TySh", tysh}, {"lfx2", lfx2}}, &textPixels->rect);
        else if (l.text)
            record(out.w(), 0, 2, l.name, {{"TySh", tysh}});
        else
            record(out.w(), side, static_cast<std::uint32_t>(2 + plane), l.name, {});
    }
    // The seed advances for every channel, including the empty text channels, so each pixel plane
    // gets its own pattern.
    std::uint8_t seed = 0;
    for (const Layer& l : layers) {
        for (int c = 0; c < 4; ++c) {
            out.w().u16(0);
            if (l.text && textPixels)
                out.w().bytes(textPixels->planes[c]);
            else
                out.fill(l.text ? 0 : plane, ++seed);
        }
    }
    // These zeros pad the layer info up to the padded length counted above.
    out.w().zeros(static_cast<std::size_t>(infoPadded - info));
    out.w().u32(0);  // global layer mask info
    out.w().bytes("8BIMTxt2").u32(static_cast<std::uint32_t>(txt2.size())).bytes(txt2);
    out.w().u16(0);  // merged image, raw
    // This is a patterned merged image; with effects, generateDocument replaces it.
    out.fill(3 * plane, 7);
}

}  // namespace

void generateDocument(const fs::path& path, std::uint32_t side, int pixelLayers, int textLayers,
                      DocumentKind kind) {
    writeDocument(path, side, pixelLayers, textLayers, kind);
    // The writer closed the file when writeDocument returned, so drawMergedImage reads complete
    // data.
    if (kind.effects) drawMergedImage(path);
}

void changeAllText(const fs::path& from, const fs::path& to,
                   std::shared_ptr<psd::TextRasterizer> rasterizer, const std::string& font,
                   std::shared_ptr<psd::MergedImageRewriter> rewriter) {
    using namespace automation;
    Registry registry;
    psd::registerBuiltInEditor(registry, std::move(rasterizer), std::move(rewriter));
    const ObjectRef app = registry.createObject("Photoshop.Application");
    const ObjectRef colour = registry.createObject("Photoshop.SolidColor");
    const ObjectRef rgb = get(colour, "RGB").toObject();
    put(rgb, "red", Variant(std::uint8_t{200}));
    put(rgb, "green", Variant(std::uint8_t{10}));
    put(rgb, "blue", Variant(std::uint8_t{10}));
    // The path is passed by reference, as the automation call expects, and the opened document
    // comes back as an object.
    const ObjectRef doc = call(app, "Open", {byRef(Variant(from.string()))}).toObject();
    batch::TextEdit edit;
    // The callbacks ignore their arguments, so every text layer gets the same font, 24 and the
    // colour 200, 10, 10.
    edit.font = [&](const ObjectRef&, const ObjectRef&) { return Variant(font); };
    edit.size = [](const ObjectRef&, const ObjectRef&) { return Variant(std::int16_t{24}); };
    edit.colour = [&](const ObjectRef&, const ObjectRef&) { return Variant(colour); };
    // Any failure ends the measurement: a benchmark of a run that failed means nothing.
    struct Strict : batch::StepRunner {
        // Runs each step directly and lets any exception escape to inChild, which ends the child
        // with status 1.
        bool step(int, const std::function<void()>& body) override {
            body();
            return true;
        }
        bool test(int, const std::function<bool()>& condition) override { return condition(); }
    } strict;
    batch::walkTextLayers(doc, edit, strict);
    // The document is saved first, then closed, then the application quits.
    call(doc, "saveas", {byRef(Variant(to.string()))});
    call(doc, "Close");
    call(app, "quit");
}

// Takes a copy and returns the upper middle value, so {1, 2, 3, 4} gives 3. The vector must not be
// empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Copies in 1 MiB chunks, then flushes and calls fsync so the timed copy includes putting the data
// on disk, as the editor's save does.
void durableCopy(const fs::path& from, const fs::path& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out) {
        std::perror("copy");
        std::exit(1);
    }
    std::vector<char> buf(1 << 20);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    std::fclose(in);
}

// The clock starts before fork, so process creation is part of the figure.
Measure inChild(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            f();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            std::_Exit(1);
        }
        // _Exit skips exit handlers and leaves stdio buffers inherited from the parent unflushed,
        // so nothing the parent had buffered is printed twice.
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the measured step failed\n");
        std::exit(1);
    }
    // Processor time is user plus system time, with the seconds and microseconds added separately.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {s, usage.ru_maxrss, cpu};
}

// If execvp returns, the program could not start. Status 127 then makes inChild report the step as
// failed and exit.
Measure runProgram(const std::vector<std::string>& argv) {
    return inChild([&] {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror(args[0]);
        std::_Exit(127);
    });
}

}  // namespace typhalor::bench
