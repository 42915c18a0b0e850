#pragma once
// Stand-in for the registry functions the library and the desk program call.
//
// Each root is one human-readable text file in the REGEDIT4 style:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/kavelo/registry/HKEY_CURRENT_USER.reg
//                       (XDG_CONFIG_HOME defaults to ~/.config)
//   HKEY_LOCAL_MACHINE  /etc/kavelo/registry/HKEY_LOCAL_MACHINE.reg, with a
//                       per-user overlay HKEY_LOCAL_MACHINE.overlay.reg next
//                       to the current user's file
//   HKEY_CLASSES_ROOT   HKEY_LOCAL_MACHINE\Software\Classes
// KAVELO_REGISTRY_DIR, when set, holds all three files instead (tests,
// portable installs).
//
// The overlay is read first, value by value; a write that the user may not
// make in the machine file goes to the overlay, the way older programs are
// treated on Windows. Reading opens files read-only and takes no lock, so a
// user without rights still reads what an administrator wrote. Every write
// re-reads the file under an exclusive lock, changes only its own lines and
// replaces the file atomically (temporary file, then rename).
//
// Values are strings (REG_SZ) and 32-bit numbers (REG_DWORD). Key and value
// names are compared without regard to case. Results are the system's codes.
//
// The calls are here; the text format is in RegistryText, the files with
// their locations, overlay and locking in RegistryStore, and the changes to
// a parsed file in RegistryEdits.
#include <cstdint>

namespace kp::platform {

using DWORD = std::uint32_t;
using REGSAM = std::uint32_t;
using LSTATUS = std::int32_t;

struct RegKey;
using HKEY = RegKey*;

extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;

// Result codes.
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
inline constexpr LSTATUS ERROR_WRITE_FAULT = 29;
inline constexpr LSTATUS ERROR_READ_FAULT = 30;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// subKey null or empty opens the key itself again.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result);

// Creates the key and any missing parents. className and securityAttributes
// are accepted and ignored; disposition may be null.
LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options,
                       REGSAM samDesired, void* securityAttributes, HKEY* result, DWORD* disposition);

// valueName null or empty is the key's default value. With data null and
// size given, only the size is reported. A string comes back with its
// terminating NUL, counted in *size. A buffer that is too small gives
// ERROR_MORE_DATA with the size needed.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, unsigned char* data,
                        DWORD* size);

// REG_SZ: the text ends at its first NUL or at size; a text holding CR or LF
// is kept in the file as hex(1): bytes (its bytes and the NUL) and reads
// back unchanged.
// REG_DWORD: size must be 4. Other types are refused.
LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const unsigned char* data,
                      DWORD size);

LSTATUS RegDeleteValue(HKEY key, const char* valueName);

// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKey(HKEY key, const char* subKey);

// Deletes a key with all its subkeys and values; subKey null or empty
// deletes everything below key (key itself stays).
LSTATUS RegDeleteTree(HKEY key, const char* subKey);

// Closing a root key is a no-op.
LSTATUS RegCloseKey(HKEY key);

}  // namespace kp::platform
