#pragma once

#include "automation/object.h"
#include "core/dialogs.h"

namespace typhalor::automation {

inline constexpr const char* NotInstalledMessage =
    "Photoshop is not installed on this computer. You need to have it installed to use this "
    "software without error. Unfortunately due to changes made by Adobe, this software does not "
    "work with Photoshop CC";

// Tells the user when no editor can be started; never reports errors.
void CheckInstalled(ObjectFactory& factory, Dialogs& dialogs);

}  // namespace typhalor::automation
