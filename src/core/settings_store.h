#pragma once

#include <string>

namespace typhalor {

// The settings live under one application name and one section.
inline constexpr const char* SettingsApplication = "Merrowtek";
inline constexpr const char* SettingsSection = "Typhalor";

// The per-user settings store: named text values. Every read goes to the store; a save that
// cannot be written raises RuntimeError (the calling handler reports it and goes on).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or `defaultValue` when the key is absent.
    virtual std::string read(const std::string& key, const std::string& defaultValue) = 0;
    virtual void save(const std::string& key, const std::string& value) = 0;
};

}  // namespace typhalor
