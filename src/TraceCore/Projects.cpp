/*
 * Turns groups of project keys into JSON and back, tells whether a key belongs to a group, and
 * derives the key of a folder path. Decoding goes through decodeObject for a lone object and for
 * each array element, and gives nothing on the first fault rather than a partial group; encoding
 * shares Json::write in the same way. Membership, duplicate removal and equality all use member(),
 * so one rule decides when two spellings are the same key.
 */
#include "TraceCore/Projects.hpp"

#include <openssl/evp.h>
#include <simdjson.h>

#include <algorithm>

#include "TraceCore/Json.hpp"
#include "TraceCore/Text.hpp"
#include "TraceCore/Trace.hpp"

namespace TraceCore {

namespace {

using KeySet = std::set<std::string, std::less<>>;

// Keys are nearly always ASCII (folder keys, "app:" names), and two ASCII texts are
// equivalent only when their bytes are equal; a non-ASCII text on either side (the
// Kelvin sign is equivalent to K) needs the slow comparison.
bool member(const KeySet& keys, std::string_view key) {
    if (keys.find(key) != keys.end()) return true;
    const bool plain = Text::ascii(key);
    // The set is ordered by bytes, so an equivalent spelling can sit anywhere in it: a miss above
    // costs a walk over the keys.
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& candidate) {
        return !(plain && Text::ascii(candidate)) && Text::canonicallyEqual(candidate, key);
    });
}

std::optional<ProjectGroup> decodeObject(const simdjson::dom::element& element) {
    simdjson::dom::object object;
    if (element.get_object().get(object)) return std::nullopt;

    // These views point into the parser's memory; the returned group takes copies, so it may
    // outlive the parser.
    std::string_view idText;
    std::string_view name;
    simdjson::dom::array keys;
    if (object.at_key("id").get_string().get(idText)) return std::nullopt;
    if (object.at_key("name").get_string().get(name)) return std::nullopt;
    if (object.at_key("projects").get_array().get(keys)) return std::nullopt;

    auto id = Uuid::parse(idText);
    if (!id) return std::nullopt;

    KeySet projects;
    for (auto entry : keys) {
        std::string_view key;
        if (entry.get_string().get(key)) return std::nullopt;
        // The first of several equivalent spellings stays: a precomposed é and an e with a
        // combining accent make one key.
        if (!member(projects, key)) projects.emplace(key);
    }
    return ProjectGroup(*id, std::string(name), std::move(projects));
}

}  // namespace

std::string ProjectGroup::key(std::string_view path) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 over a buffer cannot fail short of memory exhaustion; a zeroed digest
    // then still gives a well-formed key.
    if (EVP_Digest(path.data(), path.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        std::fill(std::begin(digest), std::end(digest), 0);

    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(16);
    for (int i = 0; i < 8; ++i) {
        // High half first, zeros kept: byte 0x0A gives "0a", so 8 bytes make exactly 16 digits.
        key.push_back(digits[digest[i] >> 4]);
        key.push_back(digits[digest[i] & 0x0F]);
    }
    return key;
}

bool ProjectGroup::includes(const Trace& trace) const { return includes(trace.projectKey()); }

bool ProjectGroup::includes(std::string_view projectKey) const { return member(projects, projectKey); }

bool operator==(const ProjectGroup& a, const ProjectGroup& b) {
    if (a.id != b.id || a.projects.size() != b.projects.size()) return false;
    if (!Text::canonicallyEqual(a.name, b.name)) return false;
    // For sets without equivalent duplicates, as decoding builds them, equal sizes and inclusion
    // one way are enough.
    return std::all_of(a.projects.begin(), a.projects.end(),
                       [&](const std::string& key) { return member(b.projects, key); });
}

std::optional<ProjectGroup> ProjectGroup::decode(const simdjson::dom::element& element) {
    return decodeObject(element);
}

std::optional<ProjectGroup> ProjectGroup::decode(std::string_view json) {
    // Must live until decodeObject returns, as the element refers to the parser's document.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(json.data(), json.size()).get(root)) return std::nullopt;
    return decodeObject(root);
}

std::string ProjectGroup::encode() const {
    Json::Writer writer;
    Json::write(writer, *this);
    return writer.take();
}

void Json::write(Writer& writer, const ProjectGroup& group) {
    writer.beginObject();
    writer.key("id").string(group.id.string());
    writer.key("name").string(group.name);
    writer.key("projects").beginArray();
    // The set's byte order makes the output independent of the order in which keys were added.
    for (const auto& key : group.projects) writer.string(key);
    writer.endArray();
    writer.endObject();
}

std::optional<std::vector<ProjectGroup>> decodeGroups(std::string_view json) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    simdjson::dom::array array;
    if (parser.parse(json.data(), json.size()).get(root) || root.get_array().get(array)) return std::nullopt;

    std::vector<ProjectGroup> groups;
    groups.reserve(array.size());
    for (auto element : array) {
        auto group = decodeObject(element);
        if (!group) return std::nullopt;
        groups.push_back(std::move(*group));
    }
    return groups;
}

// No groups give an empty array, which decodeGroups reads as an empty list and not as a failure.
std::string encodeGroups(const std::vector<ProjectGroup>& groups) {
    Json::Writer writer;
    writer.beginArray();
    for (const auto& group : groups) Json::write(writer, group);
    writer.endArray();
    return writer.take();
}

}  // namespace TraceCore
