// Feeds arbitrary bytes to the TrueType name reader and reads every property, as the font
// list does with each file it finds.
#include <cstddef>
#include <cstdint>

#include "core/byte_reader.h"
#include "core/runtime_error.h"
#include "fonts/font_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    typhalor::fonts::BasicFontSystem system(0x0409);
    typhalor::fonts::CFontPreview font(system);
    typhalor::MemorySource source({data, size});
    font.ReadFontSource(source);
    (void)font.Bold(), (void)font.Italic(), (void)font.Underlined(), (void)font.StrikeOut();
    try {
        for (const auto& name :
             {font.Copyright(), font.FamilyName(), font.SubFamilyName(), font.UniqueIdentifier(),
              font.FullName(), font.VersionString(), font.PostscriptName(), font.Trademark()}) {
            // A decoded string never takes more than three bytes per byte of the file.
            if (name.size() > 3 * size) __builtin_trap();
        }
    } catch (const typhalor::RuntimeError& e) {
        // No naming table: the one failure a lookup may raise.
        if (e.number() != typhalor::err::SubscriptOutOfRange) __builtin_trap();
    }
    return 0;
}
