// Fuzz target for the INI reader and writer on any file: reading never
// fails, and a write of "TermId" in "CONFIG" reads back while every other
// key of the file keeps its value (no line is ever joined to another). The
// value written comes from the input too, blanks and quotes at its edges
// included; every other input is written with the folder closed to new
// files, which overwrites the file in place (where the mode bits count,
// that is when not run as root).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"
#include "platform/fuzz/FuzzFolder.h"

using namespace kp::platform;

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kMaxNames = 12;
constexpr std::size_t kValueSize = 64;
// Shorter than kValueSize, so that it reads back whole.
constexpr std::size_t kWrittenSize = 40;

void Check(bool condition)
{
    if (!condition) std::abort();
}

const std::string& Folder()
{
    static const std::string folder = FuzzFolder("kp_ini_fuzz_");
    return folder;
}

const std::string& File()
{
    static const std::string file = Folder() + "/KaveloPAY.ini";
    return file;
}

// The input's last bytes that a value may hold (no CR, LF or NUL).
std::string ValueFrom(const std::string& input)
{
    std::string value;
    for (std::size_t i = input.size(); i > 0 && value.size() < kWrittenSize; --i) {
        const char c = input[i - 1];
        if (c != '\r' && c != '\n' && c != '\0') value.insert(value.begin(), c);
    }
    return value;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Section and key names that the file's own lines suggest.
void NamesIn(const std::string& data, std::vector<std::string>& sections, std::vector<std::string>& keys)
{
    sections = {"CONFIG"};
    keys = {"TermId", "ComPort", "A"};
    std::size_t at = 0;
    while (at < data.size() && (sections.size() < kMaxNames || keys.size() < kMaxNames)) {
        std::size_t end = data.find('\n', at);
        if (end == std::string::npos) end = data.size();
        const std::string_view line = Trim(std::string_view(data).substr(at, end - at));
        if (line.size() > 2 && line.front() == '[' && line.find(']') != std::string_view::npos) {
            if (sections.size() < kMaxNames) sections.emplace_back(Trim(line.substr(1, line.find(']') - 1)));
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos && eq > 0) {
            if (keys.size() < kMaxNames) keys.emplace_back(Trim(line.substr(0, eq)));
        }
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) return 0;
    const std::string before(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(File(), std::ios::binary | std::ios::trunc);
        out << before;
    }
    Check(CheckPrivateProfileFile(File(), nullptr) == ProfileFileState::Readable);

    std::vector<std::string> sections, keys;
    NamesIn(before, sections, keys);
    std::vector<std::string> values;
    for (const std::string& s : sections) {
        for (const std::string& k : keys) {
            values.push_back(GetPrivateProfileString(s, k, "\x01none", kValueSize, File()));
            (void)GetPrivateProfileInt(s, k, 7, File());
        }
    }

    const std::string termId = ValueFrom(before);
    const bool inPlace = size % 2 == 1;
    if (inPlace) Check(::chmod(Folder().c_str(), 0555) == 0);
    const bool written = WritePrivateProfileString("CONFIG", "TermId", termId, File());
    if (inPlace) Check(::chmod(Folder().c_str(), 0700) == 0);
    if (!written) return 0;
    Check(GetPrivateProfileString("CONFIG", "TermId", "", kValueSize, File()) == termId);
    std::size_t i = 0;
    for (const std::string& s : sections) {
        for (const std::string& k : keys) {
            const std::string now = GetPrivateProfileString(s, k, "\x01none", kValueSize, File());
            // Only the written key may read differently now.
            Check(values[i] == now || (SameName(s, "CONFIG") && SameName(k, "TermId")));
            ++i;
        }
    }
    return 0;
}
