#pragma once
// The registry stand-in's files: where each root's file lies (with the
// machine root's per-user overlay), reading them, and changing one under an
// exclusive lock with an atomic replace. See platform/Registry.h for the
// locations and the rules.
#include <functional>
#include <string>

#include "platform/RegistryText.h"

namespace kp::platform::registry {

struct RootFiles {
    std::string primary;
    std::string overlay;  // machine root only
};

// Read from the environment on every call, so a test or a portable install
// can point it elsewhere at any time.
RootFiles FilesFor(Root root);

// Whether this user may change `file`: its own mode rules when it exists,
// else the nearest existing folder on its way.
bool MayWrite(const std::string& file);

// A missing file is an empty document.
LSTATUS Load(const std::string& file, Root root, Document& doc);

// Changes the document; reports in `changed` whether there is anything to write.
using Edit = std::function<LSTATUS(Document& doc, bool& changed)>;

// Changes one file: under an exclusive lock, re-reads it, lets edit change
// the document, and when edit reports a change, replaces the file atomically.
LSTATUS ModifyFile(const std::string& file, Root root, const Edit& edit);

// What a key's root looks like to this user: the machine root is its overlay
// read before the machine file.
struct View {
    Root root;
    RootFiles files;
    Document primary;
    Document overlay;
};

LSTATUS LoadView(Root root, View& view);
bool ViewKeyExists(const View& view, const std::string& path);
bool ViewHasSubkeys(const View& view, const std::string& path);

// Runs a change on the file this user writes to: the machine file when the
// user may change it, else the overlay.
LSTATUS ModifyWritable(Root root, const Edit& edit);

// Removes something that may lie in the machine file, the overlay or both.
// remove(doc) reports whether it changed doc.
LSTATUS RemoveEverywhere(const View& view, bool inPrimary, bool inOverlay,
                         const std::function<bool(Document& doc)>& remove);

}  // namespace kp::platform::registry
