#include "cli/commands.h"

namespace typhalor::cli {

int runChange(const std::vector<std::string>&, Streams io) {
    io.err << "typhalor-cli: 'change' is not available in this build yet\n";
    return 2;
}

}  // namespace typhalor::cli
