#pragma once
// The command line, read before Qt starts: `--help` and `--version` are answered without a
// window or a display (over SSH, from a script), and an option that is neither the
// program's nor one of Qt's common ones ends the start with its name on standard error
// instead of opening the window as if nothing had been asked. Files and `--sample` are
// left to the start that follows.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CommandLine {

enum class Request { start, help, version, unknown };

struct Reading {
    Request request = Request::start;
    // The unknown option as it was given.
    std::string option;
};

// Reads the arguments after the program name from left to right: the first of `--help`,
// `--version` or an unknown option decides. Everything after "--" is a file.
Reading read(const std::vector<std::string_view>& arguments);

std::string help();
std::string version();

// Writes the answer a reading asks for and returns the exit status; nothing is written and
// nothing returned when the program should start.
std::optional<int> answer(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace CommandLine
