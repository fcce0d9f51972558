#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <string>
#include <string_view>
#include <vector>

#include "tests/Tallowick/support/Child.hpp"
#include "window/CommandLine.hpp"

using CommandLine::Request;

TEST(CommandLine, TheFirstOptionThatAsksForAnAnswerDecides) {
    struct Case {
        std::vector<std::string_view> arguments;
        Request request;
        std::string option;
    };
    const std::vector<Case> cases = {
        {{}, Request::start, {}},
        {{"--sample"}, Request::start, {}},
        {{"trace.json", "--sample", "/tmp/b.tallowick"}, Request::start, {}},
        {{""}, Request::start, {}},
        {{"--help"}, Request::help, {}},
        {{"-h"}, Request::help, {}},
        {{"trace.json", "--version"}, Request::version, {}},
        {{"--version", "--help"}, Request::version, {}},
        {{"--help", "--bogus"}, Request::help, {}},
        {{"--bogus", "--help"}, Request::unknown, "--bogus"},
        {{"-x"}, Request::unknown, "-x"},
        {{"-"}, Request::unknown, "-"},
        {{"--sample=1"}, Request::unknown, "--sample=1"},
        {{"--samples"}, Request::unknown, "--samples"},
        {{"-help"}, Request::unknown, "-help"},
        // After "--" everything is a file, even what looks like an option.
        {{"--", "--help", "-x"}, Request::start, {}},
        // Qt's own options, with or without their values, and in either dash form: a
        // session manager restarts the program with "-session".
        {{"-platform", "offscreen", "-session", "1a2b", "trace.json"}, Request::start, {}},
        {{"--platform", "xcb", "-reverse", "-style=Fusion", "-qmljsdebugger=port:3768"}, Request::start, {}},
        {{"-style", "--help"}, Request::start, {}},  // "--help" is the style's name here
        {{"-stylesheet", "a.qss", "--version"}, Request::version, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (std::string_view argument : c.arguments) shown += std::string(argument) + ' ';
        const CommandLine::Reading reading = CommandLine::read(c.arguments);
        EXPECT_EQ(reading.request, c.request) << shown;
        EXPECT_EQ(reading.option, c.option) << shown;
    }
}

#ifdef TALLOWICK_PROGRAM

namespace {

// The real program, as started over SSH: no display of any kind, and no platform chosen
// for Qt.
Child::Finished runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_SOCKET"})
        environment.remove(QString::fromLatin1(name));
    return Child::run(QStringLiteral(TALLOWICK_PROGRAM), arguments, environment, 20000);
}

}  // namespace

TEST(CommandLine, AnswersWithoutADisplay) {
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"a.json", "--help"}}) {
        const Child::Finished help = runWithoutDisplay(arguments);
        EXPECT_EQ(help.status, 0) << help.err.toStdString();
        EXPECT_EQ(help.out.toStdString(), CommandLine::help());
        EXPECT_TRUE(help.out.startsWith("Usage: tallowick [--sample] [FILE]…\n"));
        EXPECT_TRUE(help.out.contains("--sample"));
        EXPECT_EQ(help.err, QString());
    }

    const Child::Finished version = runWithoutDisplay({"--version"});
    EXPECT_EQ(version.status, 0) << version.err.toStdString();
    EXPECT_EQ(version.out, "Tallowick " TALLOWICK_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, QString());

    for (const QString& option : {QStringLiteral("--frobnicate"), QStringLiteral("-x")}) {
        const Child::Finished unknown = runWithoutDisplay({"trace.json", option, "--help"});
        EXPECT_EQ(unknown.status, 2) << unknown.err.toStdString();
        EXPECT_EQ(unknown.out, QString());
        EXPECT_EQ(unknown.err, "tallowick: unknown option " + option + "\nTry tallowick --help for the options.\n");
    }
}

#endif
