/*
 * Implements the fonts command. It collects --dir folders, then runs the shared font-list fill
 * with an environment whose callbacks print each listed font as a tab-separated line on standard
 * output and each refused file on standard error. The list box the fill normally fills is replaced
 * by one that discards its items, so the output comes only from the onListed callback. Dialogs
 * raised during the folder scan are answered at once without waiting, and their text goes to
 * standard error.
 */
#include <iostream>

#include "automation/folder_queries.h"
#include "cli/commands.h"
#include "core/dialogs.h"
#include "core/runtime_error.h"
#include "fonts/font_list.h"

namespace typhalor::cli {
namespace {

// The fonts command's help, printed on request to standard output and after a usage error to
// standard error.
const char* const FontsUsage =
    "Usage: typhalor-cli fonts [--dir DIR]...\n"
    "\n"
    "Lists the TrueType (.ttf) fonts the program offers, one line per file, in the order the\n"
    "font box gets them:\n"
    "\n"
    "  FULL NAME <tab> POSTSCRIPT NAME <tab> PATH\n"
    "\n"
    "The PostScript name is what the program sends to the image editor when that full name\n"
    "is chosen. Files that are not readable TrueType fonts are named on stderr with the\n"
    "reason and left out of the list.\n"
    "\n"
    "Options:\n"
    "  --dir DIR   scan DIR and its sub-folders instead of the standard font locations;\n"
    "              may be given more than once (scanned in that order)\n"
    "  --help      show this text\n";

// Error reports of the folder scan go to stderr; nothing waits for an answer.
class StreamDialogs : public Dialogs {
public:
    // Keeps a reference to the stream, so the stream must outlive the object. runFonts satisfies
    // this by giving it io.err for the length of one call.
    explicit StreamDialogs(std::ostream& err) : err_(err) {}
    MsgResult messageBox(const std::string& text, MsgButtons buttons, MsgIcon,
                         const std::string&) override {
        // Line breaks inside a message become spaces, so each report stays on one line of standard
        // error.
        std::string line = text;
        for (auto& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        err_ << "typhalor-cli: " << line << "\n";
        // A yes/no question is answered No and any other box is answered Ok, so the scan goes on
        // without waiting for anyone.
        return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    }
    std::optional<std::string> inputBox(const std::string&, const std::string&,
                                        const std::string&) override {
        // No text is ever supplied for an input request.
        return std::nullopt;
    }

private:
    std::ostream& err_;
};

// AddItem throws each name away; the listing reaches the user through env.onListed instead.
class DiscardBox : public fonts::FontBox {
public:
    void AddItem(const std::string&) override {}
};

}  // namespace

int runFonts(const std::vector<std::string>& args, Streams io) {
    std::vector<std::string> dirs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            io.out << FontsUsage;
            return 0;
        }
        if (a == "--dir") {
            // "--dir" at the end of the arguments, or followed by an empty string, is a usage
            // error with exit code 2.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                io.err << "typhalor-cli fonts: --dir needs a folder\n\n" << FontsUsage;
                return 2;
            }
            dirs.push_back(args[++i]);
        } else if (a.rfind("--dir=", 0) == 0 && a.size() > 6) {
            dirs.push_back(a.substr(6));
        } else {
            io.err << "typhalor-cli fonts: unknown argument '" << a << "'\n\n" << FontsUsage;
            return 2;
        }
    }

    StreamDialogs dialogs(io.err);
    fonts::BasicFontSystem system;
    fonts::FontListEnvironment env;
    env.fontSystem = &system;
    env.scan.dialogs = &dialogs;
    env.scan.createFileSystemObject = automation::makeFolderQueries;
    // Each font is written as it is listed, in the order the fill reaches it.
    env.onListed = [&](const std::string& path, const std::string& fullName,
                       const std::string& postScriptName) {
        io.out << fullName << '\t' << postScriptName << '\t' << path << '\n';
    };
    env.onSkipped = [&](const std::string& path, const std::string& reason) {
        io.err << "typhalor-cli fonts: not a TrueType font: " << path << ": " << reason << '\n';
    };
    DiscardBox box;
    try {
        // GetFontsFolder receives every --dir value in the order given, possibly none.
        fonts::FillFontList(box, fonts::GetFontsFolder(dirs), env);
    } catch (const RuntimeError& e) {
        io.err << "typhalor-cli fonts: " << e.description() << '\n';
        return 1;
    }
    // Flushed so that a write failure shows on the stream before runCli checks it.
    io.out.flush();
    return 0;
}

}  // namespace typhalor::cli
