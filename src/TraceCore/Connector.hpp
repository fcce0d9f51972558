#pragma once
// Installs, upgrades and removes the Tallowick service provider in one local Laravel
// project. It changes at most two files (the provider file and bootstrap/providers.php)
// and refuses, with a reason the user can act on, whenever the project files are not in
// the shape it expects, so no edit of the user's is ever lost.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace TraceCore {

class Connector {
public:
    // A refusal; `what()` is the reason shown to the user. Every other failure is a
    // std::system_error from the file system, passed on unchanged.
    class Issue : public std::runtime_error {
    public:
        explicit Issue(std::string reason);
        const std::string& reason() const noexcept { return reason_; }

    private:
        std::string reason_;
    };

    // Validates the folder; throws Issue. Nothing is written.
    Connector(std::filesystem::path folder, std::string templateBytes);

    const std::filesystem::path& folder() const noexcept { return folder_; }
    // bootstrap/providers.php
    const std::filesystem::path& registration() const noexcept { return registration_; }
    // app/Providers/TallowickServiceProvider.php
    const std::filesystem::path& provider() const noexcept { return provider_; }
    // The provider file this installer writes, byte for byte.
    const std::string& templateBytes() const noexcept { return template_; }

    // The provider file exists and the provider list holds the registration line.
    bool installed() const;
    // The provider file's current bytes; nothing when it cannot be read.
    std::optional<std::string> existing() const;

    // Replaces an unchanged previous provider with the template.
    void upgrade(std::string_view previous) const;
    // Writes the provider file and registers it.
    void connect() const;
    // Unregisters and removes an unchanged provider.
    void disconnect() const;

    static constexpr std::string_view line = "    \\App\\Providers\\TallowickServiceProvider::class,\n";

private:
    // Compare-and-write of the provider list against the text read at the start.
    void replace(const std::string& read, const std::string& text) const;

    std::filesystem::path folder_;
    std::filesystem::path registration_;
    std::filesystem::path provider_;
    std::string template_;
};

}  // namespace TraceCore
