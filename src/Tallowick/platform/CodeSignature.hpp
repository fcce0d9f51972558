#pragma once
// Release bundles and their seal. A bundle is a folder "Tallowick.app" holding
// Contents/Info.plist, the program and its resources, and Contents/_CodeSignature/ with a
// manifest of every other entry (type, mode, size, SHA-256) and an SSH signature of that
// manifest. The signature is checked by ssh-keygen (see TeamUpdate); this layer reads the
// seal, compares a bundle with its manifest and copies bundles without following links.
//
// Manifest text, one record per line, entries sorted bytewise by path:
//   Tallowick bundle manifest 1
//   identifier <bundle identifier>
//   <f|d|l> <mode, 4 octal digits> <size> <sha256 hex, or "-" for folders> <relative path>
// A link's size and digest are those of its target text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CodeSignature {

inline constexpr std::string_view header = "Tallowick bundle manifest 1";
inline constexpr std::string_view sealFolder = "Contents/_CodeSignature";
inline constexpr std::string_view manifestName = "manifest";
inline constexpr std::string_view signatureName = "manifest.sig";
inline constexpr std::string_view infoPath = "Contents/Info.plist";

struct Entry {
    char type = 'f';  // 'f' file, 'd' folder, 'l' symbolic link
    unsigned mode = 0;
    std::uint64_t size = 0;
    std::string digest;  // lowercase hex; empty for folders
    std::string path;
};

struct Manifest {
    std::string identifier;
    std::vector<Entry> entries;
};

// Nothing unless the text is exactly in the form above: known types, clean relative paths
// outside the seal folder, strictly increasing, no duplicates.
std::optional<Manifest> parseManifest(std::string_view text);

// The manifest and its signature, read from the bundle without following links; nothing
// when either is missing, not a regular file or implausibly large.
struct Seal {
    std::string manifest;
    std::string signature;
};
std::optional<Seal> readSeal(const std::string& bundle);

// Our own assessment of a bundle against its verified manifest: it holds exactly the
// listed entries with the listed type, mode, size and digest plus the seal's two files;
// no link is absolute or leads outside it; nothing is setuid, setgid or writable by group
// or others. The bytes of Contents/Info.plist on success.
std::optional<std::string> assess(const std::string& bundle, const Manifest& manifest);

// CFBundleVersion of an XML or binary property list: a string holding an optional sign
// and one or more ASCII digits within the 64-bit range.
std::optional<std::int64_t> buildNumber(std::string_view plist);

// Copies the folder `from` to the new path `to` (which must not exist), never following a
// link: links are copied as links, anything but files, folders and links fails. Modes are
// kept without setuid and setgid; owner and times are the copier's. Throws std::system_error.
void copy(const std::string& from, const std::string& to);

// Removes a folder and everything in it, read-only folders included, never following a
// link; errors are ignored.
void removeTree(const std::string& path) noexcept;

}  // namespace CodeSignature
