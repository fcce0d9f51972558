#pragma once
// A value worked out of each trace, kept by the trace's build: when a history changes in
// one trace, the next pass works it out again for that trace alone. Holds only the traces
// of the latest pass.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "TraceCore/Trace.hpp"

template <class Value>
class TraceMemo {
public:
    // The value for `trace`, from `work(trace)` when this build of it is new.
    template <class Work>
    const Value& of(const TraceCore::Trace& trace, Work&& work) {
        auto found = byId_.find(trace.id());
        if (found == byId_.end() || !found->second.trace.sameBuild(trace))
            found = byId_.insert_or_assign(trace.id(), Entry{trace, work(trace), pass_}).first;
        found->second.pass = pass_;
        return found->second.value;
    }

    // Ends a pass that asked for `asked` traces. Every one of them is kept now, so a memo
    // holding more also holds traces that left the list: those go.
    void endPass(std::size_t asked) {
        if (byId_.size() > asked)
            std::erase_if(byId_, [this](const auto& entry) { return entry.second.pass != pass_; });
        ++pass_;
    }

    void clear() noexcept { byId_.clear(); }

private:
    struct Entry {
        TraceCore::Trace trace;
        Value value;
        std::uint64_t pass;
    };
    std::unordered_map<std::string, Entry> byId_;
    std::uint64_t pass_ = 1;
};
