#include "bench_documents.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "automation/object.h"
#include "batch/layer_walk.h"
#include "core/byte_reader.h"
#include "core/byte_writer.h"
#include "psd/document.h"
#include "psd_editor/editor.h"

namespace typhalor::bench {
namespace {

namespace fs = std::filesystem;

// A ByteWriter whose buffer goes to the file whenever it holds a megabyte.
class FileWriter {
public:
    explicit FileWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")), w_(buf_) {
        if (!file_) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~FileWriter() {
        flush();
        std::fclose(file_);
    }
    ByteWriter& w() {
        if (buf_.size() > (1u << 20)) flush();
        return w_;
    }
    // n bytes of a repeating pattern.
    void fill(std::uint64_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 31 + seed);
        flush();
        while (n) {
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

std::vector<std::uint8_t> typeToolFromFixture() {
    static const std::vector<std::uint8_t> tysh = [] {
        const auto doc =
            psd::Document::open((fs::path(TYPHALOR_FIXTURES_DIR) / "text.psd").string());
        for (const psd::LayerRecord& r : doc->file().records) {
            if (const psd::TaggedBlock* b = r.find("TySh")) {
                FileSource src(doc->path());
                ByteReader rd(src, b->dataOffset, b->dataEnd());
                return rd.bytes(b->length);
            }
        }
        std::fprintf(stderr, "no text layer in text.psd\n");
        std::exit(1);
    }();
    return tysh;
}

using Blocks = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Layer record with an empty or full-canvas rectangle, 4 raw channels, a Pascal name and
// the given tagged blocks.
void record(ByteWriter& w, std::uint32_t size, std::uint32_t channelBytes, const std::string& name,
            const Blocks& blocks) {
    w.u32(0).u32(0).u32(size).u32(size).u16(4);
    for (int id : {-1, 0, 1, 2}) w.i16(static_cast<std::int16_t>(id)).u32(channelBytes);
    w.bytes("8BIMnorm").u8(255).u8(0).u8(0).u8(0);
    std::uint32_t extra = 8 + static_cast<std::uint32_t>((name.size() + 1 + 3) / 4 * 4);
    for (const auto& b : blocks) extra += 12 + static_cast<std::uint32_t>(b.second.size());
    w.u32(extra).u32(0).u32(0);
    w.u8(static_cast<std::uint8_t>(name.size())).bytes(name);
    for (std::size_t i = name.size() + 1; i % 4; ++i) w.u8(0);
    for (const auto& [key, data] : blocks)
        w.bytes("8BIM").bytes(key).u32(static_cast<std::uint32_t>(data.size())).bytes(data);
}

std::uint64_t recordSize(const std::string& name, std::size_t blockBytes) {
    return 16 + 2 + 4 * 6 + 12 + 4 + 8 + (name.size() + 1 + 3) / 4 * 4 + blockBytes;
}

}  // namespace

std::uint64_t approximateDocumentSize(std::uint32_t side, int pixelLayers) {
    const std::uint64_t plane = std::uint64_t{side} * side;
    return plane * (4 * static_cast<std::uint64_t>(pixelLayers) + 3);
}

void generateDocument(const fs::path& path, std::uint32_t side, int pixelLayers, int textLayers) {
    const std::vector<std::uint8_t> tysh = typeToolFromFixture();
    const std::uint64_t plane = std::uint64_t{side} * side;
    struct Layer {
        std::string name;
        bool text;
    };
    std::vector<Layer> layers;
    for (int i = 0, t = 0; i < pixelLayers || t < textLayers;) {
        if (i < pixelLayers) layers.push_back({"pixels " + std::to_string(++i), false});
        for (int k = 0; k < 3 && t < textLayers; ++k)
            layers.push_back({"text " + std::to_string(++t), true});
    }
    std::uint64_t info = 2;
    for (const Layer& l : layers) {
        info += recordSize(l.name, l.text ? 12 + tysh.size() : 0);
        info += 4 * (2 + (l.text ? 0 : plane));
    }
    const std::uint64_t infoPadded = (info + 3) / 4 * 4;
    const std::string txt2(4000, 'x');
    const std::uint64_t section = 4 + infoPadded + 4 + 12 + txt2.size();

    FileWriter out(path);
    out.w().bytes("8BPS").u16(1).zeros(6).u16(3).u32(side).u32(side).u16(8).u16(3);
    out.w().u32(0);                                    // colour mode data
    out.w().u32(28).bytes("8BIM").u16(0x03ED).u16(0);  // resolution resource
    out.w().u32(16).u32(72u << 16).u16(1).u16(1).u32(72u << 16).u16(1).u16(1);
    out.w().u32(static_cast<std::uint32_t>(section));
    out.w().u32(static_cast<std::uint32_t>(infoPadded));
    out.w().u16(static_cast<std::uint16_t>(layers.size()));
    for (const Layer& l : layers) {
        if (l.text)
            record(out.w(), 0, 2, l.name, {{"TySh", tysh}});
        else
            record(out.w(), side, static_cast<std::uint32_t>(2 + plane), l.name, {});
    }
    std::uint8_t seed = 0;
    for (const Layer& l : layers) {
        for (int c = 0; c < 4; ++c) {
            out.w().u16(0);
            out.fill(l.text ? 0 : plane, ++seed);
        }
    }
    out.w().zeros(static_cast<std::size_t>(infoPadded - info));
    out.w().u32(0);  // global layer mask info
    out.w().bytes("8BIMTxt2").u32(static_cast<std::uint32_t>(txt2.size())).bytes(txt2);
    out.w().u16(0);  // merged image, raw
    out.fill(3 * plane, 7);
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
    const ObjectRef doc = call(app, "Open", {byRef(Variant(from.string()))}).toObject();
    batch::TextEdit edit;
    edit.font = [&](const ObjectRef&, const ObjectRef&) { return Variant(font); };
    edit.size = [](const ObjectRef&, const ObjectRef&) { return Variant(std::int16_t{24}); };
    edit.colour = [&](const ObjectRef&, const ObjectRef&) { return Variant(colour); };
    // Any failure ends the measurement: a benchmark of a run that failed means nothing.
    struct Strict : batch::StepRunner {
        bool step(int, const std::function<void()>& body) override {
            body();
            return true;
        }
        bool test(int, const std::function<bool()>& condition) override { return condition(); }
    } strict;
    batch::walkTextLayers(doc, edit, strict);
    call(doc, "saveas", {byRef(Variant(to.string()))});
    call(doc, "Close");
    call(app, "quit");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {s, usage.ru_maxrss, cpu};
}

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
