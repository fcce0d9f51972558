#include "window/CommandLine.hpp"

#include <algorithm>
#include <array>
#include <ostream>

#ifndef TALLOWICK_VERSION
#error "TALLOWICK_VERSION is set by the build"
#endif

namespace CommandLine {

namespace {

// Qt's common options, which QApplication takes out of the arguments itself; a session
// manager restores the program with "-session", so refusing them would break that. Each
// may be written with one dash or two.
constexpr std::array<std::string_view, 13> qtWithValue = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",
};
constexpr std::array<std::string_view, 3> qtFlags = {"reverse", "widgetcount", "sync"};
// Written only as "-name=value".
constexpr std::array<std::string_view, 3> qtJoined = {"style=", "stylesheet=", "qmljsdebugger="};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <std::size_t N>
bool startsAmong(const std::array<std::string_view, N>& prefixes, std::string_view name) {
    return std::any_of(prefixes.begin(), prefixes.end(), [name](std::string_view p) { return name.starts_with(p); });
}

}  // namespace

Reading read(const std::vector<std::string_view>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") break;
        // Files, and the empty argument, which names nothing.
        if (argument.size() < 2 || argument.front() != '-') {
            if (argument == "-") return {Request::unknown, std::string(argument)};
            continue;
        }
        if (argument == "--help" || argument == "-h") return {Request::help, {}};
        if (argument == "--version") return {Request::version, {}};
        if (argument == "--sample") continue;

        const std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (among(qtFlags, name) || startsAmong(qtJoined, name)) continue;
        // Its value follows; Qt ignores the option when none does.
        if (among(qtWithValue, name)) {
            ++i;
            continue;
        }
        return {Request::unknown, std::string(argument)};
    }
    return {};
}

std::string help() {
    return "Usage: tallowick [--sample] [FILE]…\n"
           "Shows where the time goes in the Laravel applications running on this computer.\n"
           "\n"
           "Each FILE, a trace exported from Tallowick or a raw JSON array of its spans, is\n"
           "opened as Open Trace… opens it. When Tallowick is running already, the files go to\n"
           "the running copy and this start ends.\n"
           "\n"
           "  --sample     start with the sample traces\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "  --           take every argument after it as a file\n"
           "\n"
           "Qt's common options, such as -platform and -style, are passed on to Qt.\n";
}

std::string version() { return "Tallowick " TALLOWICK_VERSION "\n"; }

std::optional<int> answer(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    const Reading reading = read(arguments);
    switch (reading.request) {
    case Request::start: return std::nullopt;
    case Request::help: out << help() << std::flush; return 0;
    case Request::version: out << version() << std::flush; return 0;
    case Request::unknown:
        err << "tallowick: unknown option " << reading.option << "\n"
            << "Try tallowick --help for the options.\n"
            << std::flush;
        return 2;
    }
    return std::nullopt;
}

}  // namespace CommandLine
