#include "app/settings_table.h"

namespace typhalor::app {

std::optional<std::string> readStoredSetting(SettingsStore& store, const SettingKey& key) {
    // The store answers an absent key with the default it is given; this one no stored text
    // can equal.
    static const std::string absent("\0absent\0", 8);
    std::string value = store.read(key.name, absent);
    if (value == absent) return std::nullopt;
    return value;
}

}  // namespace typhalor::app
