// The registry settings store against a key of the test's own below HKEY_CURRENT_USER.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <random>

#include "core/runtime_error.h"
#include "core/utf8.h"
#include "core/win/registry_settings_store.h"

namespace typhalor {
namespace {

class RegistryStore : public ::testing::Test {
protected:
    // HKCU\Software\Typhalor-tests-<random>, removed with everything in it afterwards.
    const std::string root = "Software\\Typhalor-tests-" + std::to_string(std::random_device{}());
    const std::string key = root + "\\Merrowtek\\Typhalor";
    ~RegistryStore() override { RegDeleteTreeW(HKEY_CURRENT_USER, utf8ToWide(root).c_str()); }

    // Writes a value as other programs would, bypassing the store.
    void setRaw(const std::string& name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, utf8ToWide(key).c_str(), 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(k, utf8ToWide(name).c_str(), 0, type,
                                 static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // A value's type and text as stored.
    std::pair<DWORD, std::wstring> raw(const std::string& name) {
        DWORD type = 0, size = 0;
        const std::wstring k = utf8ToWide(key), n = utf8ToWide(name);
        if (RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                         nullptr, &size) != ERROR_SUCCESS)
            return {REG_NONE, L""};
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        RegGetValueW(HKEY_CURRENT_USER, k.c_str(), n.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type,
                     text.data(), &size);
        text.resize(wcsnlen(text.c_str(), text.size()));
        return {type, text};
    }
};

TEST_F(RegistryStore, AbsentKeyOrValueGivesTheDefaultAndSavesAreTextValues) {
    RegistrySettingsStore store(key);
    EXPECT_EQ(store.read("Combo1", "Arial"), "Arial");  // no key at all
    store.save("Combo2", "12");
    EXPECT_EQ(store.read("Combo1", "Arial"), "Arial");  // key, no value
    EXPECT_EQ(store.read("Combo2", "9"), "12");
    EXPECT_EQ(raw("Combo2"), (std::pair<DWORD, std::wstring>{REG_SZ, L"12"}));

    store.save("Combo2", "");  // stored empty text is not absent
    EXPECT_EQ(store.read("Combo2", "9"), "");
    EXPECT_EQ(RegistrySettingsStore(key).read("Combo2", "9"), "");
}

TEST_F(RegistryStore, NonAnsiTextRoundTripsAsUtf16) {
    RegistrySettingsStore store(key);
    const std::string text =
        "C:\\\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1 \xe6\xbc\xa2\xe5\xad\x97 "
        "\xf0\x9f\x98\x80\\";  // Greek, CJK, an emoji (a surrogate pair)
    store.save("Text2", text);
    EXPECT_EQ(store.read("Text2", ""), text);
    EXPECT_EQ(raw("Text2").second,
              L"C:\\\u0395\u03bb\u03bb\u03ac\u03b4\u03b1 \u6f22\u5b57 \U0001F600\\");
}

TEST_F(RegistryStore, ValuesWrittenByOtherProgramsAreReadWithoutCaching) {
    RegistrySettingsStore store(key);
    store.save("Combo1", "Arial");
    EXPECT_EQ(store.read("Combo1", ""), "Arial");

    // reg.exe, as an administrator or an older copy of the program would have stored it.
    std::wstring command = L"reg.exe add \"HKCU\\" + utf8ToWide(key) +
                           L"\" /v Combo1 /t REG_SZ /d \"Times New Roman\" /f";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(exitCode, 0u);
    EXPECT_EQ(store.read("Combo1", ""), "Times New Roman");

    // Text written without its terminating NUL, and an expandable string left unexpanded.
    const std::wstring bare = L"16711680";
    setRaw("Color", REG_SZ, bare.data(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
    EXPECT_EQ(store.read("Color", "0"), "16711680");
    const std::wstring expandable = L"%USERPROFILE%\\Desktop";
    setRaw("Text2", REG_EXPAND_SZ, expandable.c_str(),
           static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(store.read("Text2", ""), "%USERPROFILE%\\Desktop");
    // A value too long for a first small read.
    const std::wstring longText(5000, L'x');
    setRaw("Snapshot", REG_SZ, longText.c_str(),
           static_cast<DWORD>((longText.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(store.read("Snapshot", ""), std::string(5000, 'x'));
    // Not text: nothing this program stored, so the default.
    const DWORD number = 7;
    setRaw("Combo2", REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(store.read("Combo2", "12"), "12");
}

void expectPermissionDenied(const std::function<void()>& action, const std::string& named) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), err::PermissionDenied);
        EXPECT_NE(e.description().find(named), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("\"Color\""), std::string::npos) << e.description();
    }
}

TEST_F(RegistryStore, AStoreThatCannotBeWrittenRaisesPermissionDeniedNamingTheKey) {
    // Below a volatile key only volatile keys can be made, and the store's key is not one.
    HKEY parent = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, utf8ToWide(root).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_READ, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    RegistrySettingsStore underVolatile(key);
    EXPECT_EQ(underVolatile.read("Color", "0"), "0");  // nothing there yet
    expectPermissionDenied([&] { underVolatile.save("Color", "255"); },
                           "HKEY_CURRENT_USER\\" + key);

    // A key name longer than the registry allows (255 characters): neither read nor saved.
    const std::string tooLong = root + "\\" + std::string(300, 'k');
    RegistrySettingsStore impossible(tooLong);
    expectPermissionDenied([&] { impossible.save("Color", "255"); },
                           "HKEY_CURRENT_USER\\" + tooLong);
    expectPermissionDenied([&] { impossible.read("Color", "0"); }, "HKEY_CURRENT_USER\\" + tooLong);
}

}  // namespace
}  // namespace typhalor
