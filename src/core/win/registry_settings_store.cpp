#include "core/win/registry_settings_store.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/runtime_error.h"
#include "core/utf8.h"
#include "core/win/system_message.h"

namespace typhalor {
namespace {

// The system's words for an error code, or its number when it has none.
std::string errorText(LONG code) {
    const std::string message = systemMessage(static_cast<std::uint32_t>(code));
    return message.empty() ? "error " + std::to_string(code) : message;
}

class Key {
public:
    Key() = default;
    ~Key() {
        if (handle_) RegCloseKey(handle_);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &handle_; }
    HKEY get() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string subKey, void* parentKey)
    : subKey_(std::move(subKey)), parentKey_(parentKey) {}

std::string RegistrySettingsStore::location() const {
    return (parentKey_ ? std::string() : std::string("HKEY_CURRENT_USER\\")) + subKey_;
}

std::string RegistrySettingsStore::read(const std::string& key, const std::string& defaultValue) {
    const HKEY parent = parentKey_ ? static_cast<HKEY>(parentKey_) : HKEY_CURRENT_USER;
    Key k;
    LONG status = RegOpenKeyExW(parent, utf8ToWide(subKey_).c_str(), 0, KEY_QUERY_VALUE, k.out());
    if (status == ERROR_FILE_NOT_FOUND) return defaultValue;
    const auto fail = [&](LONG code) {
        return RuntimeError(err::PermissionDenied, "Cannot read the setting \"" + key + "\" from " +
                                                       location() + ": " + errorText(code));
    };
    if (status != ERROR_SUCCESS) throw fail(status);
    const std::wstring name = utf8ToWide(key);
    std::vector<BYTE> data(256);
    DWORD type = 0;
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        status = RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            data.resize(size + sizeof(wchar_t));
            continue;
        }
        if (status == ERROR_FILE_NOT_FOUND) return defaultValue;
        if (status != ERROR_SUCCESS) throw fail(status);
        data.resize(size);
        break;
    }
    // Only text is ever saved here; a value of another type holds nothing this program wrote.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return defaultValue;
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    // Stored text usually carries its terminating NUL; it is not part of the value.
    if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return wideToUtf8(text);
}

void RegistrySettingsStore::save(const std::string& key, const std::string& value) {
    const HKEY parent = parentKey_ ? static_cast<HKEY>(parentKey_) : HKEY_CURRENT_USER;
    Key k;
    LONG status = RegCreateKeyExW(parent, utf8ToWide(subKey_).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, k.out(), nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring text = utf8ToWide(value);
        status = RegSetValueExW(k.get(), utf8ToWide(key).c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    if (status != ERROR_SUCCESS)
        throw RuntimeError(err::PermissionDenied, "Cannot save the setting \"" + key + "\" in " +
                                                      location() + ": " + errorText(status));
}

}  // namespace typhalor
