#include "automation/win/scripting_file_system.h"

#include <cstdint>

#include "automation/win/com_bridge.h"
#include "core/runtime_error.h"
#include "fs/path_helpers.h"

namespace typhalor::automation::win {
namespace {

// Failures of the object that mean "not answered here": the member is missing or not
// implemented (Wine's Attributes and IsRootFolder fail with E_NOTIMPL).
bool notAnswered(const RuntimeError& e) {
    return e.number() == err::ActionNotSupported || e.number() == err::NoSuchMember;
}

// The run-time numbers the scan's rules act on. The object raises them itself as control
// errors (0x800A0046, 0x800A004C); plain system errors that mean the same are mapped too.
RuntimeError asScanError(const RuntimeError& e) {
    switch (static_cast<std::uint32_t>(e.number())) {
        case 0x80070005u:  // access denied
            return RuntimeError(err::PermissionDenied);
        case 0x80070002u:  // file not found
        case 0x80070003u:  // path not found
        case 0x8007010Bu:  // not a folder
            return RuntimeError(err::PathNotFound);
        default:
            return e;
    }
}

// What the object left unanswered, shared by the folders of one object: once a member
// proves missing it is not asked again.
struct Answers {
    bool attributes = true;
    bool rootTest = true;
};

class ScriptingFolder : public fs::FsFolder {
public:
    ScriptingFolder(ObjectRef folder, std::string path, fs::FileSystemObject& plain,
                    Answers& answers)
        : folder_(std::move(folder)), path_(std::move(path)), plain_(plain), answers_(answers) {}

    bool isRootFolder() override {
        if (answers_.rootTest) {
            try {
                return get(folder_, "IsRootFolder").toBool();
            } catch (const RuntimeError& e) {
                if (!notAnswered(e)) throw;
                answers_.rootTest = false;
            }
        }
        return plainFolder().isRootFolder();
    }

    int attributes() override {
        if (answers_.attributes) {
            try {
                return get(folder_, "Attributes").toI4() & 0xFFFF;
            } catch (const RuntimeError& e) {
                if (!notAnswered(e)) throw;
                answers_.attributes = false;
            }
        }
        return plainFolder().attributes();
    }

    void forEachSubFolder(const std::function<void(const std::string&)>& visit) override {
        bool any = false;
        try {
            forEach(get(folder_, "SubFolders"), [&](const Variant& sub) {
                any = true;
                visit(get(sub, "Name").toString());
            });
        } catch (const RuntimeError& e) {
            throw asScanError(e);
        }
        // Wine's object lists a folder that has gone since GetFolder as empty, where the
        // file system says "path not found".
        if (!any && !fs::folderExists(path_)) throw RuntimeError(err::PathNotFound);
    }

private:
    fs::FsFolder& plainFolder() {
        if (!plainFolder_) plainFolder_ = plain_.getFolder(path_);
        return *plainFolder_;
    }

    ObjectRef folder_;
    std::string path_;
    fs::FileSystemObject& plain_;
    Answers& answers_;
    std::unique_ptr<fs::FsFolder> plainFolder_;
};

class ScriptingFileSystemObject : public fs::FileSystemObject {
public:
    ScriptingFileSystemObject(ObjectRef object, std::unique_ptr<fs::FileSystemObject> plain)
        : object_(std::move(object)), plain_(std::move(plain)) {
        if (!object_ || !plain_) throw RuntimeError(err::ObjectVariableNotSet);
    }

    std::unique_ptr<fs::FsFolder> getFolder(const std::string& path) override {
        ObjectRef folder;
        try {
            folder = call(object_, "GetFolder", {byVal(path)}).toObject();
        } catch (const RuntimeError& e) {
            throw asScanError(e);
        }
        if (!folder) throw RuntimeError(err::PathNotFound);
        return std::make_unique<ScriptingFolder>(std::move(folder), path, *plain_, answers_);
    }

    std::string identity(const std::string& path) override { return plain_->identity(path); }

private:
    ObjectRef object_;
    std::unique_ptr<fs::FileSystemObject> plain_;
    Answers answers_;
};

}  // namespace

std::unique_ptr<fs::FileSystemObject> scriptingFileSystemObject(
    ObjectRef object, std::unique_ptr<fs::FileSystemObject> plain) {
    return std::make_unique<ScriptingFileSystemObject>(std::move(object), std::move(plain));
}

std::unique_ptr<fs::FileSystemObject> makeScriptingFileSystemObject() {
    ComObjectFactory factory;
    return scriptingFileSystemObject(factory.createObject(ScriptingFileSystemProgId),
                                     fs::makeFileSystemObject());
}

}  // namespace typhalor::automation::win
