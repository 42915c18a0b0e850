#pragma once
// Creating the control by name, for host programs (library KaveloPAYloader):
// ProgID -> class id -> library file through the registry
// (HKEY_CLASSES_ROOT, written by KaveloPAYregsvr), then the library's class
// factory. Libraries stay loaded for the life of the process. The control's
// references are counted without a lock: create, AddRef and Release it on
// the host's thread.
#include <string>

#include "KaveloPAY/KaveloPayApi.h"

namespace kp::loader {

inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// The library file named in the registry could not be loaded.
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = static_cast<HRESULT>(0x8007007Eu);
// The library file is not a complete shared object for this process (cut
// short, empty, not ELF, another architecture); nothing was loaded.
inline constexpr HRESULT HRESULT_BAD_EXE_FORMAT = static_cast<HRESULT>(0x800700C1u);

// The class id under <progId>\CLSID; CO_E_CLASSSTRING when there is none.
KP_EXPORT HRESULT CLSIDFromProgID(const char* progId, Guid* clsid);

// The library registered under CLSID\{clsid}\InprocServer32; an absolute
// path, else REGDB_E_CLASSNOTREG.
KP_EXPORT HRESULT InprocServerPath(const Guid& clsid, std::string* path);

// The class object of clsid from its registered library.
KP_EXPORT HRESULT CoGetClassObject(const Guid& clsid, const Guid& iid, void** object);

// A new object of clsid through its class factory.
KP_EXPORT HRESULT CoCreateInstance(const Guid& clsid, IKpUnknown* outer, const Guid& iid, void** object);

// CLSIDFromProgID, then CoCreateInstance without an outer object. For the
// control: kProgIdKaveloPayApi and IID_IKaveloPayApi; KP_E_CONTROL_EXISTS
// while the process holds one already.
KP_EXPORT HRESULT CreateInstanceByProgId(const char* progId, const Guid& iid, void** object);

// The same as the part of an aggregate whose controlling object is outer
// (null: none, as above). With an outer object iid must be IID_IKpUnknown
// (else CLASS_E_NOAGGREGATION) and *object is the inner unknown that outer
// keeps (see IKpClassFactory::CreateInstance).
KP_EXPORT HRESULT CreateInstanceByProgId(const char* progId, IKpUnknown* outer, const Guid& iid, void** object);

// The loader's text for the last library that failed to load (for a
// message to the user); empty when none failed.
KP_EXPORT std::string LastLoadError();

}  // namespace kp::loader
