#pragma once

#include <cstdint>
#include <string>

namespace typhalor {

// The system's own words for a Win32 error code or HRESULT, without the line break and full
// stop it ends with; empty text when the system has none. Windows only.
std::string systemMessage(std::uint32_t code);

}  // namespace typhalor
