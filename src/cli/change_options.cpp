/*
 * Turns the change command's argument list into a ChangeOptions, checking each value as it is read
 * and returning the first problem as a message (empty when all is well). readList does the same
 * job for list files: it reads a file or standard input whole and appends its lines as paths.
 * parseChangeOptions only records the names of list files in filesFrom and never opens them, so
 * readList is a separate step. Both helpers report failure through the returned string and never
 * throw on bad input.
 */
#include "cli/change_options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "psd/type_tool.h"

#ifdef _WIN32
#include "core/utf8.h"
#endif

namespace typhalor::cli {

// The change command's help text, a single C string built from adjacent literals.
const char* const ChangeUsage =
    "Usage: typhalor-cli change [options] --out DIR (FILE | FOLDER)...\n"
    "\n"
    "Gives every text layer of each Photoshop document (PSD or PSB), at any depth of groups,\n"
    "the font, size and colour given, and saves the document into DIR under its own file name,\n"
    "with the same editing steps as the window's batch run. An option left out leaves that\n"
    "property as it is; with none of them the saved file is a byte-identical copy.\n"
    "\n"
    "Inputs are files, or folders: a folder gives every .psd and .psb file below it, whatever\n"
    "the length of its path or the characters of its name. Names beginning with '~' and\n"
    "hidden files and folders (on Linux and macOS: names beginning with '.') are left out; a\n"
    "link back to a folder already listed is not followed again. A file or folder below it\n"
    "that cannot be read is named as skipped, with the reason. A document given twice (the\n"
    "same file twice, or a folder and a file inside it) is processed once.\n"
    "\n"
    "  --font NAME         the font: a PostScript name (ArialMT), a full name (Arial Bold),\n"
    "                      or family and style (Liberation Sans Bold), as 'typhalor-cli fonts'\n"
    "                      lists them; the PostScript name it resolves to is printed. A name\n"
    "                      no installed font has is used as given, with a warning\n"
    "  --strict-fonts      refuse a --font name that no installed font has\n"
    "  --keep-style        change the family but keep each run's weight and slant: a bold\n"
    "                      run gets the bold face of the --font family, an italic run the\n"
    "                      italic, and so on (nearest weight; the regular face, with a\n"
    "                      warning per layer, when the family has no face in that slant).\n"
    "                      A run's style is read from its installed font; for a font that\n"
    "                      is not installed it is guessed from the name, with a warning\n"
    "  --font-dir DIR      look fonts up in DIR instead of the standard font locations\n"
    "                      (may be given more than once)\n"
    "  --size PT           size in points, as Photoshop's Character panel shows it\n"
    "  --color #RRGGBB     fill colour of the text\n"
    "  --keep-pixels       leave the changed text layers' pixels as they were (by default\n"
    "                      they are drawn anew with the installed fonts, so that every\n"
    "                      viewer shows the new text; a layer that cannot be drawn as\n"
    "                      Photoshop would, such as one whose font is not installed, keeps\n"
    "                      its pixels, with a warning naming the reason)\n"
    "  --out DIR           folder for the saved documents, made (with its parents) when it\n"
    "                      does not exist; the folder of a document itself is allowed and\n"
    "                      then the document is replaced\n"
    "  --keep-tree         a document found in a FOLDER keeps its path below that folder\n"
    "                      under DIR (sub-folders are made); without it, documents with the\n"
    "                      same file name collide, and all but the first are refused\n"
    "  --files-from FILE   read more inputs from FILE, one path a line ('-': standard input);\n"
    "                      a list that cannot be read to its end is a usage error\n"
    "  -j N, --jobs N      process N documents at a time (default: the number of cores)\n"
    "  --json              print one JSON object a line per document on standard output, then\n"
    "                      a summary object (see below)\n"
    "  --quiet             no progress and no messages on standard error except errors\n"
    "  --help              show this help\n"
    "\n"
    "Each file is saved atomically: a failure or an interrupt never leaves a partial or\n"
    "temporary file. Saves are made durable in groups, one flush of the disk for many\n"
    "documents; a document is reported saved once it is on the disk. A run killed outright\n"
    "leaves each output old or whole new; the next run into the folder removes the hidden\n"
    "temporary files it left. Ctrl-C, SIGTERM or SIGHUP stops the run: documents under way are\n"
    "finished, no new one is started; a second one stops at once. A save that would overwrite\n"
    "an output of the same run, or another input, is refused; files are compared by identity\n"
    "(links and hard links count as the file they reach), and outputs whose names differ only\n"
    "in case count as one. Progress goes to standard error: one updating line on a terminal,\n"
    "otherwise a line per document.\n"
    "\n"
    "JSON lines: first {\"skipped\", \"reason\"} for each file or folder that could not be\n"
    "read and {\"duplicate\", \"sameAs\"} for each document given twice; then per document\n"
    "{\"source\", \"output\", \"saved\" (true/false), \"layersChanged\", \"errors\" (list of\n"
    "texts), \"warnings\" (oddities of the file that were copied through as they stand, styles\n"
    "guessed), \"bytes\" (size of the saved file), \"seconds\"}, in input order; then\n"
    "{\"summary\": {\"documents\", \"saved\", \"failed\", \"notProcessed\", \"skipped\",\n"
    "\"duplicates\", \"interrupted\", \"seconds\", \"font\"}}. Bytes of a name that are not\n"
    "UTF-8 are written as \\udc80 to \\udcff (one escape per byte, as Python's surrogateescape\n"
    "reads them), so every line parses and the name can be recovered exactly.\n"
    "\n"
    "Exit status: 0 when every document was saved without error, 1 when any failed or was\n"
    "skipped, or the results could not be written, 2 for a usage error, 128 + the signal's\n"
    "number when stopped by one (130 for Ctrl-C).\n";

namespace {

// Accepts only a '#' followed by exactly six hex digits. Every digit is checked before strtol
// runs, so strtol never sees a sign, a space or a "0x" prefix, and never stops early. For example,
// "#1a2B3c" gives 0x1A2B3C, which is red 26, green 43 and blue 60. The options are written only on
// success.
bool parseColour(const std::string& text, ChangeOptions& o) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    // Six hex digits are at most 0xFFFFFF, which always fits in a long, so there is no overflow to
    // check.
    const long v = std::strtol(text.c_str() + 1, nullptr, 16);
    o.red = static_cast<int>((v >> 16) & 0xFF);
    o.green = static_cast<int>((v >> 8) & 0xFF);
    o.blue = static_cast<int>(v & 0xFF);
    return true;
}

// Uses the stream's default formatting (six significant digits, no trailing zeros), so the limits
// in the --size message read as plain numbers.
std::string pointsText(double points) {
    std::ostringstream s;
    s << points;
    return s.str();
}

// The system's text for an errno value, used in the list-reading messages.
std::string systemError(int error) {
    return std::strerror(error);
}

}  // namespace

// Walks the arguments once and stops at the first error. On error o may be partly filled, because
// it is neither reset nor rolled back. A later --font, --size, --color or --out replaces an
// earlier one, while --files-from and --font-dir collect every value, duplicates included.
std::string parseChangeOptions(const std::vector<std::string>& args, ChangeOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> attached;
        // Splits the attached form: "-j4" becomes "-j" with the value "4". A lone "-j" takes the
        // next argument, and "-j-3" is not split, so it ends as an unknown option. "--jobs=4" is
        // not recognised in any form.
        if (a.rfind("-j", 0) == 0 && a.size() > 2 && a[2] != '-') {
            attached = a.substr(2);
            a = "-j";
        }
        const bool takesValue = a == "--font" || a == "--size" || a == "--color" || a == "--out" ||
                                a == "--files-from" || a == "--font-dir" || a == "--jobs" ||
                                a == "-j";
        // An option that takes a value but is the last argument, with nothing attached, is an
        // error here. This keeps value() from reading past the end.
        if (takesValue && !attached && i + 1 >= args.size()) return a + " needs a value";
        // When the value is not attached, value() moves i onto the value argument, so that
        // argument is not read again as an input. Each branch calls it at most once.
        const auto value = [&]() -> const std::string& { return attached ? *attached : args[++i]; };
        if (a == "--font") {
            o.font = value();
            // An explicit empty name ("--font ''") is refused rather than stored as a font.
            if (o.font->empty()) return "--font needs a font name";
        } else if (a == "--size") {
            const std::string& v = value();
            char* end = nullptr;
            // strtod leaves end at the first character it could not use. "12pt" stops at "p" and
            // an empty string parses nothing, so both are refused by the check below.
            const double size = std::strtod(v.c_str(), &end);
            // The editor's range, so that a size it would refuse in every document is a
            // usage error.
            if (v.empty() || *end != '\0' || !(size >= psd::MinSizePoints) ||
                !(size <= psd::MaxSizePoints))
                return "--size needs a number of points from " + pointsText(psd::MinSizePoints) +
                       " to " + pointsText(psd::MaxSizePoints) + ", not '" + v + "'";
            // Stored only after the range check. The negated comparisons there also refuse "nan",
            // because every comparison with NaN is false.
            o.size = size;
        } else if (a == "--color") {
            const std::string& v = value();
            // A refused colour leaves red, green and blue as they were, since parseColour writes
            // nothing on failure.
            if (!parseColour(v, o)) return "--color needs #RRGGBB, not '" + v + "'";
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--files-from") {
            o.filesFrom.push_back(value());
        } else if (a == "--font-dir") {
            o.fontDirs.push_back(value());
        } else if (a == "--jobs" || a == "-j") {
            const std::string& v = value();
            char* end = nullptr;
            // Base 10 with the whole text consumed, so "4x", "", "0" and "-2" are all refused. The
            // 1 to 1024 check also bounds the value before the cast to unsigned.
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 1024)
                return a + " needs a number of documents from 1 to 1024, not '" + v + "'";
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--keep-tree") {
            o.keepTree = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--strict-fonts") {
            o.strictFonts = true;
        } else if (a == "--keep-style") {
            o.keepStyle = true;
        } else if (a == "--keep-pixels") {
            o.keepPixels = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            // Any other argument is an input, and duplicates are kept as given.
            o.inputs.push_back(a);
        }
    }
    // These checks run after the loop, so the order of the options on the command line does not
    // matter. For example, --keep-style before --font is accepted.
    if (o.keepStyle && !o.font) return "--keep-style needs --font FAMILY";
    if (o.out.empty()) return "--out DIR is required";
    // A --files-from list counts as an input source here even though its contents are not read
    // yet, so a command with only a list passes.
    if (o.inputs.empty() && o.filesFrom.empty()) return "no file given";
    return {};
}

// Reads the whole list into memory before splitting it, so a read error part-way is seen before
// any path is appended.
std::string readList(const std::string& name, std::vector<std::string>& into) {
    const std::string label = name == "-" ? "- (standard input)" : name;
    // The name "-" means standard input. Any other name is opened in binary mode, through the
    // wide-character API on Windows so that UTF-8 names work.
    std::FILE* file = stdin;
    if (name != "-") {
#ifdef _WIN32
        file = ::_wfopen(utf8ToWide(name).c_str(), L"rb");
#else
        file = std::fopen(name.c_str(), "rb");
#endif
        if (!file) return "cannot read the list " + label + ": " + systemError(errno);
    }
    std::string text;
    // A 64 KiB buffer on the stack, appended chunk by chunk to text.
    char buffer[1 << 16];
    std::size_t n = 0;
    // errno is cleared so that the value read after the loop comes from these reads and not from
    // an earlier call.
    errno = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // Saved before fclose or clearerr can change errno.
    const int error = errno;
    const bool failed = std::ferror(file) != 0;
    // Standard input is never closed. Its EOF and error flags are cleared so that a second "-"
    // list, or any later read, does not see the old state.
    if (file == stdin)
        std::clearerr(stdin);
    else
        std::fclose(file);
    // A list that stops part-way would leave documents out without a word.
    if (failed) return "cannot read the list " + label + ": " + systemError(error ? error : EIO);
    // Splits on '\n' only. For example, "a\r\n\r\nb" gives "a" and "b". Spaces inside or around a
    // line are kept as part of the path.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) into.push_back(std::move(line));
        // Steps past the newline. A last line with no newline ends the loop, because end is then
        // text.size().
        start = end + 1;
    }
    return {};
}

}  // namespace typhalor::cli
