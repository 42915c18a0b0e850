#include "platform/Registry.h"

#include "platform/RegistryEdits.h"
#include "platform/RegistryStore.h"
#include "platform/RegistryText.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace kp::platform {

using namespace registry;

namespace {

constexpr const char* kClassesPath = "Software\\Classes";

}  // namespace

// What an HKEY points to. It holds no contents, so a handle stays usable after its key was deleted
// by another call or process; the value calls then find nothing and return ERROR_FILE_NOT_FOUND.
struct RegKey {
    Root root;
    std::string path;  // below the root, components joined by '\', no outer '\'
    // Stored as the caller asked for it. It is tested in memory only and says nothing about
    // whether the files themselves can be written.
    REGSAM access;
};

namespace {

// The predefined handles are static objects that never enter g_handles. IsRootHandle recognises
// them by address, and RegCloseKey must not delete them.
RegKey g_classesRoot{Root::LocalMachine, kClassesPath, KEY_ALL_ACCESS};
RegKey g_currentUser{Root::CurrentUser, {}, KEY_ALL_ACCESS};
RegKey g_localMachine{Root::LocalMachine, {}, KEY_ALL_ACCESS};

// Open handles, so that a closed or foreign handle is refused instead of used.
std::mutex g_handleMutex;
// Guarded by g_handleMutex. NewHandle inserts and RegCloseKey erases before it deletes, so a
// pointer in the set refers to a live RegKey.
std::set<const RegKey*> g_handles;

bool IsRootHandle(HKEY key)
{
    return key == &g_classesRoot || key == &g_currentUser || key == &g_localMachine;
}

// Compares the pointer only: a closed handle must not be read.
bool IsValidHandle(HKEY key)
{
    if (key == nullptr)
        return false;
    if (IsRootHandle(key))
        return true;
    // The lock covers the lookup alone, not the caller's later use of the key, so a handle must
    // not be closed while another thread still works with it.
    std::lock_guard<std::mutex> lock(g_handleMutex);
    return g_handles.count(key) != 0;
}

// The new object belongs to the caller, who gives it back through RegCloseKey.
HKEY NewHandle(Root root, std::string path, REGSAM access)
{
    HKEY key = new RegKey{root, std::move(path), access};
    std::lock_guard<std::mutex> lock(g_handleMutex);
    g_handles.insert(key);
    return key;
}

// What opening and creating a subkey check first: result cleared, the
// handle, the subkey's full path, and a fresh view of the files.
LSTATUS BeginSubKey(HKEY key, const char* subKey, HKEY* result, std::string& path, View& view)
{
    if (result == nullptr)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Must come before key->path is read, because only a handle that passes this check is known to
    // point to a live RegKey.
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    std::optional<std::string> joined = JoinPath(key->path, subKey);
    if (!joined)
        return ERROR_INVALID_PARAMETER;
    path = std::move(*joined);
    return LoadView(key->root, view);
}

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_classesRoot;
HKEY const HKEY_CURRENT_USER = &g_currentUser;
HKEY const HKEY_LOCAL_MACHINE = &g_localMachine;

// Opens without creating. The requested rights are stored unchecked, so a later change can still
// be refused by the file system.
LSTATUS RegOpenKeyEx(HKEY key, const char* subKey, DWORD /*options*/, REGSAM samDesired, HKEY* result)
{
    std::string path;
    View view;
    LSTATUS rc = BeginSubKey(key, subKey, result, path, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!ViewKeyExists(view, path))
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(key->root, std::move(path), samDesired);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyEx(HKEY key, const char* subKey, DWORD /*reserved*/, char* /*className*/, DWORD /*options*/,
                       REGSAM samDesired, void* /*securityAttributes*/, HKEY* result, DWORD* disposition)
{
    std::string path;
    View view;
    LSTATUS rc = BeginSubKey(key, subKey, result, path, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    bool existed = ViewKeyExists(view, path);
    if (!existed) {
        // The right to create is needed only when the key is missing; opening an existing one
        // through this call does not ask for it.
        if ((key->access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        Root root = key->root;
        rc = ModifyWritable(root, [root, &path](Document& doc, bool& changed) {
            // If another process created the key meanwhile, CreateKeyIn reports no change and the
            // file is not rewritten.
            changed = CreateKeyIn(doc, root, path);
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (disposition != nullptr)
        *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *result = NewHandle(key->root, std::move(path), samDesired);
    return ERROR_SUCCESS;
}

// With neither data nor size it tests for the value and reports its type; with size alone it
// reports the bytes needed. Callers can ask for the size first and then fetch, but the value may
// change between the two calls.
LSTATUS RegQueryValueEx(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, unsigned char* data,
                        DWORD* size)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if (data != nullptr && size == nullptr)
        return ERROR_INVALID_PARAMETER;
    if ((key->access & KEY_QUERY_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string_view name = valueName != nullptr ? valueName : "";
    const Entry* entry = nullptr;
    // The user's own value takes precedence over the machine-wide one of the same name.
    if (key->root == Root::LocalMachine)
        entry = FindValue(view.overlay, key->path, name);
    if (entry == nullptr)
        entry = FindValue(view.primary, key->path, name);
    if (entry == nullptr)
        return ERROR_FILE_NOT_FOUND;
    std::string bytes = entry->data;
    // Texts are stored without their NUL, so it is added here and counted: "abc" needs 4 bytes.
    if (entry->type == REG_SZ)
        bytes += '\0';
    if (type != nullptr)
        *type = entry->type;
    if (size == nullptr)
        return ERROR_SUCCESS;
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    // Nothing is copied into a buffer that is too small. The type has been set by then and size
    // receives the needed length, so the caller can retry.
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueEx(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const unsigned char* data,
                      DWORD size)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    Entry value;
    value.name = valueName != nullptr ? valueName : "";
    value.type = type;
    // A line break in the name would split the value line in the file, and names have no hex form
    // to fall back on.
    if (HasLineBreak(value.name))
        return ERROR_INVALID_PARAMETER;
    if (type == REG_SZ) {
        if (data == nullptr && size != 0)
            return ERROR_INVALID_PARAMETER;
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t length = 0;
        // Stops at the first NUL or at size, so text without a terminator is accepted: the five
        // bytes of "ab", NUL, "cd" store "ab". Null data with size 0 stores an empty text.
        while (length < size && text[length] != '\0')
            ++length;
        value.data.assign(text == nullptr ? "" : text, length);
    } else if (type == REG_DWORD) {
        if (data == nullptr || size != sizeof(DWORD))
            return ERROR_INVALID_PARAMETER;
        value.data.assign(reinterpret_cast<const char*>(data), sizeof(DWORD));
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Needed because SetValueIn creates missing sections and would otherwise bring a deleted key
    // back.
    if (!ViewKeyExists(view, key->path))
        return ERROR_FILE_NOT_FOUND;  // deleted since it was opened
    Root root = key->root;
    const std::string& path = key->path;
    return ModifyWritable(root, [root, &path, &value](Document& doc, bool& changed) {
        SetValueIn(doc, root, path, value);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValue(HKEY key, const char* valueName)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if ((key->access & KEY_SET_VALUE) == 0)
        return ERROR_ACCESS_DENIED;
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string name = valueName != nullptr ? valueName : "";
    // Both files are checked because the value may be in both; removing it from the overlay alone
    // would bring the machine file's value to light.
    bool inPrimary = FindValue(view.primary, key->path, name) != nullptr;
    bool inOverlay = key->root == Root::LocalMachine && FindValue(view.overlay, key->path, name) != nullptr;
    if (!inPrimary && !inOverlay)
        return ERROR_FILE_NOT_FOUND;
    const std::string& path = key->path;
    return RemoveEverywhere(view, inPrimary, inOverlay,
                            [&path, &name](Document& doc) { return DeleteValueIn(doc, path, name); });
}

namespace {

LSTATUS DeleteKeyImpl(HKEY key, const char* subKey, bool tree)
{
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    // Deleting a tree without naming a subkey empties the key but keeps its own section, so the
    // handle still refers to an existing key.
    bool clearOnly = tree && (subKey == nullptr || subKey[0] == '\0');
    std::optional<std::string> joined = JoinPath(key->path, subKey);
    if (!joined)
        return ERROR_INVALID_PARAMETER;
    const std::string path = std::move(*joined);
    if (path.empty() && !clearOnly)
        return ERROR_ACCESS_DENIED;  // a root cannot go
    View view;
    LSTATUS rc = LoadView(key->root, view);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (!ViewKeyExists(view, path))
        return ERROR_FILE_NOT_FOUND;
    // Looks at both files, so a subkey that exists only in the overlay also prevents the deletion.
    if (!tree && ViewHasSubkeys(view, path))
        return ERROR_ACCESS_DENIED;
    // KeyExists and not FindSection, since a file may hold only sections below path, and these
    // must go as well.
    bool inPrimary = KeyExists(view.primary, path);
    bool inOverlay = view.root == Root::LocalMachine && KeyExists(view.overlay, path);
    return RemoveEverywhere(view, inPrimary, inOverlay, [&path, tree, clearOnly](Document& doc) {
        return clearOnly ? ClearKeyIn(doc, path) : DeleteKeyIn(doc, path, tree);
    });
}

}  // namespace

LSTATUS RegDeleteKey(HKEY key, const char* subKey)
{
    return DeleteKeyImpl(key, subKey, false);
}

LSTATUS RegDeleteTree(HKEY key, const char* subKey)
{
    return DeleteKeyImpl(key, subKey, true);
}

LSTATUS RegCloseKey(HKEY key)
{
    if (key == nullptr)
        return ERROR_INVALID_HANDLE;
    // Closing a predefined handle does nothing, and it can still be used afterwards.
    if (IsRootHandle(key))
        return ERROR_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(g_handleMutex);
        // Looking up and removing are one step under the lock, so when two threads close the same
        // handle only one goes on to delete it and the other gets ERROR_INVALID_HANDLE.
        if (g_handles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}

}  // namespace kp::platform
