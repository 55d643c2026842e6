#pragma once

#include <string>

#include "core/settings_store.h"

namespace typhalor {

// Where this application name and section have always kept their values on Windows, below
// HKEY_CURRENT_USER.
inline constexpr const char* RegistrySettingsKey =
    "Software\\VB and VBA Program Settings\\Merrowtek\\Typhalor";

// The settings as REG_SZ values of one registry key (Windows only). Reads open the key each
// time, so what another copy of the program saved is seen at once; an absent key or value
// reads as the default. A save creates the key when needed and raises RuntimeError 70 naming
// the setting and the key when it cannot be written; a read that fails for another reason than
// absence raises the same way.
class RegistrySettingsStore : public SettingsStore {
public:
    // `subKey` below `parentKey`, an open registry key handle (HKEY_CURRENT_USER when null),
    // which must outlive the store.
    explicit RegistrySettingsStore(std::string subKey = RegistrySettingsKey,
                                   void* parentKey = nullptr);
    std::string read(const std::string& key, const std::string& defaultValue) override;
    void save(const std::string& key, const std::string& value) override;
    // The key's name, for messages ("HKEY_CURRENT_USER\Software\...").
    std::string location() const;

private:
    std::string subKey_;
    void* parentKey_;
};

}  // namespace typhalor
