#pragma once
// Private-profile (INI) files, read the way the Windows profile functions
// read them, so that existing "KaveloPAY.ini" files mean the same here:
// - "[section]" and "key=value" lines; section and key names compare
//   without regard to ASCII case; the first matching section and, in it,
//   the first matching key count;
// - blanks around names and values are trimmed, and a value enclosed in a
//   matching pair of single or double quotes loses them;
// - CR LF and LF line ends are both read;
// - a UTF-8 byte-order mark at the start of the file is no part of the
//   first line; a write keeps it.
// Only a regular file of at most kMaxProfileFileSize bytes is read; any
// other file counts as missing for the getters and is never written.
#include <cstddef>
#include <string>
#include <string_view>

namespace kp::platform {

// Far above any real configuration; a bigger file is not read at all.
inline constexpr std::size_t kMaxProfileFileSize = 1 << 20;

enum class ProfileFileState {
    Readable,
    Missing,     // no such file: the getters give their defaults
    Unreadable,  // there, but not to be read (rights, a folder, a FIFO, too big)
};
// Whether file can be read as a profile file; reason (may be null) gets
// why not when it is Unreadable.
ProfileFileState CheckPrivateProfileFile(const std::string& file, std::string* reason);

// The value of key in section, or defaultValue when the file, the section
// or the key is missing (the default loses its trailing blanks). At most
// size - 1 characters are returned, as the profile function fills a
// buffer of size bytes; size 0 gives "".
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    std::size_t size, const std::string& file);

// The integer value of key: defaultValue when the key is missing or empty;
// otherwise leading blanks, an optional sign, then digits in base 10, or
// base 16/8/2 after "0x"/"0o"/"0b", read up to the first other character
// ("12ab" gives 12, "ab" gives 0), wrapping modulo 2^32 as the profile
// function's unsigned result does; at most the first 29 characters count.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file);

// Sets key in section. Only the key's own line changes (or one line is
// added, with the section header when the section is new); every other
// byte of the file stays as it was, and no line is ever joined to another
// (a last line that ends in a lone CR or in nothing gets a line end before
// anything follows it). A value that starts or ends with a blank or a quote
// is written inside one pair of double quotes, so that it reads back as it
// was given. A missing file is created; an unreadable one is left alone.
// The new file replaces the old one by rename, so a reader never sees half
// a file; when the folder lets no file be made beside it, a file that may
// be written is overwritten in place instead, once the room for its new
// length is taken, so that a full disk leaves it as it was.
// Refused (false, file untouched): a value, key or section holding CR, LF
// or NUL, an empty key or section, a key holding '=' or starting with '['
// or ';', a section holding ']'; and any failing file operation.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file);

}  // namespace kp::platform
