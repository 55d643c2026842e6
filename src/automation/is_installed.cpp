#include "automation/is_installed.h"

#include "core/error_report.h"

namespace typhalor::automation {

void CheckInstalled(ObjectFactory& factory, Dialogs& dialogs) {
    auto quiet = Statements::quiet();
    ObjectRef app;
    quiet.at(0, [&] { app = factory.createObject("Photoshop.Application"); });
    if (!app) {
        dialogs.messageBox(NotInstalledMessage);
    } else {
        quiet.at(0, [&] { call(app, "quit"); });
    }
    app.reset();
}

}  // namespace typhalor::automation
