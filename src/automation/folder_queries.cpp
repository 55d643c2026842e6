#include "automation/folder_queries.h"

#include "core/runtime_error.h"

#ifdef _WIN32
#include "automation/win/scripting_file_system.h"
#endif

namespace typhalor::automation {

std::unique_ptr<fs::FileSystemObject> makeFolderQueries() {
#ifdef _WIN32
    try {
        return win::makeScriptingFileSystemObject();
    } catch (const RuntimeError&) {
        // No scripting run-time: the same answers from the file system.
    }
#endif
    return fs::makeFileSystemObject();
}

}  // namespace typhalor::automation
