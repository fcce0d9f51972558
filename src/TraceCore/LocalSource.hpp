#pragma once
// Turns a project-relative source path reported by the provider into a PHP file of a
// local project folder, refusing anything that would lead outside the project.
#include <filesystem>
#include <optional>
#include <string_view>

namespace TraceCore {

struct LocalSource {
    LocalSource() = delete;

    // The allowed first path components, compared exactly.
    static constexpr std::string_view folders[] = {"app", "routes", "resources", "modules", "packages"};

    // The existing regular .php file at `relative` below one of `folders` of the project
    // `in`, with links resolved; nothing for every refusal alike.
    static std::optional<std::filesystem::path> file(const std::filesystem::path& in, std::string_view relative);
};

}  // namespace TraceCore
