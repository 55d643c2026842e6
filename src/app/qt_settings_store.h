#pragma once

#include <memory>
#include <string>

#include "core/settings_store.h"

class QSettings;

namespace typhalor::app {

// The platform's native per-user store through QSettings, at Qt's location for organisation
// "Merrowtek", application "Typhalor" (~/.config/Merrowtek/Typhalor.conf on Linux). The
// Windows program keeps its settings in the registry with RegistrySettingsStore instead.
class QtSettingsStore : public SettingsStore {
public:
    QtSettingsStore();
    ~QtSettingsStore() override;
    std::string read(const std::string& key, const std::string& defaultValue) override;
    void save(const std::string& key, const std::string& value) override;
    // Where the values are kept (a file or a registry key), for messages.
    std::string location() const;

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace typhalor::app
