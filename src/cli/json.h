#pragma once

#include <string>

namespace typhalor::cli {

// A JSON string literal for UTF-8 text: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& s);

}  // namespace typhalor::cli
