#pragma once

#include <memory>

#include "fs/file_system_object.h"

namespace typhalor::automation {

// The folder queries the program's folder scans use. On Windows the scripting run-time's
// file system object, or the plain Win32 queries when that object cannot be created (a
// system without the scripting run-time); elsewhere the plain queries.
std::unique_ptr<fs::FileSystemObject> makeFolderQueries();

}  // namespace typhalor::automation
