#pragma once
// One poll of the registered projects' drop folders, read on the poll thread and applied
// on the main thread. The thread lists the folders and reads and decodes the new trace
// files a bounded amount at a time; the main thread then captures what was read, in the
// order the folders and their entries came, and hands the job back for the next leg. Only
// one thread holds the job at a time.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "TraceCore/Span.hpp"

class DropPoll {
public:
    struct Project {
        QString folder;       // as registered
        QStringList recorded;  // the names stored under its "packets." key
    };
    // A trace file read and decoded.
    struct File {
        std::size_t project;
        std::vector<TraceCore::Span> spans;
        bool recent;
    };
    // A project's folder listed to the end: the names of the trace files present.
    struct Listed {
        std::size_t project;
        QStringList names;
        bool changed;  // they differ from the record
    };
    using Event = std::variant<File, Listed>;

    DropPoll(std::vector<Project> projects, std::set<std::string> seen, std::chrono::system_clock::time_point now);

    // Poll thread: reads on until about `bytes` of files were read, or to the end.
    void advance(std::size_t bytes = 8 * 1024 * 1024);
    bool finished() const noexcept { return project_ >= projects_.size(); }

    // Main thread: what the last leg found, in order.
    std::vector<Event>& events() noexcept { return events_; }
    const Project& project(std::size_t index) const { return projects_[index]; }
    // Full paths of every trace file present, once finished.
    std::set<std::string>& present() noexcept { return present_; }

    static bool traceFileName(std::string_view name);
    static constexpr std::int64_t fileLimit = 4194304;

private:
    std::vector<Project> projects_;
    std::set<std::string> seen_;
    std::chrono::system_clock::time_point now_;

    std::size_t project_ = 0;
    // The project being read: its folder's entries and how far they were read.
    std::optional<std::vector<std::string>> entries_;
    std::size_t entry_ = 0;
    std::string drop_;
    std::set<std::string> known_;
    std::set<std::string> names_;

    std::vector<Event> events_;
    std::set<std::string> present_;
};
