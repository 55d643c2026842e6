#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psd/type_tool.h"

// Test-only: finds the TySh blocks of a PSD/PSB by walking its sections and layer records
// (main layer info and Lr16/Lr32), so the text code can be checked on real documents without
// the container reader.
namespace typhalor::testing {

struct FixtureTextLayer {
    std::string name;  // the Pascal layer name, as stored
    std::vector<std::uint8_t> payload;
};

struct FixtureDocument {
    psd::DocumentContext context;
    std::vector<FixtureTextLayer> textLayers;
};

FixtureDocument extractTextLayers(const std::filesystem::path& file);

}  // namespace typhalor::testing
