#pragma once

#include "automation/object.h"

namespace typhalor::psd {

// Registers the built-in editor's automation objects: "Photoshop.Application" (Open, quit)
// and "Photoshop.SolidColor" (RGB with red, green, blue), offering the members the batch
// run uses, as Photoshop's own objects do.
void registerBuiltInEditor(automation::Registry& registry);

}  // namespace typhalor::psd
