#pragma once
// Real Laravel applications for the provider's test and its benchmark: copies of one small
// application on Debian's framework, in the newer provider-list layout, each with its own
// environment and database, connected by the installer when asked.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "PhpSupport.hpp"
#include "TraceCore/Connector.hpp"

namespace TraceCoreTests {

inline const std::filesystem::path laravelSkeleton = std::filesystem::path(TALLOWICK_FIXTURES) / "provider/laravel";
inline const std::filesystem::path providerTemplate =
    std::filesystem::path(TALLOWICK_FIXTURES) / "../../resources/provider/TallowickServiceProvider.php";

// What Debian's packages must give PHP for these applications; empty when all is there.
inline std::string missingPhpParts(const std::filesystem::path& php) {
    const auto probe =
        run({php.string(), "-r",
             "foreach (['Illuminate/autoload.php', 'GuzzleHttp/autoload.php'] as $f) "
             "{ if (!stream_resolve_include_path($f)) echo $f, ' '; } "
             "foreach (['pdo_sqlite', 'mbstring', 'dom', 'curl'] as $e) { if (!extension_loaded($e)) echo $e, ' '; }"});
    return probe.status == 0 ? probe.output : "php fails: " + probe.output;
}

struct LaravelApp {
    std::filesystem::path folder;
    std::string list;  // bootstrap/providers.php before connecting
};

// A copy of the application with its environment and database. Throws with PHP's output
// when the database cannot be made.
inline LaravelApp laravelApp(const std::filesystem::path& php, const std::filesystem::path& folder,
                             const std::string& environment, bool connected = true) {
    namespace fs = std::filesystem;
    fs::copy(laravelSkeleton, folder, fs::copy_options::recursive);
    for (const char* made :
         {"storage/framework/views", "storage/framework/cache/data", "storage/logs", "bootstrap/cache"}) {
        fs::create_directories(folder / made);
    }
    std::ofstream(folder / ".env") << "APP_ENV=local\nAPP_KEY=base64:c2hvcC1hbmQtaW52ZW50b3J5LWtleS0zMi1ieXRlcyE=\n"
                                   << environment;
    const auto seeded = run({php.string(), (folder / "database/seed.php").string()});
    if (seeded.status != 0) throw std::runtime_error("seeding failed: " + seeded.output);
    LaravelApp app{folder, contents(folder / "bootstrap/providers.php")};
    if (connected) TraceCore::Connector(folder, contents(providerTemplate)).connect();
    return app;
}

}  // namespace TraceCoreTests
