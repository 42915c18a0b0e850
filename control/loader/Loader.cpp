#include "KaveloPAY/Loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "ElfCheck.h"
#include "GuidText.h"
#include "platform/Registry.h"

namespace kp::loader {

namespace {

std::mutex g_mutex;
std::map<std::string, void*> g_libraries;  // by path; never unloaded
std::string g_lastLoadError;

// The default value of a key below HKEY_CLASSES_ROOT, or nothing.
bool ReadDefaultText(const std::string& keyPath, std::string* text)
{
    using namespace platform;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    bool ok = false;
    // The first query asks only for type and size, the second fetches the data. The type is tested
    // again because the value may change between the two.
    if (RegQueryValueEx(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size > 0) {
        std::string buffer(size, '\0');
        if (RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<unsigned char*>(buffer.data()), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            // The size includes the terminating zero, so size 1 yields an empty text and still
            // counts as success; callers must handle an empty result.
            buffer.resize(size > 0 ? size - 1 : 0);
            *text = buffer.c_str();
            ok = true;
        }
    }
    RegCloseKey(key);
    return ok;
}

HRESULT LoadLibraryFile(const std::string& path, void** handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_libraries.find(path);
    if (it != g_libraries.end()) {
        *handle = it->second;
        return S_OK;
    }
    // A file that the dynamic linker would map past its end is refused
    // here: it would end the process with SIGBUS.
    const ElfCheck check = CheckElfFile(path);
    if (check.status == ElfCheck::Status::NotLoadable) {
        g_lastLoadError = path + ": " + check.reason;
        return HRESULT_BAD_EXE_FORMAT;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = dlerror();
        g_lastLoadError = error != nullptr ? error : path;
        return HRESULT_MOD_NOT_FOUND;
    }
    g_libraries.emplace(path, library);
    *handle = library;
    return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(const char* progId, Guid* clsid)
{
    if (progId == nullptr || clsid == nullptr)
        return E_INVALIDARG;
    std::string name(progId);
    std::string text;
    // A backslash would make the name reach into a deeper key, so it is refused before the
    // registry is read.
    if (name.empty() || name.find('\\') != std::string::npos || !ReadDefaultText(name + "\\CLSID", &text) ||
        !GuidFromRegistryText(text, clsid))
        return CO_E_CLASSSTRING;
    return S_OK;
}

HRESULT InprocServerPath(const Guid& clsid, std::string* path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    // For the control's class id the key is
    // CLSID\{6F1B2C3D-4A5E-4B71-9C21-5D7E8013A401}\InprocServer32.
    std::string text;
    // Only a full path: a bare name would let the loader's search path pick
    // the library.
    if (!ReadDefaultText("CLSID\\" + GuidToRegistryText(clsid) + "\\InprocServer32", &text) || text.empty() ||
        text.front() != '/')
        return REGDB_E_CLASSNOTREG;
    *path = text;
    return S_OK;
}

HRESULT CoGetClassObject(const Guid& clsid, const Guid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    std::string path;
    HRESULT hr = InprocServerPath(clsid, &path);
    if (hr != S_OK)
        return hr;
    void* library = nullptr;
    hr = LoadLibraryFile(path, &library);
    if (hr != S_OK)
        return hr;
    // A library without this export stays in the table, so the next attempt skips dlopen and ends
    // here again; LastLoadError is not set by this case.
    void* symbol = dlsym(library, "DllGetClassObject");
    if (symbol == nullptr)
        return CO_E_ERRORINDLL;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(symbol);
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(const Guid& clsid, IKpUnknown* outer, const Guid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    void* factoryPointer = nullptr;
    HRESULT hr = CoGetClassObject(clsid, IID_IKpClassFactory, &factoryPointer);
    if (hr != S_OK)
        return hr;
    auto* factory = static_cast<IKpClassFactory*>(factoryPointer);
    hr = factory->CreateInstance(outer, iid, object);
    // The factory reference is given back whether or not creation succeeded; the new object
    // carries its own.
    factory->Release();
    return hr;
}

HRESULT CreateInstanceByProgId(const char* progId, const Guid& iid, void** object)
{
    return CreateInstanceByProgId(progId, nullptr, iid, object);
}

HRESULT CreateInstanceByProgId(const char* progId, IKpUnknown* outer, const Guid& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    Guid clsid{};
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (hr != S_OK)
        return hr;
    return CoCreateInstance(clsid, outer, iid, object);
}

std::string LastLoadError()
{
    // The copy is made under the lock, so a load failing on another thread cannot change it
    // midway.
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastLoadError;
}

}  // namespace kp::loader
