/*
 * Loads the control's library and looks up its four exports by name, so that tests call it as a
 * host would and not through linked code. The registry functions work directly on keys, apart from
 * the library, which lets a test plant entries before a call and check them after it. They open
 * and close a key on each call and keep no state, so they follow whatever registry is in force at
 * that moment. Failures come back as false or as a marker text, and the test decides what they
 * mean.
 */
#pragma once
// Helpers of the registration tests: the built library opened by its path,
// and reading keys of the temporary registry.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "KaveloPAY/KaveloPayApi.h"
#include "platform/Registry.h"

namespace kp::test {

// Written by hand from the control's identifiers.
inline constexpr char kClsidText[] = "{6F1B2C3D-4A5E-4B71-9C21-5D7E8013A401}";
// Differs from the class id only in its last digit, so look there when a check mixes up the two.
inline constexpr char kLibidText[] = "{6F1B2C3D-4A5E-4B71-9C21-5D7E8013A402}";

inline std::string RealPath(const std::string& path)
{
    // realpath gives null for a file that does not exist, and then the path is returned as it
    // came.
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// If loading fails, the function pointers stay null and the test is marked as failed but goes on,
// since a constructor cannot use the ASSERT macros. The exports may be called only after a
// successful load.
struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllUnregisterServerFn unregisterServer = nullptr;

    // Loaded for the rest of the process, as the loader keeps libraries.
    explicit Library(const std::string& path)
    {
        // RTLD_NOW makes an unresolved symbol fail here and not at some later call. RTLD_LOCAL
        // keeps the library's symbols out of the lookup for others, so the exports are fetched by
        // name.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
            return;
        }
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle, "DllUnregisterServer"));
        EXPECT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
    }
};

inline bool KeyExists(platform::HKEY root, const std::string& path)
{
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(root, path.c_str(), 0, platform::KEY_READ, &key) != platform::ERROR_SUCCESS)
        return false;
    platform::RegCloseKey(key);
    return true;
}

// A string value, "<missing>" when the key or value is not there.
inline std::string ValueOf(platform::HKEY root, const std::string& path, const char* name = nullptr)
{
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(root, path.c_str(), 0, platform::KEY_READ, &key) != platform::ERROR_SUCCESS)
        return "<missing>";
    // One byte less than the buffer is offered and the buffer starts as zeros, so the text ends
    // properly even if the value was stored without its closing zero.
    char buffer[1024] = {};
    platform::DWORD size = sizeof buffer - 1;
    platform::DWORD type = 0;
    platform::LSTATUS rc =
        platform::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<unsigned char*>(buffer), &size);
    platform::RegCloseKey(key);
    if (rc != platform::ERROR_SUCCESS)
        return "<missing>";
    return type == platform::REG_SZ ? std::string(buffer) : "<not a string>";
}

inline bool SetValue(platform::HKEY root, const std::string& path, const char* name, const std::string& value)
{
    platform::HKEY key = nullptr;
    // Creates the key, with any parents it lacks, or opens the one already there.
    if (platform::RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, platform::KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr) != platform::ERROR_SUCCESS)
        return false;
    // The stored size counts the closing zero, as string values do: "x" takes two bytes.
    platform::LSTATUS rc =
        platform::RegSetValueEx(key, name, 0, platform::REG_SZ, reinterpret_cast<const unsigned char*>(value.c_str()),
                                static_cast<platform::DWORD>(value.size() + 1));
    platform::RegCloseKey(key);
    return rc == platform::ERROR_SUCCESS;
}

// The first three numbers of the compiled-in version text, as `ver` shows them.
inline std::string ShownVersion(const std::string& text)
{
    std::size_t cut = text.find('.');
    cut = cut == std::string::npos ? cut : text.find('.', cut + 1);
    cut = cut == std::string::npos ? cut : text.find('.', cut + 1);
    return text.substr(0, cut);
}

}  // namespace kp::test
