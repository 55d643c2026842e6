#include "render/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <hb.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <type_traits>

#include "core/runtime_error.h"
#include "core/utf8_path.h"

namespace typhalor::render {

namespace {

// Font files larger than this are not fonts a layer could use (the largest CJK families are
// some 30 MB); refusing them keeps a damaged file from costing memory.
constexpr std::uintmax_t MaxFontFile = 256u << 20;

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(utf8Path(path), ec);
    if (ec) throw RuntimeError(err::FileNotFound, "the font file " + path + " cannot be read");
    if (size > MaxFontFile)
        throw RuntimeError(err::InvalidProcedureCall,
                           "the font file " + path + " is too large to be a font");
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
        throw RuntimeError(err::FileNotFound, "the font file " + path + " cannot be read");
    return data;
}

}  // namespace

Face::Face(FT_Library library, std::shared_ptr<const std::vector<std::uint8_t>> data, int index,
           const std::string& path)
    : data_(std::move(data)) {
    if (FT_New_Memory_Face(library, data_->data(), static_cast<FT_Long>(data_->size()), index,
                           &ft_) != 0 ||
        !FT_IS_SCALABLE(ft_) || ft_->units_per_EM == 0) {
        if (ft_) FT_Done_Face(ft_);
        ft_ = nullptr;
        throw RuntimeError(err::InvalidProcedureCall,
                           "the font file " + path + " is not a font the renderer can read");
    }
    if (const char* name = FT_Get_Postscript_Name(ft_)) postScriptName_ = name;
    unitsPerEm_ = ft_->units_per_EM;
    ascender_ = ft_->ascender;
    descender_ = ft_->descender;
    underlinePosition_ = ft_->underline_position;
    underlineThickness_ =
        ft_->underline_thickness > 0 ? ft_->underline_thickness : unitsPerEm_ / 20;
    strikeoutThickness_ = underlineThickness_;
    // Cap height: the font's own figure where it has one, else the height of 'H', else 70 %.
    capHeight_ = 0;
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft_, FT_SFNT_OS2))) {
        if (os2->version >= 2 && os2->sCapHeight > 0) capHeight_ = os2->sCapHeight;
        if (os2->yStrikeoutSize > 0) {
            strikeoutPosition_ = os2->yStrikeoutPosition;
            strikeoutThickness_ = os2->yStrikeoutSize;
        } else {
            strikeoutPosition_ = 0.25 * unitsPerEm_;
        }
    } else {
        strikeoutPosition_ = 0.25 * unitsPerEm_;
    }
    if (capHeight_ <= 0) {
        const FT_UInt h = FT_Get_Char_Index(ft_, 'H');
        if (h &&
            FT_Load_Glyph(ft_, h, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            ft_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_BBox box;
            FT_Outline_Get_CBox(&ft_->glyph->outline, &box);
            capHeight_ = static_cast<double>(box.yMax);
        }
        if (capHeight_ <= 0) capHeight_ = 0.7 * unitsPerEm_;
    }

    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data_->data()),
                                     static_cast<unsigned>(data_->size()), HB_MEMORY_MODE_READONLY,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
    hb_blob_destroy(blob);
    hb_ = hb_font_create(face);
    hb_face_destroy(face);
    // Advances and offsets in font units: positions stay fractional and unhinted, as
    // Photoshop's fractional glyph widths are.
    hb_font_set_scale(hb_, static_cast<int>(unitsPerEm_), static_cast<int>(unitsPerEm_));
}

Face::~Face() {
    if (hb_) hb_font_destroy(hb_);
    if (ft_) FT_Done_Face(ft_);
}

bool Face::hasGlyph(char32_t c) const {
    return FT_Get_Char_Index(ft_, c) != 0;
}

namespace {
// A few fonts' worth of glyphs (a CJK face has tens of thousands; the rest are loaded each
// time rather than kept).
constexpr std::size_t MaxStoredOutlines = 4096;
}  // namespace

// A copy of a loaded outline, its arrays owned here.
struct Face::StoredOutline {
    std::vector<FT_Vector> points;
    std::vector<std::remove_pointer_t<decltype(FT_Outline::tags)>> tags;
    std::vector<std::remove_pointer_t<decltype(FT_Outline::contours)>> contours;
    FT_Outline outline{};
};

const FT_Outline* Face::load(unsigned glyph) const {
    if (FT_Load_Glyph(ft_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    if (ft_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || ft_->glyph->outline.n_points == 0)
        return nullptr;
    return &ft_->glyph->outline;
}

const FT_Outline* Face::rowFittedOutline(unsigned glyph, double ppem) const {
    const auto size = static_cast<FT_F26Dot6>(std::lround(ppem * 64));
    if (size <= 0 || FT_Set_Char_Size(ft_, 0, size, 72, 72) != 0) return nullptr;
    // The TrueType interpreter (version 40, set for the library) and the CFF hinter fit y
    // only. FreeType's own hinter would move stems sideways too, so a font without
    // instructions is only scaled.
    if (FT_Load_Glyph(ft_, glyph,
                      FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP) != 0)
        return nullptr;
    FT_Outline& o = ft_->glyph->outline;
    if (ft_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || o.n_points == 0) return nullptr;
    // Most TrueType fonts ask for whole-pixel sizes: the widths then go back to the size asked.
    const double scale = static_cast<double>(ft_->size->metrics.x_scale) / 65536.0;  // 26.6/unit
    const double wanted = ppem * 64 / unitsPerEm_;
    if (scale > 0 && std::abs(scale - wanted) > 1e-9 * wanted)
        for (int i = 0; i < o.n_points; ++i)
            o.points[i].x = static_cast<FT_Pos>(
                std::lround(static_cast<double>(o.points[i].x) * wanted / scale));
    return &o;
}

const FT_Outline* Face::outline(unsigned glyph) const {
    if (auto it = outlines_.find(glyph); it != outlines_.end())
        return it->second ? &it->second->outline : nullptr;
    const FT_Outline* loaded = load(glyph);
    if (outlines_.size() >= MaxStoredOutlines) return loaded;
    std::unique_ptr<StoredOutline> stored;
    if (loaded) {
        stored = std::make_unique<StoredOutline>();
        const auto points = static_cast<std::size_t>(loaded->n_points);
        const auto contours = static_cast<std::size_t>(loaded->n_contours);
        stored->points.assign(loaded->points, loaded->points + points);
        stored->tags.assign(loaded->tags, loaded->tags + points);
        stored->contours.assign(loaded->contours, loaded->contours + contours);
        stored->outline = *loaded;
        stored->outline.points = stored->points.data();
        stored->outline.tags = stored->tags.data();
        stored->outline.contours = stored->contours.data();
    }
    const auto& slot = outlines_[glyph] = std::move(stored);
    return slot ? &slot->outline : nullptr;
}

std::shared_ptr<const std::vector<std::uint8_t>> FontFiles::read(const std::string& path) {
    const std::lock_guard lock(mutex_);
    auto& file = files_[path];
    if (!file) {
        try {
            file = std::make_shared<const std::vector<std::uint8_t>>(readFile(path));
        } catch (...) {
            files_.erase(path);
            throw;
        }
    }
    return file;
}

FaceCache::FaceCache(std::shared_ptr<FontFiles> files)
    : files_(files ? std::move(files) : std::make_shared<FontFiles>()) {
    if (FT_Init_FreeType(&library_) != 0)
        throw RuntimeError(err::InternalError, "FreeType could not be started");
    // Fonts' instructions fit the rows only, whatever FreeType's build prefers: the columns
    // keep the layout's fractional positions.
    FT_UInt interpreter = TT_INTERPRETER_VERSION_40;
    FT_Property_Set(library_, "truetype", "interpreter-version", &interpreter);
}

FaceCache::~FaceCache() {
    faces_.clear();
    if (library_) FT_Done_FreeType(library_);
}

Face& FaceCache::open(const FontFile& file) {
    const auto key = std::make_pair(file.path, file.faceIndex);
    auto it = faces_.find(key);
    if (it == faces_.end())
        it = faces_
                 .emplace(key, std::make_unique<Face>(library_, files_->read(file.path),
                                                      file.faceIndex, file.path))
                 .first;
    return *it->second;
}

}  // namespace typhalor::render
