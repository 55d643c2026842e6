#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/memory_reuse.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "core/utf8.h"
#endif

// The arguments as UTF-8. Windows hands main() its arguments in the ANSI code page, which
// turns file names outside it into "?", so there they are taken from the wide command line.
namespace {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(typhalor::wideToUtf8(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
    // Only a matter of speed; the change command, where it matters, reports a refusal.
    (void)typhalor::keepFreedMemoryForReuse();
    return typhalor::cli::runCli(utf8Arguments(argc, argv), {std::cout, std::cerr});
}
