// Reading configuration files whole: only regular files, only up to a
// limit, and never blocking on what a name may point to.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildCheck.h"

using kp::platform::FileRead;
using kp::platform::ReadRegularFile;

namespace {

// Small enough for the tests to sit exactly on the limit, at 64 bytes, and one byte past it, at
// 65.
constexpr std::size_t kLimit = 64;

// Gives each test a new directory under /tmp and removes it with its contents afterwards, so names
// such as link or fifo cannot clash between tests.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/kp_files_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << bytes;
    }

    std::string dir_;
};

// Turns a result into text for a failure message, so that a child process can report what it got
// in place of the expected failure.
std::string Describe(const FileRead& r)
{
    switch (r.status) {
    case FileRead::Status::Read: return "read " + std::to_string(r.contents.size()) + " bytes";
    case FileRead::Status::Missing: return "missing";
    case FileRead::Status::Failed: return "failed: " + r.reason;
    }
    return "?";
}

TEST_F(FilesTest, RegularFilesUpToTheLimitAreRead)
{
    Put("exact", std::string(kLimit, 'x'));
    Put("empty", "");
    // One byte over: the read has to fail with EFBIG and hand back no contents, not a text cut to
    // 64 bytes.
    Put("over", std::string(kLimit + 1, 'x'));
    ASSERT_EQ(::symlink(Path("exact").c_str(), Path("link").c_str()), 0);

    const FileRead exact = ReadRegularFile(Path("exact"), kLimit);
    EXPECT_EQ(exact.status, FileRead::Status::Read);
    EXPECT_EQ(exact.contents, std::string(kLimit, 'x'));
    EXPECT_EQ(ReadRegularFile(Path("empty"), kLimit).status, FileRead::Status::Read);
    EXPECT_EQ(ReadRegularFile(Path("link"), kLimit).contents, std::string(kLimit, 'x')) << "a link is followed";

    const FileRead over = ReadRegularFile(Path("over"), kLimit);
    EXPECT_EQ(over.status, FileRead::Status::Failed);
    EXPECT_EQ(over.error, EFBIG);
    EXPECT_EQ(over.reason, "larger than 64 bytes");
    EXPECT_TRUE(over.contents.empty());
}

TEST_F(FilesTest, AbsentFilesAreMissing)
{
    Put("file", "x");
    EXPECT_EQ(ReadRegularFile(Path("absent"), kLimit).status, FileRead::Status::Missing);
    EXPECT_EQ(ReadRegularFile(Path("no/such/dir"), kLimit).status, FileRead::Status::Missing);
    // Here a regular file stands where a directory is needed, which POSIX reports as ENOTDIR and
    // not ENOENT; it still has to count as missing.
    EXPECT_EQ(ReadRegularFile(Path("file/below"), kLimit).status, FileRead::Status::Missing);
    ASSERT_EQ(::symlink(Path("absent").c_str(), Path("dangling").c_str()), 0);
    EXPECT_EQ(ReadRegularFile(Path("dangling"), kLimit).status, FileRead::Status::Missing);
}

TEST_F(FilesTest, WhatIsNotARegularFileIsRefusedAtOnce)
{
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    // Reading /dev/zero never reaches an end, and a plain open of a FIFO for reading waits for a
    // writer, so neither may be treated like an ordinary file.
    ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
    ASSERT_EQ(::symlink(Path("fifo").c_str(), Path("to-fifo").c_str()), 0);
    // A directory has its own error, EISDIR, while the other kinds share EINVAL. Links are judged
    // by what they lead to.
    const struct {
        const char* name;
        std::string path;
        int error;
        const char* reason;
    } cases[] = {
        {"folder", Path("folder"), EISDIR, "Is a directory"},
        {"FIFO without a writer", Path("fifo"), EINVAL, "not a regular file"},
        {"link to a FIFO", Path("to-fifo"), EINVAL, "not a regular file"},
        {"link to /dev/zero", Path("zero"), EINVAL, "not a regular file"},
        {"/dev/null", "/dev/null", EINVAL, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child: a read that blocks or never ends fails there, bounded.
        const std::string failure = kp::test::RunInChild(
            [&c] {
                const FileRead r = ReadRegularFile(c.path, kLimit);
                // Status, error and reason must all match. An empty string stands for success,
                // since the parent compares the child's text with "".
                if (r.status != FileRead::Status::Failed || r.error != c.error || r.reason != c.reason) {
                    return Describe(r);
                }
                return std::string();
            },
            false, 10);
        EXPECT_EQ(failure, "");
    }
}

TEST_F(FilesTest, AFileTheUserMayNotReadFailsWithTheReason)
{
    Put("secret", "x");
    ASSERT_EQ(::chmod(Path("secret").c_str(), 0), 0);
    // mkdtemp makes the directory accessible to its owner alone. Opening it to others lets a
    // different user reach the file, so EACCES comes from the file's own mode 0 and not from the
    // directory.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string path = Path("secret");
    EXPECT_EQ(kp::test::RunInChild(
                  [&path] {
                      const FileRead r = ReadRegularFile(path, kLimit);
                      return r.status == FileRead::Status::Failed && r.error == EACCES &&
                                     r.reason == "Permission denied"
                                 ? std::string()
                                 : Describe(r);
                  },
                  true),
              "");
}

}  // namespace

namespace {

// A log opened for appending: a regular file, a missing one (created) and a
// link to one are opened; what is no regular file is refused without
// blocking, a FIFO with a reader too, and is left as it was.
TEST_F(FilesTest, AppendOpensOnlyARegularFileAndNeverBlocks)
{
    Put("log", "before\n");
    ASSERT_EQ(::symlink(Path("log").c_str(), Path("to-log").c_str()), 0);
    ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(Path("fifo").c_str(), Path("to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", Path("zero").c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        bool opens;
        int error;
        const char* reason;
        bool withReader;
    } cases[] = {
        {"regular file", Path("log"), true, 0, "", false},
        {"link to it", Path("to-log"), true, 0, "", false},
        {"missing", Path("new"), true, 0, "", false},
        {"folder", Path("folder"), false, EISDIR, "Is a directory", false},
        {"FIFO without a reader", Path("fifo"), false, EINVAL, "not a regular file", false},
        {"FIFO with a reader", Path("fifo"), false, EINVAL, "not a regular file", true},
        {"link to a FIFO", Path("to-fifo"), false, EINVAL, "not a regular file", false},
        {"link to /dev/zero", Path("zero"), false, EINVAL, "not a regular file", false},
        {"under a missing folder", Path("gone/log"), false, ENOENT, "No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = kp::test::RunInChild(
            [&c] {
                // A reader that never reads: a blocking writer would wait for ever.
                const int reader = c.withReader ? ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                const kp::platform::AppendFile f = kp::platform::OpenRegularForAppend(c.path, 0600, O_WRONLY);
                std::string result;
                if ((f.fd >= 0) != c.opens || f.error != c.error || (!c.opens && f.reason != c.reason))
                    result = "fd " + std::to_string(f.fd) + ", error " + std::to_string(f.error) + ": " + f.reason;
                if (f.fd >= 0 && (::fcntl(f.fd, F_GETFL) & O_NONBLOCK) != 0)
                    result = "left non-blocking";
                if (f.fd >= 0 && ::write(f.fd, "x\n", 2) != 2)
                    result = "cannot write";
                if (reader >= 0)
                    ::close(reader);
                return result;
            },
            false, 10);
        EXPECT_EQ(failure, "");
    }
    std::ifstream in(Path("log"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log, "before\nx\nx\n");
    struct stat st {};
    ASSERT_EQ(::stat(Path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
