#include "platform/RegistryEdits.h"

#include <cstddef>
#include <utility>

namespace kp::platform::registry {

namespace {

std::string ParentPath(const std::string& path)
{
    std::size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Ends the document with a blank line, so that a new section stands apart.
void EnsureBlankLineAtEnd(Document& doc)
{
    std::string_view last;
    if (!doc.sections.empty()) {
        const Section& section = doc.sections.back();
        last = section.entries.empty() ? std::string_view(section.header) : std::string_view(section.entries.back().raw);
    } else if (!doc.preamble.empty()) {
        last = doc.preamble.back();
    } else {
        doc.preamble.emplace_back(kHeaderLine);
        doc.preamble.emplace_back();
        return;
    }
    if (!Trim(last).empty()) {
        if (doc.sections.empty())
            doc.preamble.emplace_back();
        else
            doc.sections.back().entries.push_back(Entry{});
    }
}

}  // namespace

Section* FindSection(Document& doc, std::string_view path)
{
    for (Section& section : doc.sections) {
        if (section.ours && SameName(section.path, path))
            return &section;
    }
    return nullptr;
}

bool KeyExists(const Document& doc, std::string_view path)
{
    if (path.empty())
        return true;
    for (const Section& section : doc.sections) {
        if (section.ours && (SameName(section.path, path) || IsBelow(section.path, path)))
            return true;
    }
    return false;
}

bool HasSubkeys(const Document& doc, std::string_view path)
{
    for (const Section& section : doc.sections) {
        if (section.ours && IsBelow(section.path, path))
            return true;
    }
    return false;
}

const Entry* FindValue(const Document& doc, std::string_view path, std::string_view name)
{
    for (const Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (const Entry& entry : section.entries) {
            if (entry.isValue && SameName(entry.name, name))
                return &entry;
        }
    }
    return nullptr;
}

// Adds the sections for path and every missing parent; true when any was added.
bool CreateKeyIn(Document& doc, Root root, const std::string& path)
{
    if (path.empty() || FindSection(doc, path) != nullptr)
        return false;
    CreateKeyIn(doc, root, ParentPath(path));
    EnsureBlankLineAtEnd(doc);
    Section section;
    section.header = std::string("[") + kRootNames[static_cast<int>(root)] + "\\" + path + "]";
    section.ours = true;
    section.path = path;
    doc.sections.push_back(std::move(section));
    return true;
}

void SetValueIn(Document& doc, Root root, const std::string& path, Entry value)
{
    value.isValue = true;
    value.raw = FormatValue(value);
    for (Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (Entry& entry : section.entries) {
            if (entry.isValue && SameName(entry.name, value.name)) {
                value.name = entry.name;  // keep the spelling already there
                value.raw = FormatValue(value);
                entry = std::move(value);
                return;
            }
        }
    }
    CreateKeyIn(doc, root, path);
    Section* section = FindSection(doc, path);
    if (section == nullptr) {
        // A value of the root itself.
        EnsureBlankLineAtEnd(doc);
        Section rootSection;
        rootSection.header = std::string("[") + kRootNames[static_cast<int>(root)] + "]";
        rootSection.ours = true;
        doc.sections.push_back(std::move(rootSection));
        section = &doc.sections.back();
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < section->entries.size(); ++i) {
        if (section->entries[i].isValue)
            at = i + 1;
    }
    section->entries.insert(section->entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
}

bool DeleteValueIn(Document& doc, const std::string& path, std::string_view name)
{
    bool removed = false;
    for (Section& section : doc.sections) {
        if (!section.ours || !SameName(section.path, path))
            continue;
        for (auto it = section.entries.begin(); it != section.entries.end();) {
            if (it->isValue && SameName(it->name, name)) {
                it = section.entries.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
    }
    return removed;
}

// Removes the sections of path (and, with tree, all below it) together with
// their lines; true when any was removed.
bool DeleteKeyIn(Document& doc, const std::string& path, bool tree)
{
    bool removed = false;
    for (auto it = doc.sections.begin(); it != doc.sections.end();) {
        bool hit = it->ours && (SameName(it->path, path) || (tree && IsBelow(it->path, path)));
        if (hit) {
            it = doc.sections.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

// Clears the values of path and removes everything below it (RegDeleteTree
// without a subkey).
bool ClearKeyIn(Document& doc, const std::string& path)
{
    bool changed = false;
    for (auto it = doc.sections.begin(); it != doc.sections.end();) {
        if (it->ours && IsBelow(it->path, path)) {
            it = doc.sections.erase(it);
            changed = true;
            continue;
        }
        if (it->ours && SameName(it->path, path)) {
            for (auto e = it->entries.begin(); e != it->entries.end();) {
                if (e->isValue) {
                    e = it->entries.erase(e);
                    changed = true;
                } else {
                    ++e;
                }
            }
        }
        ++it;
    }
    return changed;
}
}  // namespace kp::platform::registry
