// Generates a document of several hundred MB (full-canvas raw pixel layers plus a dozen text
// layers whose type tool data is taken from a real fixture at run time), then compares:
//   copy  - reading the file and writing it to a new file in the same folder, flushed;
//   edit  - the built-in editor through its automation objects: Open, set font, size and
//           colour of every text layer, saveas into the same folder (atomic, flushed), Close.
// Each runs in a child process so that its peak resident memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/object.h"
#include "psd/document.h"
#include "psd/editor.h"

namespace {

namespace fs = std::filesystem;
using namespace typhalor;

struct Writer {
    std::FILE* f;
    void bytes(const void* p, std::size_t n) {
        if (std::fwrite(p, 1, n, f) != n) {
            std::perror("write");
            std::exit(1);
        }
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8)), u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16)), u16(static_cast<std::uint16_t>(v));
    }
    void text(const std::string& s) { bytes(s.data(), s.size()); }
    void fill(std::uint64_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> chunk(1 << 20);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(i * 31 + seed);
        while (n) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size()));
            bytes(chunk.data(), k);
            n -= k;
        }
    }
};

std::vector<std::uint8_t> typeToolFromFixture() {
    const auto doc = psd::Document::open((fs::path(TYPHALOR_FIXTURES_DIR) / "text.psd").string());
    for (const psd::LayerRecord& r : doc->file().records) {
        if (const psd::TaggedBlock* b = r.find("TySh")) {
            FileSource src(doc->path());
            ByteReader rd(src, b->dataOffset, b->dataEnd());
            return rd.bytes(b->length);
        }
    }
    std::fprintf(stderr, "no text layer in text.psd\n");
    std::exit(1);
}

// Layer record with an empty or full-canvas rectangle, 4 raw channels, a Pascal name and
// the given tagged blocks.
void record(Writer& w, std::uint32_t size, std::uint32_t channelBytes, const std::string& name,
            const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& blocks) {
    w.u32(0), w.u32(0), w.u32(size), w.u32(size);
    w.u16(4);
    for (int id : {-1, 0, 1, 2}) w.u16(static_cast<std::uint16_t>(id)), w.u32(channelBytes);
    w.text("8BIMnorm");
    w.u8(255), w.u8(0), w.u8(0), w.u8(0);
    std::uint32_t extra = 8 + static_cast<std::uint32_t>((name.size() + 1 + 3) / 4 * 4);
    for (const auto& b : blocks) extra += 12 + static_cast<std::uint32_t>(b.second.size());
    w.u32(extra);
    w.u32(0), w.u32(0);
    w.u8(static_cast<std::uint8_t>(name.size())), w.text(name);
    for (std::size_t i = name.size() + 1; i % 4; ++i) w.u8(0);
    for (const auto& [key, data] : blocks) {
        w.text("8BIM"), w.text(key), w.u32(static_cast<std::uint32_t>(data.size()));
        w.bytes(data.data(), data.size());
    }
}

std::uint64_t recordSize(const std::string& name, std::size_t blockBytes) {
    return 16 + 2 + 4 * 6 + 12 + 4 + 8 + (name.size() + 1 + 3) / 4 * 4 + blockBytes;
}

void generate(const fs::path& path, std::uint32_t side, int pixelLayers, int textLayers) {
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

    Writer w{std::fopen(path.c_str(), "wb")};
    if (!w.f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    w.text("8BPS"), w.u16(1);
    for (int i = 0; i < 6; ++i) w.u8(0);
    w.u16(3), w.u32(side), w.u32(side), w.u16(8), w.u16(3);
    w.u32(0);                                            // colour mode data
    w.u32(28), w.text("8BIM"), w.u16(0x03ED), w.u16(0);  // resolution resource
    w.u32(16), w.u32(72u << 16), w.u16(1), w.u16(1), w.u32(72u << 16), w.u16(1), w.u16(1);
    w.u32(static_cast<std::uint32_t>(section));
    w.u32(static_cast<std::uint32_t>(infoPadded));
    w.u16(static_cast<std::uint16_t>(layers.size()));
    for (const Layer& l : layers) {
        if (l.text)
            record(w, 0, 2, l.name, {{"TySh", tysh}});
        else
            record(w, side, static_cast<std::uint32_t>(2 + plane), l.name, {});
    }
    std::uint8_t seed = 0;
    for (const Layer& l : layers)
        for (int c = 0; c < 4; ++c) w.u16(0), w.fill(l.text ? 0 : plane, ++seed);
    for (std::uint64_t i = info; i < infoPadded; ++i) w.u8(0);
    w.u32(0);  // global layer mask info
    w.text("8BIMTxt2"), w.u32(static_cast<std::uint32_t>(txt2.size())), w.text(txt2);
    w.u16(0), w.fill(3 * plane, 7);  // merged image, raw
    std::fclose(w.f);
}

void copyFile(const fs::path& from, const fs::path& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    std::vector<char> buf(1 << 20);
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) std::fwrite(buf.data(), 1, n, out);
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
    std::fclose(in);
}

void changeAllText(const fs::path& from, const fs::path& to) {
    using namespace automation;
    Registry registry;
    psd::registerBuiltInEditor(registry);
    const ObjectRef app = registry.createObject("Photoshop.Application");
    const ObjectRef colour = registry.createObject("Photoshop.SolidColor");
    const ObjectRef rgb = get(colour, "RGB").toObject();
    put(rgb, "red", Variant(std::uint8_t{200}));
    put(rgb, "green", Variant(std::uint8_t{10}));
    put(rgb, "blue", Variant(std::uint8_t{10}));
    const ObjectRef doc = call(app, "Open", {byRef(Variant(from.string()))}).toObject();
    const std::int32_t count = get(get(doc, "layers"), "count").toI4();
    for (std::int32_t j = 1; j <= count; ++j) {
        std::vector<Arg> index(1);
        index[0].value = Variant(j);
        const ObjectRef layer = get(doc, "layers", index).toObject();
        if (get(layer, "kind").toI4() != 2) continue;
        const ObjectRef text = get(layer, "textItem").toObject();
        put(text, "Font", Variant("TimesNewRomanPSMT"));
        put(text, "Size", Variant(std::int16_t{24}));
        put(text, "Color", Variant(colour));
    }
    call(doc, "saveas", {byRef(Variant(to.string()))});
    call(doc, "Close");
    call(app, "quit");
}

struct Measure {
    double seconds;
    long maxRssKb;
};

template <class F>
Measure inChild(F f) {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    return {s, usage.ru_maxrss};
}

constexpr int Rounds = 5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 400;
    // Pixel layers of side x side x 4 channels; the merged image adds 3 planes more.
    const std::uint32_t side = 4096;
    const int pixelLayers =
        std::max(1, static_cast<int>((megabytes * 1048576.0) / (4.0 * side * side)) - 1);
    const fs::path source = dir / "typhalor-bench-source.psd";
    const fs::path copy = dir / "typhalor-bench-copy.psd";
    const fs::path edited = dir / "typhalor-bench-edited.psd";
    generate(source, side, pixelLayers, 12);
    const double size = static_cast<double>(fs::file_size(source));

    std::vector<double> copies, edits;
    long copyRss = 0, editRss = 0;
    // Each operation writes a new file and starts with no dirty data pending, so that
    // neither pays for freeing the previous round's output or for the other's write-back.
    auto fresh = [](const fs::path& target) {
        fs::remove(target);
        ::sync();
    };
    for (int round = 0; round < Rounds; ++round) {
        fresh(copy);
        const Measure c = inChild([&] { copyFile(source, copy); });
        fresh(edited);
        const Measure e = inChild([&] { changeAllText(source, edited); });
        copies.push_back(c.seconds);
        edits.push_back(e.seconds);
        copyRss = std::max(copyRss, c.maxRssKb);
        editRss = std::max(editRss, e.maxRssKb);
        std::printf("round %d: copy %.3f s, change and save %.3f s\n", round + 1, c.seconds,
                    e.seconds);
    }
    const double copyTime = median(copies), editTime = median(edits);
    std::printf(
        "\n| document | copy (median of %d) | change all text + save (median) | ratio | peak RSS "
        "copy | peak RSS editor | editor RSS / file |\n",
        Rounds);
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf(
        "| %.0f MB, %d pixel layers + 12 text layers | %.3f s | %.3f s | %.2f | %.1f MB | %.1f MB "
        "| %.2f %% |\n",
        size / 1048576, pixelLayers, copyTime, editTime, editTime / copyTime, copyRss / 1024.0,
        editRss / 1024.0, 100.0 * editRss * 1024 / size);
    // The edited copy must read back: 12 text layers with the new font.
    const auto check = psd::Document::open(edited.string());
    int changed = 0;
    for (std::size_t i = 0; i < check->file().records.size(); ++i)
        if (check->isText(i) && check->text(i).runs.at(0).fontPostScriptName == "TimesNewRomanPSMT")
            ++changed;
    std::printf("text layers changed in the saved file: %d of 12\n", changed);
    if (!(argc > 3 && std::string(argv[3]) == "keep")) fs::remove(source);
    fs::remove(copy), fs::remove(edited);
    return changed == 12 ? 0 : 1;
}
