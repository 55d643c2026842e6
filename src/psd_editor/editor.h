#pragma once

#include <memory>

#include "automation/object.h"
#include "fs/durable_file.h"
#include "psd/merged_rewrite.h"
#include "psd/save.h"
#include "psd/text_raster.h"

namespace typhalor::psd {

// Registers the built-in editor's automation objects: "Photoshop.Application" (Open, quit)
// and "Photoshop.SolidColor" (RGB with red, green, blue), offering the members the batch
// run uses, as Photoshop's own objects do. With a rasterizer, every document opened draws its
// edited text layers anew when saved; without one they keep their old pixels. With a merged
// image rewriter too, the merged image and the thumbnail follow the layers drawn anew. With a
// save group, saves are made durable together by the group (see fs::SaveGroup) and
// `saveas` returns before its target is replaced.
void registerBuiltInEditor(automation::Registry& registry,
                           std::shared_ptr<TextRasterizer> rasterizer = nullptr,
                           std::shared_ptr<MergedImageRewriter> rewriter = nullptr,
                           std::shared_ptr<fs::SaveGroup> group = nullptr);

class Document;
// The automation object of a document already open (what Application.Open returns); for
// callers that read documents from elsewhere than a file, such as the fuzz target.
automation::ObjectRef documentObject(std::shared_ptr<Document> document);
// A new "Photoshop.SolidColor" object.
automation::ObjectRef solidColorObject();

}  // namespace typhalor::psd
