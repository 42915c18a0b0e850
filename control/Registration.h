#pragma once
// Self-registration of the library in the registry stand-in (under
// HKEY_CLASSES_ROOT, the keys a host looks for to find the control by its
// ProgID), its type library entry, and the product version compiled into
// the library file, which `ver` reads back from the registered file.
#include <cstdint>
#include <string>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp {

inline constexpr char kClassDescription[] = "KaveloPayApi Class";
inline constexpr char kTypeLibHelpString[] = "KaveloPay 1.0 Type Library";
inline constexpr char kTypeLibVersion[] = "1.0";
// The section of the library file that holds the product version text.
inline constexpr char kVersionSectionName[] = "kavelopay_version";

// The four numbers of a product version (the last one is not shown by `ver`).
struct ProductVersion {
    std::uint16_t part[4];
};

// The version compiled into the library file at path (an ELF file with the
// version section); false when the file cannot be read or has none.
bool ReadProductVersion(const char* path, ProductVersion* version);

// Full path of the file this code was loaded from.
std::string ModuleFileName();

// "Software\Classes\TypeLib\{LIBID}\1.0\0\win32" under HKEY_LOCAL_MACHINE:
// the type library's entry that names the library file.
std::string TypeLibPathKey();

// DllRegisterServer / DllUnregisterServer for the library file at path.
HRESULT RegisterServer(const std::string& modulePath);
HRESULT UnregisterServer();

}  // namespace kp
