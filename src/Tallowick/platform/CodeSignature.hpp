#pragma once
// Release bundles and their seal. A bundle is a folder "Tallowick.app" holding
// Contents/Info.plist, the program and its resources, and Contents/_CodeSignature/ with a
// manifest of every other entry (type, mode, size, SHA-256) and an SSH signature of that
// manifest. The signature is checked by ssh-keygen (see TeamUpdate); this layer reads the
// seal, compares a bundle with its manifest and copies what it compared, by descriptor and
// without following links.
//
// Manifest text, one record per line, entries sorted bytewise by path:
//   Tallowick bundle manifest 1
//   identifier <bundle identifier>
//   <f|d|l> <mode, 4 octal digits> <size> <sha256 hex, or "-" for folders> <relative path>
// A link's size and digest are those of its target text.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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

// The manifest and its signature, as read from a bundle.
struct Seal {
    std::string manifest;
    std::string signature;
};

// What a long read or copy answers to while it runs.
struct Control {
    // Set from another thread to end the work between two chunks; the work then throws
    // Stopped.
    const std::atomic<bool>* stop = nullptr;
    // Tests only: called with an entry's relative path just before the copy opens it.
    std::function<void(const std::string& path)> copying;

    bool stopped() const noexcept { return stop && stop->load(std::memory_order_relaxed); }
};

class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("Stopped.") {}
};

// A bundle folder held open from its check to its copy: the seal, the assessment and the
// copy read the folder that was opened, by descriptor, whatever its path names meanwhile.
class Bundle {
public:
    // The folder at `path`, opened without following a link; nothing when it is none.
    static std::optional<Bundle> open(const std::string& path);
    Bundle(Bundle&& other) noexcept;
    Bundle& operator=(Bundle&& other) noexcept;
    ~Bundle();

    // Nothing when the manifest or its signature is missing, not a regular file or
    // implausibly large.
    std::optional<Seal> readSeal() const;

    // Our own assessment of the bundle against its verified manifest: it holds exactly the
    // listed entries with the listed type, mode, size and digest plus the seal's two
    // files; no link is absolute or leads outside it; nothing is setuid, setgid or writable
    // by group or others. The bytes of Contents/Info.plist on success; the bundle then
    // remembers the manifest and each entry it found, for copy(). Throws Stopped.
    std::optional<std::string> assess(const Manifest& manifest, const Control& control = {});

    // Copies what the last successful assessment found to the new path `to` (which must
    // not exist), and nothing else: each listed entry, opened below the folder it was found
    // in, never through a link, must still be the entry found, with its listed type, mode
    // and size, and is checked against its digest as it is copied. False at the first
    // difference: a replaced entry, a file grown past its listed size (that byte is never
    // written), a changed byte or link. The seal is written from `seal`. Modes are the
    // listed ones; owner and times are the copier's. Throws std::system_error when reading
    // or writing fails, and Stopped.
    bool copy(const std::string& to, const Seal& seal, const Control& control = {}) const;

private:
    Bundle(int root, std::string path) noexcept;

    int root_ = -1;
    std::string path_;  // as opened, for the messages of a failed copy
    std::optional<Manifest> manifest_;
    std::vector<std::pair<dev_t, ino_t>> found_;  // device and inode of each manifest entry
};

// CFBundleVersion of an XML or binary property list: a string holding an optional sign
// and one or more ASCII digits within the 64-bit range.
std::optional<std::int64_t> buildNumber(std::string_view plist);

// Removes a folder and everything in it, read-only folders included, never following a
// link; errors are ignored.
void removeTree(const std::string& path) noexcept;

// A private folder `prefix`XXXXXX in `folder` (mode 0700) for a copy on its way in. It is
// held locked while it lives, so that removeStale() passes it by, and removed with
// everything in it when it goes. Throws std::system_error.
class Staging {
public:
    Staging(const std::string& folder, std::string_view prefix);
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging();
    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    int lock_ = -1;
};

// Removes what a killed or stopped copy left in `folder`: the folders named `prefix`
// followed by six letters or digits that belong to `owner` and that no Staging holds,
// never following a link (a link of that name, or a folder of another owner, stays).
void removeStale(const std::string& folder, std::string_view prefix, uid_t owner) noexcept;

}  // namespace CodeSignature
