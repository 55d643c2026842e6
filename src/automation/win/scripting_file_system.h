#pragma once

#include <memory>

#include "automation/object.h"
#include "fs/file_system_object.h"

// The folder scan's folder queries through the scripting run-time's file system object
// ("Scripting.FileSystemObject"), late-bound through the COM bridge. Windows only.
namespace typhalor::automation::win {

inline constexpr const char* ScriptingFileSystemProgId = "Scripting.FileSystemObject";

// Folders come from the object: GetFolder, SubFolders (enumerated with For Each) and each
// sub-folder's Name. Attributes and IsRootFolder come from the object when it answers them;
// when it does not implement them (Wine's does not), from `plain`, which also gives the
// folders' identities. Errors keep the run-time's numbers: 76 for a missing folder, 70 for
// a refused listing.
std::unique_ptr<fs::FileSystemObject> scriptingFileSystemObject(
    ObjectRef object, std::unique_ptr<fs::FileSystemObject> plain);

// The same over a new scripting object and the plain Win32 queries. Raises 429 when the
// object cannot be created.
std::unique_ptr<fs::FileSystemObject> makeScriptingFileSystemObject();

}  // namespace typhalor::automation::win
