#include "platform/RegistryStore.h"

#include "platform/Files.h"
#include "platform/RegistryEdits.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace kp::platform::registry {

namespace {

constexpr const char* kMachineDir = "/etc/kavelo/registry";
// Far above any real registry file; a bigger one is not read at all.
constexpr std::size_t kMaxRegistryFileSize = 16u << 20;

std::string UserConfigDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/kavelo/registry";
    const char* home = std::getenv("HOME");
    std::string homeDir = (home != nullptr && home[0] != '\0') ? home : "";
    if (homeDir.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
            homeDir = pw->pw_dir;
    }
    return homeDir + "/.config/kavelo/registry";
}

// The current user's files, and everything in a KAVELO_REGISTRY_DIR folder
// (one user's portable install or a test), are for their owner alone.
bool IsUsersOwn(const std::string& file)
{
    const char* dir = std::getenv("KAVELO_REGISTRY_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return true;
    const std::string userDir = UserConfigDir() + "/";
    return file.compare(0, userDir.size(), userDir) == 0;
}

std::string DirOf(const std::string& file)
{
    std::size_t cut = file.rfind('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : file.substr(0, cut);
}

LSTATUS FromErrno(int error, LSTATUS otherwise)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return ERROR_ACCESS_DENIED;
    if (error == ENOMEM)
        return ERROR_OUTOFMEMORY;
    return otherwise;
}

LSTATUS MakeDirs(const std::string& dir, mode_t mode)
{
    if (dir.empty() || dir == "/" || dir == ".")
        return ERROR_SUCCESS;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
    LSTATUS parent = MakeDirs(DirOf(dir), mode);
    if (parent != ERROR_SUCCESS)
        return parent;
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST)
        return FromErrno(errno, ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}

// Whole file, read-only. A missing file is an empty registry; a file that
// is not a regular one, or is larger than any registry, is not read.
LSTATUS ReadWholeFile(const std::string& path, std::string& contents, bool& exists)
{
    contents.clear();
    exists = false;
    FileRead read = ReadRegularFile(path, kMaxRegistryFileSize);
    switch (read.status) {
    case FileRead::Status::Missing:
        return ERROR_SUCCESS;
    case FileRead::Status::Failed:
        exists = true;
        return FromErrno(read.error, ERROR_READ_FAULT);
    case FileRead::Status::Read:
        break;
    }
    exists = true;
    contents = std::move(read.contents);
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t put = write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}
}  // namespace

RootFiles FilesFor(Root root)
{
    std::string userDir;
    std::string machineDir;
    const char* dir = std::getenv("KAVELO_REGISTRY_DIR");
    if (dir != nullptr && dir[0] != '\0') {
        userDir = dir;
        machineDir = dir;
    } else {
        userDir = UserConfigDir();
        machineDir = kMachineDir;
    }
    if (root == Root::CurrentUser)
        return {userDir + "/HKEY_CURRENT_USER.reg", {}};
    return {machineDir + "/HKEY_LOCAL_MACHINE.reg", userDir + "/HKEY_LOCAL_MACHINE.overlay.reg"};
}

bool MayWrite(const std::string& file)
{
    std::string dir = DirOf(file);
    if (access(file.c_str(), F_OK) == 0)
        return access(file.c_str(), W_OK) == 0 && access(dir.c_str(), W_OK) == 0;
    for (int depth = 0; depth < 64; ++depth) {
        if (access(dir.c_str(), F_OK) == 0)
            return access(dir.c_str(), W_OK) == 0;
        std::string up = DirOf(dir);
        if (up == dir)
            break;
        dir = up;
    }
    return false;
}

LSTATUS Load(const std::string& file, Root root, Document& doc)
{
    std::string contents;
    bool exists = false;
    LSTATUS rc = ReadWholeFile(file, contents, exists);
    if (rc != ERROR_SUCCESS)
        return rc;
    doc = Parse(contents, root);
    return ERROR_SUCCESS;
}

LSTATUS ModifyFile(const std::string& file, Root root, const Edit& edit)
{
    // The current user's files are for that user alone; the machine file
    // is readable by everyone.
    const bool own = IsUsersOwn(file);
    const mode_t fileMode = own ? 0600 : 0644;
    LSTATUS rc = MakeDirs(DirOf(file), own ? 0700 : 0755);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string lockPath = file + ".lock";
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode);
    if (lockFd < 0)
        return FromErrno(errno, ERROR_WRITE_FAULT);
    while (flock(lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int error = errno;
            close(lockFd);
            return FromErrno(error, ERROR_WRITE_FAULT);
        }
    }
    Document doc;
    rc = Load(file, root, doc);
    bool changed = false;
    if (rc == ERROR_SUCCESS)
        rc = edit(doc, changed);
    if (rc == ERROR_SUCCESS && changed) {
        if (doc.preamble.empty() || Trim(doc.preamble.front()) != kHeaderLine)
            doc.preamble.insert(doc.preamble.begin(), kHeaderLine);
        std::string text = Serialize(doc);
        struct stat st {};
        mode_t mode = stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : fileMode;
        std::string temp = file + ".tmpXXXXXX";
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            rc = FromErrno(errno, ERROR_WRITE_FAULT);
        } else {
            bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
            int error = errno;
            ok = close(fd) == 0 && ok;
            if (ok && rename(temp.c_str(), file.c_str()) != 0) {
                error = errno;
                ok = false;
            }
            if (!ok) {
                unlink(temp.c_str());
                rc = FromErrno(error, ERROR_WRITE_FAULT);
            }
        }
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return rc;
}
LSTATUS LoadView(Root root, View& view)
{
    view.root = root;
    view.files = FilesFor(root);
    LSTATUS rc = Load(view.files.primary, root, view.primary);
    if (rc != ERROR_SUCCESS && !(root == Root::LocalMachine && rc == ERROR_ACCESS_DENIED))
        return rc;
    // A machine file that this user cannot read at all leaves only the overlay.
    if (rc != ERROR_SUCCESS)
        view.primary = Document{};
    if (root == Root::LocalMachine)
        return Load(view.files.overlay, root, view.overlay);
    return ERROR_SUCCESS;
}

bool ViewKeyExists(const View& view, const std::string& path)
{
    return KeyExists(view.primary, path) || (view.root == Root::LocalMachine && KeyExists(view.overlay, path));
}

bool ViewHasSubkeys(const View& view, const std::string& path)
{
    return HasSubkeys(view.primary, path) || (view.root == Root::LocalMachine && HasSubkeys(view.overlay, path));
}

LSTATUS ModifyWritable(Root root, const Edit& edit)
{
    RootFiles files = FilesFor(root);
    if (root == Root::CurrentUser)
        return ModifyFile(files.primary, root, edit);
    if (MayWrite(files.primary)) {
        LSTATUS rc = ModifyFile(files.primary, root, edit);
        if (rc != ERROR_ACCESS_DENIED)
            return rc;
    }
    return ModifyFile(files.overlay, root, edit);
}
LSTATUS RemoveEverywhere(const View& view, bool inPrimary, bool inOverlay,
                         const std::function<bool(Document& doc)>& remove)
{
    auto edit = [&remove](Document& doc, bool& changed) {
        changed = remove(doc);
        return ERROR_SUCCESS;
    };
    if (view.root == Root::LocalMachine && inOverlay) {
        LSTATUS rc = ModifyFile(view.files.overlay, view.root, edit);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (inPrimary) {
        if (view.root == Root::LocalMachine && !MayWrite(view.files.primary))
            return ERROR_ACCESS_DENIED;
        return ModifyFile(view.files.primary, view.root, edit);
    }
    return ERROR_SUCCESS;
}
}  // namespace kp::platform::registry
