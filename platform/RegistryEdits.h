#pragma once
// Edits of a parsed registry document: finding keys and values, creating a
// key with its missing parents, setting and deleting values and keys. Each
// changes only the lines it concerns.
#include <string>
#include <string_view>

#include "platform/RegistryText.h"

namespace kp::platform::registry {

Section* FindSection(Document& doc, std::string_view path);
// A root always exists; any other key when it or a key below it has a section.
bool KeyExists(const Document& doc, std::string_view path);
bool HasSubkeys(const Document& doc, std::string_view path);
const Entry* FindValue(const Document& doc, std::string_view path, std::string_view name);
// Adds the sections for path and every missing parent; true when any was added.
bool CreateKeyIn(Document& doc, Root root, const std::string& path);
// Replaces the value of that name (keeping its spelling) or adds it after
// the key's last value, creating the key when needed.
void SetValueIn(Document& doc, Root root, const std::string& path, Entry value);
bool DeleteValueIn(Document& doc, const std::string& path, std::string_view name);
// Removes the sections of path (and, with tree, all below it) together with
// their lines; true when any was removed.
bool DeleteKeyIn(Document& doc, const std::string& path, bool tree);
// Clears the values of path and removes everything below it (RegDeleteTree
// without a subkey).
bool ClearKeyIn(Document& doc, const std::string& path);

}  // namespace kp::platform::registry
