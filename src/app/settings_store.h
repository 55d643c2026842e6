#pragma once

#include <memory>
#include <string>

class QSettings;

namespace typhalor::app {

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

// The platform's native per-user store through QSettings. On Windows that is the registry
// branch HKCU\Software\VB and VBA Program Settings\Merrowtek\Typhalor, the branch of this
// application name and section there, so that values already stored in it are read;
// elsewhere Qt's location for organisation "Merrowtek", application "Typhalor"
// (~/.config/Merrowtek/Typhalor.conf on Linux).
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
