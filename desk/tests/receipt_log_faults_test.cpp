// The receipt log under file faults: a FIFO, a device, a folder or a
// dangling link in its place, a folder that is missing, a file or read-only,
// and a full file system. Each entry that loses lines tells the cashier
// why, the next entry tries again, and once the cause is gone it is written
// whole, on a fresh line after an entry the full disk cut short. Each case
// runs in a child: an open that blocks ends there at its deadline, and
// mounts made for it stay there.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DeskTestFiles.h"
#include "core/ReceiptLog.h"
#include "platform/tests/support/ChildCheck.h"

namespace {

using namespace desktest;
using desk::ReceiptLog;

constexpr unsigned kChildSeconds = 10;
constexpr std::size_t kLineLength = 40;  // with its CR LF

// A receipt of n lines of kLineLength bytes each, and its rows.
std::vector<std::string> Receipt(int n, char mark) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) {
    std::string line = std::string(1, mark) + " " + std::to_string(1000 + i).substr(1) + " VARE";
    line.resize(kLineLength - 2, ' ');
    lines.push_back(line);
  }
  return lines;
}

// The entry as the result handling writes it; false at the first line lost.
bool WriteEntry(ReceiptLog& log, const std::vector<std::string>& lines) {
  if (!log.beginEntry()) return false;
  for (const std::string& line : lines)
    if (!log.writeLine(line)) return false;
  return log.writeResultRows("Trans.type: 48", ' ', ' ', 3, " 0");
}

std::string EntryBytes(const std::vector<std::string>& lines) {
  std::string bytes = "====================\r\n\r\n";
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes + "Trans.type: 48\r\nLM: 2020 3\r\nLM data:  0\r\n";
}

std::string Expect(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

// Whether this process may make mounts of its own in a child.
bool MountsWork() {
  static const bool works = [] {
    if (!kp::test::RunsAsRoot()) return false;
    TempDir dir;
    return kp::test::RunInChild(
               [&] {
                 const bool ok = ::unshare(CLONE_NEWNS) == 0 &&
                                 ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                 ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
                 return ok ? std::string() : std::string("no mounts");
               },
               false, kChildSeconds) == "";
  }();
  return works;
}

// In the child: mounts made from here on are its own.
bool PrivateMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class ReceiptLogFaultsTest : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.file("till") + "/"; }
  std::string logFile() const { return folder() + "KaveloPAY printer.log"; }
  std::string told(const std::string& reason) const {
    return "Kvitteringsloggen " + logFile() + " kan ikke skrives (" + reason + ").";
  }
  void SetUp() override { ASSERT_EQ(::mkdir(folder().c_str(), 0755), 0); }

  // One fault: cause() puts it in place, the first entry loses its lines and
  // tells reason, cure() takes it away, and the next entry is written whole
  // to the log that then holds exactly `before` and that entry.
  void Fault(const std::string& reason, const std::function<bool()>& cause, const std::function<bool()>& cure,
             const std::string& before = "", bool dropRights = false) {
    const std::vector<std::string> first = Receipt(3, 'A');
    const std::vector<std::string> second = Receipt(3, 'B');
    EXPECT_EQ(kp::test::RunInChild(
                  [&] {
                    if (!cause()) return std::string("cause not made");
                    std::string failure;
                    {
                      ReceiptLog log(folder());
                      failure += Expect(!WriteEntry(log, first), "the first entry was written");
                      failure += Expect(!log.isOpen(), "left open");
                      failure += Expect(log.failure() == told(reason), "told: " + log.failure());
                    }
                    {
                      // Tried again at the next entry, while the cause is there.
                      ReceiptLog log(folder());
                      failure += Expect(!WriteEntry(log, second), "written while the cause is there");
                      failure += Expect(log.failure() == told(reason), "told again: " + log.failure());
                    }
                    if (!cure()) return failure + "cure failed";
                    ReceiptLog log(folder());
                    failure += Expect(WriteEntry(log, second), "the entry after the cure: " + log.failure());
                    failure += Expect(log.failure().empty(), "told after the cure: " + log.failure());
                    log.close();
                    const std::string expected = before + EntryBytes(second);
                    failure += Expect(ReadFile(logFile()) == expected,
                                      "log holds: " + ReadFile(logFile()).value_or("<nothing>"));
                    return failure;
                  },
                  dropRights, kChildSeconds),
              "");
  }

  TempDir dir_;
};

TEST_F(ReceiptLogFaultsTest, AFifoInTheLogsPlace) {
  // Before the mend the open waited for a reader until the deadline.
  Fault(
      "ikke en vanlig fil", [&] { return ::mkfifo(logFile().c_str(), 0644) == 0; },
      [&] { return ::unlink(logFile().c_str()) == 0; });
}

TEST_F(ReceiptLogFaultsTest, ADeviceInTheLogsPlace) {
  // /dev/null took every entry and kept none.
  Fault(
      "ikke en vanlig fil", [&] { return ::symlink("/dev/null", logFile().c_str()) == 0; },
      [&] { return ::unlink(logFile().c_str()) == 0; });
}

TEST_F(ReceiptLogFaultsTest, AFolderInTheLogsPlace) {
  Fault(
      "det er en mappe", [&] { return ::mkdir(logFile().c_str(), 0755) == 0; },
      [&] { return ::rmdir(logFile().c_str()) == 0; });
}

TEST_F(ReceiptLogFaultsTest, ADanglingLinkInTheLogsPlace) {
  // Once the folder it leads to is there, the entry goes through the link.
  const std::string target = dir_.file("elsewhere");
  Fault(
      "mappen finnes ikke",
      [&] { return ::symlink((target + "/KaveloPAY printer.log").c_str(), logFile().c_str()) == 0; },
      [&] { return ::mkdir(target.c_str(), 0755) == 0; });
}

TEST_F(ReceiptLogFaultsTest, TheFolderMissingOrAFile) {
  Fault(
      "mappen finnes ikke", [&] { return ::rmdir(folder().c_str()) == 0; },
      [&] { return ::mkdir(folder().c_str(), 0755) == 0; });
  Fault(
      "en del av stien er ikke en mappe",
      [&] {
        ::unlink(logFile().c_str());  // the first case's entry
        if (::rmdir(folder().c_str()) != 0) return false;
        WriteFile(dir_.file("till"), "");
        return true;
      },
      [&] { return ::unlink(dir_.file("till").c_str()) == 0 && ::mkdir(folder().c_str(), 0755) == 0; });
}

TEST_F(ReceiptLogFaultsTest, AReadOnlyFolder) {
  const std::string earlier = "earlier\r\n";
  WriteFile(logFile(), earlier);
  const std::string till = dir_.file("till");
  if (MountsWork()) {
    // A read-only file system: rights do not matter there, also not root's.
    Fault(
        "filsystemet er skrivebeskyttet",
        [&] {
          return PrivateMounts() && ::mount(till.c_str(), till.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                 ::mount(nullptr, till.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        },
        [&] { return ::umount(till.c_str()) == 0; }, earlier);
  }
  // The folder's mode bits, for a user they bind: as root the child becomes
  // "nobody", who owns the folder and so may open it again.
  WriteFile(logFile(), earlier);
  if (kp::test::RunsAsRoot()) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(till.c_str(), kp::test::kNobody, kp::test::kNobody), 0);
    ASSERT_EQ(::chown(logFile().c_str(), kp::test::kNobody, kp::test::kNobody), 0);
  }
  Fault(
      "ingen skrivetilgang",
      [&] { return ::chmod(till.c_str(), 0555) == 0 && ::chmod(logFile().c_str(), 0444) == 0; },
      [&] { return ::chmod(till.c_str(), 0755) == 0 && ::chmod(logFile().c_str(), 0644) == 0; }, earlier, true);
}

// A full disk: the entry is cut where the space ends, mid-line; once there
// is room the line is ended and the next entry starts on a fresh line.
class ReceiptLogFullDiskTest : public ReceiptLogFaultsTest {
 protected:
  // room: bytes the log may still grow by; fill() takes all other space.
  void FullDisk(const std::string& reason, std::size_t room, const std::function<bool()>& fill,
                const std::function<bool()>& cure) {
    const std::string earlier = "earlier\r\n";
    // Long enough to run past the room; the room ends inside a line.
    const std::vector<std::string> first = Receipt(static_cast<int>(room / kLineLength) + 5, 'A');
    const std::vector<std::string> second = Receipt(3, 'B');
    const std::string cut = EntryBytes(first).substr(0, room);
    ASSERT_NE(cut.back(), '\n');
    EXPECT_EQ(kp::test::RunInChild(
                  [&] {
                    std::string failure;
                    WriteFile(logFile(), earlier);
                    if (!fill()) return std::string("disk not filled");
                    {
                      ReceiptLog log(folder());
                      failure += Expect(!WriteEntry(log, first), "the first entry was written whole");
                      failure += Expect(log.failure() == told(reason), "told: " + log.failure());
                    }
                    failure += Expect(ReadFile(logFile()) == earlier + cut,
                                      "cut as: " + ReadFile(logFile()).value_or("<nothing>"));
                    if (!cure()) return failure + "cure failed";
                    ReceiptLog log(folder());
                    failure += Expect(WriteEntry(log, second), "the entry after the cure: " + log.failure());
                    failure += Expect(log.failure().empty(), "told after the cure: " + log.failure());
                    log.close();
                    const std::string expected = earlier + cut + "\r\n" + EntryBytes(second);
                    failure += Expect(ReadFile(logFile()) == expected,
                                      "log holds: " + ReadFile(logFile()).value_or("<nothing>"));
                    return failure;
                  },
                  false, kChildSeconds),
              "");
  }
};

TEST_F(ReceiptLogFullDiskTest, ASmallFileSystemRunsFull) {
  if (!MountsWork()) GTEST_SKIP() << "no mounts of our own here; the file size limit stands in";
  const std::string till = dir_.file("till");
  const std::string filler = dir_.file("till/filler");
  // tmpfs gives space by pages: the log's first page has room to its end.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  FullDisk(
      "disken er full", page - 9,
      [&] {
        if (!PrivateMounts() || ::mount("tmpfs", till.c_str(), "tmpfs", 0, "size=256k") != 0) return false;
        WriteFile(logFile(), "earlier\r\n");
        std::FILE* f = std::fopen(filler.c_str(), "wb");
        if (f == nullptr) return false;
        const std::string block(page, 'f');
        for (int i = 0; i < 1024 && std::fwrite(block.data(), 1, block.size(), f) == block.size(); ++i) {
        }
        std::fclose(f);
        return true;
      },
      [&] { return ::unlink(filler.c_str()) == 0; });
}

TEST_F(ReceiptLogFullDiskTest, AFileSizeLimitStandsInForAFullDisk) {
  // The kernel cuts a write at the limit and fails the rest, as a full disk does.
  constexpr rlim_t kLimit = 1000;
  FullDisk(
      "filen er for stor", kLimit - 9,
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = kLimit;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
      },
      [&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
      });
}

}  // namespace
