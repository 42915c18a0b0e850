// Registers or unregisters a self-registering library by calling its
// export, the way the system's server registration program does:
//   KaveloPAYregsvr [/u] [/s] <library>
// /u unregisters, /s prints nothing. Exit codes: 0 done, 1 bad arguments,
// 3 the library did not load, 4 it lacks the export, 5 the export failed.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "KaveloPAY/KaveloPayApi.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitLoad = 3;
constexpr int kExitNoEntry = 4;
constexpr int kExitFailed = 5;

bool IsOption(const char* arg, char letter)
{
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == letter || arg[1] == letter - 'a' + 'A') && arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    const char* file = nullptr;
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        if (IsOption(argv[i], 'u'))
            unregister = true;
        else if (IsOption(argv[i], 's'))
            silent = true;
        else if (file == nullptr)
            file = argv[i];
        else
            usable = false;
    }
    if (file == nullptr || file[0] == '\0' || !usable) {
        std::fprintf(stderr, "Usage: KaveloPAYregsvr [/u] [/s] <library>\n");
        return kExitUsage;
    }
    // The library records the path it was loaded from, so load it by a full
    // path (links kept, so that the entry follows an upgraded file).
    std::string path = file;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            if (!silent)
                std::fprintf(stderr, "Cannot resolve %s\n", file);
            return kExitLoad;
        }
        path = std::string(cwd) + "/" + path;
    }

    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        if (!silent) {
            const char* error = dlerror();
            std::fprintf(stderr, "Could not load %s: %s\n", path.c_str(), error != nullptr ? error : "unknown error");
        }
        return kExitLoad;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    void* symbol = dlsym(library, entry);
    if (symbol == nullptr) {
        if (!silent)
            std::fprintf(stderr, "%s was loaded, but has no entry point %s.\n", path.c_str(), entry);
        dlclose(library);
        return kExitNoEntry;
    }
    auto call = reinterpret_cast<kp::DllRegisterServerFn>(symbol);
    kp::HRESULT hr = call();
    dlclose(library);
    if (hr < 0) {
        if (!silent)
            std::fprintf(stderr, "%s in %s failed with result 0x%08X.\n", entry, path.c_str(),
                         static_cast<unsigned>(hr));
        return kExitFailed;
    }
    if (!silent)
        std::printf("%s in %s succeeded.\n", entry, path.c_str());
    return kExitDone;
}
