/*
 * Top-level entry of the command line. runCli prints the general help or looks the first argument
 * up in a table of sub-commands and runs the one it finds inside runGuarded. runGuarded turns any
 * exception that escapes a command into a one-line message and exit code 1. After the command
 * returns, both streams are flushed, and a success becomes 1 when either of them failed.
 * isTerminal tells whether progress output goes to standard error on a terminal.
 */
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "core/runtime_error.h"

namespace typhalor::cli {
namespace {

// The general help, printed by runCli for no arguments, for help requests, and after an unknown
// command.
const char* const Usage =
    "Usage: typhalor-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  inspect [--json] [--missing-fonts] FILE...\n"
    "                                list every text layer with its fonts, sizes and colours\n"
    "                                and who drew its pixels, or the fonts it uses that are\n"
    "                                not installed\n"
    "  change [--font NAME] [--size PT] [--color #RRGGBB] --out DIR (FILE | FOLDER)...\n"
    "                                give every text layer that font, size and colour and\n"
    "                                save each document into DIR under its own name\n"
    "                                (also: --keep-style, --keep-pixels, --keep-tree,\n"
    "                                --files-from, -j N, --json, --quiet, --strict-fonts)\n"
    "  fonts [--dir DIR]...          list the TrueType fonts the program offers\n"
    "  render [--stored | --layer N] DOC -o PNG\n"
    "                                draw a document from its layers (or write its stored\n"
    "                                merged image, or one layer's pixels) as a PNG\n"
    "\n"
    "Run 'typhalor-cli <command> --help' for the details of one command.\n";

}  // namespace

// The specific handlers come before std::exception, which bad_alloc and length_error both derive
// from. Listed after it, they would never be reached and their clearer messages would be lost.
int runGuarded(const std::string& command, Streams io, const std::function<int()>& f) {
    const auto fail = [&](const std::string& what) {
        io.err << "typhalor-cli " << command << ": " << what << "\n";
        return 1;
    };
    try {
        return f();
    } catch (const RuntimeError& e) {
        return fail(e.description());
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::length_error&) {
        return fail("out of memory (a size beyond what can be held)");
    } catch (const std::exception& e) {
        return fail(std::string("unexpected error: ") + e.what());
    } catch (...) {
        return fail("unexpected error");
    }
}

// Checks only the identity of the stream object: any stream other than std::cerr is reported as
// not a terminal, even if it writes to file descriptor 2. It then asks whether descriptor 2 itself
// is a tty.
bool isTerminal(std::ostream& stream) {
    if (&stream != &std::cerr) return false;
#ifdef _WIN32
    return _isatty(2) != 0;
#else
    return isatty(2) != 0;
#endif
}

int runCli(const std::vector<std::string>& args, Streams io) {
    // With no arguments, the help goes to standard error and the exit code is 2 (a usage error).
    // An explicit help request prints it to standard output and exits with 0.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? io.err : io.out) << Usage;
        return args.empty() ? 2 : 0;
    }
    using Command = int (*)(const std::vector<std::string>&, Streams);
    // Names must match exactly, including case. Each command is a plain function taking its own
    // arguments and the streams.
    const std::map<std::string, Command> commands{
        {"inspect", runInspect}, {"change", runChange}, {"fonts", runFonts}, {"render", runRender}};
    const auto it = commands.find(args[0]);
    if (it == commands.end()) {
        io.err << "typhalor-cli: unknown command '" << args[0] << "'\n\n" << Usage;
        return 2;
    }
    int code = runGuarded(args[0], io, [&] {
        // The command name is dropped, so each command sees only its own options and inputs.
        return it->second(std::vector<std::string>(args.begin() + 1, args.end()), io);
    });
    // Results that did not reach their reader (a full disk, a closed pipe) are no success.
    io.out.flush();
    io.err.flush();
    // The notice is written to standard error even if that stream has failed too. The exit code
    // below does not depend on whether the notice gets through.
    if (io.out.fail()) {
        io.err << "typhalor-cli: the results could not all be written to standard output\n";
        io.err.flush();
    }
    // Only a success is changed; a command's own failing code, such as 2, is kept as it is.
    if ((io.out.fail() || io.err.fail()) && code == 0) code = 1;
    return code;
}

}  // namespace typhalor::cli
