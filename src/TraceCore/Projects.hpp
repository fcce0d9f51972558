#pragma once
// Project keys and workspaces: which project a trace belongs to, and the groups of
// projects the developer scopes the request list to.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TraceCore/Uuid.hpp"

namespace simdjson::dom {
class element;
}

namespace TraceCore {

class Trace;

namespace Json {
class Writer;
}

// A workspace. Its id is fixed by whoever creates it; there is no default.
struct ProjectGroup {
    Uuid id;
    std::string name;
    std::set<std::string, std::less<>> projects;

    ProjectGroup(Uuid id, std::string name, std::set<std::string, std::less<>> projects)
        : id(id), name(std::move(name)), projects(std::move(projects)) {}

    // The folder key of a path: the first 8 bytes of the SHA-256 of its bytes, as 16
    // lowercase hex digits. The path is taken as given; resolving links is the caller's.
    static std::string key(std::string_view path);

    // Whether the project key of the trace's root is one of `projects`.
    bool includes(const Trace& trace) const;
    bool includes(std::string_view projectKey) const;

    // One object with "id", "name" and "projects"; nothing when a key is missing, null
    // or of the wrong type, or the id is no UUID.
    static std::optional<ProjectGroup> decode(const simdjson::dom::element& element);
    static std::optional<ProjectGroup> decode(std::string_view json);
    std::string encode() const;

    // Equal ids, names and key sets (names and keys compare by canonical equivalence).
    friend bool operator==(const ProjectGroup& a, const ProjectGroup& b);
};

namespace Json {
void write(Writer& writer, const ProjectGroup& group);
}

// The stored workspaces: one JSON array of group objects. One bad object fails it all.
std::optional<std::vector<ProjectGroup>> decodeGroups(std::string_view json);
std::string encodeGroups(const std::vector<ProjectGroup>& groups);

}  // namespace TraceCore
