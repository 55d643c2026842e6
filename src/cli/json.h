#pragma once

#include <string>
#include <vector>

namespace typhalor::cli {

// A JSON string literal for text that should be UTF-8: quotes, backslashes and control
// characters escaped. A byte that is not part of valid UTF-8 (a file name in another
// encoding) is written as the escape \udcXX of its value XX, as Python's "surrogateescape"
// reads bytes, so that every line parses and the exact bytes can be recovered.
std::string jsonString(const std::string& s);

// A JSON array of such strings: ["a", "b"].
std::string jsonStrings(const std::vector<std::string>& items);

}  // namespace typhalor::cli
