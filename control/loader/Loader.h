#pragma once
// Host side of creating the control by name: ProgID -> class id -> library
// file through the registry (HKEY_CLASSES_ROOT), then the library's class
// factory. Libraries stay loaded for the life of the process.
#include <string>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp::loader {

inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// The library file named in the registry could not be loaded.
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);

// The class id under <progId>\CLSID; CO_E_CLASSSTRING when there is none.
HRESULT CLSIDFromProgID(const char* progId, Guid* clsid);

// The library registered under CLSID\{clsid}\InprocServer32; an absolute
// path, else REGDB_E_CLASSNOTREG.
HRESULT InprocServerPath(const Guid& clsid, std::string* path);

// The class object of clsid from its registered library.
HRESULT CoGetClassObject(const Guid& clsid, const Guid& iid, void** object);

// A new object of clsid through its class factory.
HRESULT CoCreateInstance(const Guid& clsid, IKpUnknown* outer, const Guid& iid, void** object);

// CLSIDFromProgID, then CoCreateInstance without an outer object.
HRESULT CreateInstanceByProgId(const char* progId, const Guid& iid, void** object);

// The loader's text for the last library that failed to load (for a
// message to the user); empty when none failed.
std::string LastLoadError();

}  // namespace kp::loader
