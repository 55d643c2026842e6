#include "app/qt_settings_store.h"

#include <QSettings>

#include "core/runtime_error.h"

namespace typhalor::app {

QtSettingsStore::QtSettingsStore() {
    settings_ = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QString::fromLatin1(SettingsApplication),
                                            QString::fromLatin1(SettingsSection));
    // Only the per-user values count; the system-wide scope must not supply defaults.
    settings_->setFallbacksEnabled(false);
}

QtSettingsStore::~QtSettingsStore() = default;

std::string QtSettingsStore::read(const std::string& key, const std::string& defaultValue) {
    // Picks up what another copy of the program saved meanwhile.
    settings_->sync();
    const QString k = QString::fromStdString(key);
    if (!settings_->contains(k)) return defaultValue;
    return settings_->value(k).toString().toStdString();
}

void QtSettingsStore::save(const std::string& key, const std::string& value) {
    const QString k = QString::fromStdString(key);
    const QString v = QString::fromStdString(value);
    // Writing the store costs a flush to disk; a value it already holds needs none.
    settings_->sync();
    if (settings_->status() == QSettings::NoError && settings_->contains(k) &&
        settings_->value(k).toString() == v)
        return;
    settings_->setValue(k, v);
    settings_->sync();
    if (settings_->status() != QSettings::NoError)
        throw RuntimeError(err::PermissionDenied, "Cannot save the setting \"" + key + "\" in " +
                                                      location() + ": the store is not writable");
}

std::string QtSettingsStore::location() const {
    return settings_->fileName().toStdString();
}

}  // namespace typhalor::app
