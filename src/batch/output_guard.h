#pragma once

#include <map>
#include <string>
#include <vector>

namespace typhalor::batch {

// What a path names, as a text that is the same for every spelling of it: an existing file or
// folder is known by its identity (so links, hard links, relative and absolute paths and a
// working folder reached through a link all agree); a path that does not exist yet by the
// identity of the nearest folder above it that does, and the rest of its spelling.
std::string locationKey(const std::string& path);

// The same for a file to be saved: a symbolic link at the path is followed (a save replaces
// the file it names), and the file's name counts without its case, since names that differ
// only in case are one file on many file systems (network shares, exFAT, casefolded ext4).
std::string outputKey(const std::string& path);

// Which outputs a run has written and which of its sources it has still to read. A save that
// would overwrite either is refused: two documents with one file name from different folders
// would otherwise leave only the last, and a saved copy could replace a source before its
// turn. Saving a document over its own source stays allowed. Files are compared by what they
// are, never by how a path spells them.
class OutputGuard {
public:
    // What each source names is read now, before anything is saved.
    explicit OutputGuard(const std::vector<std::string>& sources);
    // The same, with each source's locationKey already read (`keys[i]` of `sources[i]`).
    OutputGuard(const std::vector<std::string>& sources, const std::vector<std::string>& keys);

    // The run has read this source (or passed it by): it may now be overwritten.
    void reached(const std::string& source);
    // Raises RuntimeError FileAlreadyExists, naming both documents, when `output` must not be
    // written for `source`.
    void check(const std::string& source, const std::string& output) const;
    void saved(const std::string& source, const std::string& output);
    // check() and then saved(), for a plan made before anything is saved.
    void claim(const std::string& source, const std::string& output);

private:
    void add(const std::string& source, const std::string& key);
    void check(const std::string& source, const std::string& output, const std::string& key) const;

    struct Written {
        std::string source;
        std::string output;
    };
    std::string sourceKey(const std::string& source) const;

    std::map<std::string, std::string> sourceKeys_;  // source as spelled -> its location
    std::map<std::string, int> unread_;              // location -> entries not yet reached
    std::map<std::string, Written> written_;         // output key -> what was saved there
};

}  // namespace typhalor::batch
