/*
 * Feeds batches of spans into a History and checks what it stores, which traces it builds from
 * that and when it lets go of either. Spans go in through add, directly or prepared, and through
 * replace; they come back raw by trace id, while traces() lists the built ones, latest root first.
 * The two views can differ: a trace without a root is stored but not listed, and a failed build
 * leaves the earlier one in place. Limits are 500 traces and 2000 spans per trace. The tests share
 * only the small helpers at the top, since each makes its own History.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "SpanBuilders.hpp"
#include "TraceCore/Trace.hpp"

using namespace TraceCore;
using namespace TraceCore::Testing;

namespace {

// One request of the given trace, starting `offset` µs after the fixed instant.
std::vector<Span> requestOf(std::uint64_t trace, double offset = 0) {
    // The span id is 1 in every trace made here, so spans are told apart by trace and id together.
    return {request(1).trace(trace).at(offset, 100)};
}

// Keeps the listing order, which the tests compare directly. Stored traces that have no build yet
// do not appear.
std::vector<std::string> traceIds(const History& history) {
    std::vector<std::string> ids;
    for (const Trace& trace : history.traces()) ids.push_back(trace.id());
    return ids;
}

std::string tid(std::uint64_t number) { return traceId(number).str(); }

// A request with `queries` queries below it, ids 1 to queries + 1.
std::vector<Span> packet(std::uint64_t queries, std::uint64_t firstId = 2) {
    // Any firstId other than 2 leaves the request out, so the result extends a packet that is
    // already stored. Query n starts at n µs and lasts 1, well inside the request's 100000. The
    // spans carry the builders' default trace, which the tests look up as tid(1).
    std::vector<Span> spans;
    if (firstId == 2) spans.push_back(request(1).at(0, 100000));
    for (std::uint64_t id = firstId; id < firstId + queries; ++id)
        spans.push_back(sql(id).under(1).at(static_cast<double>(id), 1));
    return spans;
}

// Returns a copy that a test can edit and hand back to replace, or nullopt when the trace or the
// span is not stored.
std::optional<Span> storedSpan(const History& history, std::uint64_t trace, std::uint64_t id) {
    for (const Span& span : history.spans(tid(trace)))
        if (span.id == spanId(id)) return span;
    return std::nullopt;
}

}  // namespace

TEST(History, StartsEmptyAndIgnoresEmptyBatches) {
    History history;
    history.add(std::vector<Span>{});
    EXPECT_TRUE(history.traces().empty());
    EXPECT_FALSE(history.contains(tid(1)));
    EXPECT_TRUE(history.spans(tid(1)).empty());
    // Removing a trace that is not stored must do nothing.
    history.remove(tid(1));
    EXPECT_TRUE(history.traces().empty());
}

TEST(History, OrdersTracesByRootStartLatestFirst) {
    History history;
    history.add(requestOf(1, 100));
    history.add(requestOf(2, 300));
    history.add(requestOf(3, 200));
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2), tid(3), tid(1)}));

    // Equal root starts: the trace rebuilt last stands after the other.
    history.add(requestOf(4, 200));
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2), tid(3), tid(4), tid(1)}));
    // Traces 3 and 4 both start at 200. The new query rebuilds trace 3, which therefore moves
    // behind trace 4 although its root start is unchanged.
    history.add({sql(5).trace(3).under(1).at(210, 1)});
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2), tid(4), tid(3), tid(1)}));
}

TEST(History, MergesBatchesOfOneTrace) {
    History history;
    history.add({request(1).at(0, 100)});
    history.add({sql(2).under(1).at(10, 5), http(3).under(1).at(20, 5)});
    // This request has a parent, so it becomes a step below span 3 and not a second root. Its app
    // joins the list after that of the root.
    history.add({request(4).under(3).app("stock").at(21, 2)});
    ASSERT_EQ(history.traces().size(), 1u);
    const Trace& trace = history.traces().front();
    EXPECT_EQ(stepIds(trace.steps()), ids({1, 2, 3, 4}));
    EXPECT_EQ(trace.apps(), (std::vector<std::string>{"shop", "stock"}));
    EXPECT_EQ(history.spans(tid(1)).size(), 4u);
}

// A span with a known trace and id replaces the stored one, so the count stays at two and the
// rebuilt step shows the new name.
TEST(History, LaterCopyOfASpanWins) {
    History history;
    history.add({request(1).at(0, 100), sql(2).under(1).at(10, 5).name("select 1")});
    history.add({sql(2).under(1).at(10, 5).name("select 2")});
    ASSERT_EQ(history.spans(tid(1)).size(), 2u);
    EXPECT_EQ(storedSpan(history, 1, 2)->name, "select 2");
    const Trace& trace = history.traces().front();
    EXPECT_EQ(trace.steps().size(), 2u);
    EXPECT_EQ(trace.steps()[1].span().name, "select 2");
    EXPECT_FALSE(trace.incomplete());
}

TEST(History, RefusedBatchesChangeNothing) {
    History history;
    // Filling the history to its limit makes a wrongly accepted trace 600 visible twice: it would
    // be stored, and trace 1 would be evicted for it.
    for (std::uint64_t trace = 1; trace <= History::maxTraces; ++trace) history.add(requestOf(trace, 0));

    Span invalid = request(1).trace(600).at(0, 10);
    invalid.duration = -1;
    // A batch is taken whole or not at all. The first two start with a valid span, so storing span
    // by span would leave trace 600 behind. The third mixes two traces that are both stored
    // already, and its span 3 must not reach trace 7.
    const std::vector<std::vector<Span>> refused{
        {request(1).trace(600).at(0, 10), invalid},
        {request(1).trace(600).at(0, 10), sql(2).trace(601).under(1).at(1, 1)},
        {sql(3).trace(7).at(1, 1), request(1).trace(8).at(0, 10)},
    };
    for (const auto& batch : refused) {
        history.add(batch);
        EXPECT_FALSE(history.contains(tid(600)));
        EXPECT_TRUE(history.contains(tid(1))) << "nothing evicted";
        EXPECT_EQ(history.spans(tid(7)).size(), 1u);
        EXPECT_EQ(history.traces().size(), History::maxTraces);
    }
}

TEST(History, EvictsByFirstArrival) {
    History history;
    // Trace 1 arrives first but starts latest and keeps growing.
    history.add(requestOf(1, 1e9));
    // With trace 1 this makes 500, so the history is full and the next new trace must push one
    // out.
    for (std::uint64_t trace = 2; trace <= History::maxTraces; ++trace) history.add(requestOf(trace, 0));
    history.add({sql(2).trace(1).under(1).at(1e9 + 1, 1)});
    // Trace 1 is listed first and was changed last, so neither the listing order nor the latest
    // change can explain its eviction below.
    EXPECT_EQ(history.traces().front().id(), tid(1));

    history.add(requestOf(501, 0));
    EXPECT_FALSE(history.contains(tid(1)));
    EXPECT_TRUE(history.spans(tid(1)).empty());
    EXPECT_TRUE(history.contains(tid(2)));
    EXPECT_TRUE(history.contains(tid(501)));
    EXPECT_EQ(history.traces().size(), History::maxTraces);
    const std::vector<std::string> shown = traceIds(history);
    // The built trace has to go together with the stored spans, or the list would show a trace
    // whose spans can no longer be read.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), tid(1)), 0);

    // A later batch of a stored trace evicts nothing; the next new one takes trace 2.
    history.add({sql(9).trace(3).under(1).at(1, 1)});
    EXPECT_TRUE(history.contains(tid(2)));
    history.add(requestOf(502, 0));
    EXPECT_FALSE(history.contains(tid(2)));
    EXPECT_TRUE(history.contains(tid(3)));
}

TEST(History, TracesWithoutARootStillTakeAPlace) {
    History history;
    // The query's parent is not in the batch, so there is no root to build from.
    history.add({sql(2).trace(1).under(1).at(10, 1)});
    EXPECT_TRUE(history.contains(tid(1)));
    EXPECT_TRUE(history.traces().empty());

    for (std::uint64_t trace = 2; trace <= History::maxTraces; ++trace) history.add(requestOf(trace));
    // 500 traces are stored but trace 1 has no build, so 499 are listed. Trace 501 then evicts
    // trace 1 by arrival, and the list reaches 500.
    EXPECT_EQ(history.traces().size(), History::maxTraces - 1);
    history.add(requestOf(501));
    EXPECT_FALSE(history.contains(tid(1)));
    EXPECT_EQ(history.traces().size(), History::maxTraces);

    // Once the request comes, the trace is built from everything stored.
    History later;
    later.add({sql(2).under(1).at(10, 1)});
    later.add({request(1).at(0, 100)});
    ASSERT_EQ(later.traces().size(), 1u);
    EXPECT_EQ(stepIds(later.traces().front().steps()), ids({1, 2}));
}

TEST(History, KeepsThePreviousVersionWhenTheBuildYieldsNothing) {
    History history;
    history.add({request(1).at(100, 100), sql(2).under(1).at(110, 1)});
    // Taken as a copy, because the history may replace its own build before sameBuild compares the
    // two.
    const Trace before = history.traces().front();
    history.add({sql(1).at(100, 100)});  // the only request becomes a query
    ASSERT_EQ(history.traces().size(), 1u);
    // The spans and the build now disagree on purpose: the list still shows the old request while
    // the stored span 1 is already a query.
    EXPECT_TRUE(history.traces().front().sameBuild(before));
    EXPECT_EQ(storedSpan(history, 1, 1)->kind, Kind::sql);

    // A parentless request that starts earlier takes over and moves the trace down.
    history.add(requestOf(2, 50));
    // Trace 1 still sorts by the start of its kept build, 100, and so stands before trace 2 at 50.
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(1), tid(2)}));
    // Span 3 gives trace 1 a root again, now starting at 10, which puts it behind trace 2.
    history.add({request(3).at(10, 500)});
    EXPECT_EQ(history.traces()[1].root().id, spanId(3));
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2), tid(1)}));
}

TEST(History, CutsAPacketAtTwoThousandSpans) {
    History history;
    history.add(packet(1989));  // 1990 spans
    ASSERT_EQ(history.spans(tid(1)).size(), 1990u);
    EXPECT_FALSE(history.traces().front().incomplete());

    // 1990 stored spans leave ten places, taken in batch order by ids 2000 to 2009. The batch is
    // not refused for the rest; the trace is marked incomplete instead.
    history.add(packet(20, 2000));  // ids 2000 to 2019: the first 10 fit
    EXPECT_EQ(history.spans(tid(1)).size(), History::maxSpans);
    EXPECT_TRUE(storedSpan(history, 1, 2009));
    EXPECT_FALSE(storedSpan(history, 1, 2010));
    EXPECT_TRUE(history.traces().front().incomplete());
    EXPECT_EQ(history.traces().front().steps().size(), History::maxSpans);

    // A full packet takes nothing more, not even a copy of a span it holds.
    const Trace full = history.traces().front();
    history.add({sql(5).under(1).at(5, 1).name("changed"), sql(3000).under(1).at(1, 1)});
    EXPECT_EQ(history.spans(tid(1)).size(), History::maxSpans);
    EXPECT_NE(storedSpan(history, 1, 5)->name, "changed");
    EXPECT_FALSE(storedSpan(history, 1, 3000));
}

// As long as one place is left, copies are still taken. A copy uses up no place, so 1999 spans and
// one new one make exactly 2000.
TEST(History, ACopyInABatchReplacesBeforeTheCut) {
    History history;
    history.add(packet(1998));  // 1999 spans
    // The copy of span 5 replaces in place, so span 2500 still fits; 2501 does not.
    history.add({sql(5).under(1).at(5, 1).name("changed"), sql(2500).under(1).at(1, 1), sql(2501).under(1).at(1, 1)});
    EXPECT_EQ(storedSpan(history, 1, 5)->name, "changed");
    EXPECT_TRUE(storedSpan(history, 1, 2500));
    EXPECT_FALSE(storedSpan(history, 1, 2501));
}

// add takes nothing into a full trace, so replace is the way to change a span there. It swaps the
// span in place, which keeps the count at 2000.
TEST(History, ReplaceWritesAStoredSpanBackOnAFullTrace) {
    History history;
    history.add(packet(1999));  // 2000 spans: full
    ASSERT_EQ(history.spans(tid(1)).size(), History::maxSpans);

    Span revised = *storedSpan(history, 1, 1);
    const std::string commit = commitOf(0x5eed);
    revised.editExtra().revision = Revision{"main", commit};
    EXPECT_TRUE(history.replace(revised));
    EXPECT_EQ(history.spans(tid(1)).size(), History::maxSpans);
    EXPECT_EQ(storedSpan(history, 1, 1)->extra().revision, revised.extra().revision);
    const Trace& trace = history.traces().front();
    EXPECT_EQ(trace.root().extra().revision, revised.extra().revision);
    // The commit is found in the search text only if replace also rebuilt the trace and did not
    // just swap the stored span.
    EXPECT_NE(trace.search().find(commit), std::string::npos);
    EXPECT_EQ(trace.steps().size(), History::maxSpans);
}

TEST(History, ReplaceRefusesWhatIsNotStored) {
    History history;
    history.add({request(1).at(0, 100), sql(2).under(1).at(1, 1)});
    const Trace before = history.traces().front();

    EXPECT_FALSE(history.replace(sql(3).under(1).at(1, 1)));           // unknown span
    EXPECT_FALSE(history.replace(sql(2).trace(2).under(1).at(1, 1)));  // unknown trace
    Span invalid = sql(2).under(1).at(1, 1);
    // Span 2 is stored, so the empty name is the only reason for this refusal.
    invalid.name.clear();
    EXPECT_FALSE(history.replace(invalid));
    EXPECT_EQ(history.spans(tid(1)).size(), 2u);
    // Unlike add, replace must not create a trace it does not know.
    EXPECT_FALSE(history.contains(tid(2)));
    EXPECT_TRUE(history.traces().front().sameBuild(before));
}

TEST(History, RemoveForgetsTheTrace) {
    History history;
    history.add(requestOf(1));
    history.add(requestOf(2));
    // Removal also has to give back the trace's place in the arrival order, which the loop below
    // shows: trace 2 and the traces 3 to 501 make exactly 500.
    history.remove(tid(1));
    EXPECT_FALSE(history.contains(tid(1)));
    EXPECT_TRUE(history.spans(tid(1)).empty());
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2)}));
    history.remove(tid(9));
    EXPECT_EQ(traceIds(history), (std::vector<std::string>{tid(2)}));

    // Its place is free again: 499 more traces evict nothing.
    for (std::uint64_t trace = 3; trace <= History::maxTraces + 1; ++trace) history.add(requestOf(trace));
    EXPECT_TRUE(history.contains(tid(2)));
    EXPECT_EQ(history.traces().size(), History::maxTraces);
}

TEST(History, MovedAndCopiedBatchesAgree) {
    History copied, moved;
    const std::vector<Span> batch = packet(5);
    copied.add(batch);
    // The move may empty its source, so it works on a copy and batch stays intact.
    std::vector<Span> spare = batch;
    moved.add(std::move(spare));
    EXPECT_EQ(copied.traces().front().search(), moved.traces().front().search());
    EXPECT_EQ(stepIds(copied.traces().front().steps()), stepIds(moved.traces().front().steps()));
}

// Whether a batch changes a trace, and only then a new build: the same stored spans give
// the same trace, so a batch that changes none of them keeps the build it had.
TEST(History, OnlyABatchThatChangesStoredSpansRebuilds) {
    // changes is both the result expected from add and whether the trace must get a new build.
    struct Case {
        const char* what;
        std::uint64_t stored;  // queries under the request: a packet of stored + 1 spans
        std::vector<Span> batch;
        bool changes;
    };
    // Id, parent, start and duration match query 2 of the packet, so the revision is the only
    // difference.
    Span withRevision = sql(2).under(1).at(2, 1).revision("main", commitOf(7));
    // Query n of a packet stands at n with duration 1, which is why span 5 at 5 for 1 counts as
    // identical and the same span for 2 does not. A stored value of 1998 makes 1999 spans and
    // leaves one place; 1999 makes a full trace, where new spans and changed copies alike have no
    // effect.
    const std::vector<Case> cases = {
        {"an identical copy of a stored span", 10, {sql(5).under(1).at(5, 1)}, false},
        {"identical copies of every stored span", 10, packet(10), false},
        {"a copy with another duration", 10, {sql(5).under(1).at(5, 2)}, true},
        {"a copy with another name", 10, {sql(5).under(1).at(5, 1).name("select 1")}, true},
        {"a copy that gained a revision", 10, {withRevision}, true},
        {"a new span", 10, {sql(500).under(1).at(5, 1)}, true},
        {"a copy and a new span", 10, {sql(5).under(1).at(5, 1), sql(500).under(1).at(5, 1)}, true},
        {"an identical copy into a trace of 1999", 1998, {sql(1999).under(1).at(1999, 1)}, false},
        {"a new span beyond the 2000th", 1999, {sql(3000).under(1).at(5, 1)}, false},
        {"a changed copy into a full trace", 1999, {sql(5).under(1).at(5, 2)}, false},
        {"the 2000th span, new", 1998, {sql(3000).under(1).at(5, 1)}, true},
        {"a batch with an invalid span", 10, {sql(500).under(1).at(5, 1), sql(501).under(1).at(-epoch, 1)}, false},
        {"a batch of another trace among its spans", 10, {sql(500).under(1).at(5, 1), sql(501).trace(2)}, false},
        {"an empty batch", 10, {}, false},
    };
    History full;
    full.add(packet(1998));
    EXPECT_FALSE(full.full(tid(1)));
    full.add({sql(3000).under(1).at(5, 1)});
    EXPECT_TRUE(full.full(tid(1)));  // 2000 spans
    // A trace that is not stored is not full.
    EXPECT_FALSE(full.full(tid(2)));

    for (const Case& c : cases) {
        // Copying and moving use different overloads of add, which must agree on the result. Each
        // run gets a fresh history, so no batch sees the effect of another.
        for (const bool moving : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (moving ? ", moved in" : ", copied in"));
            History history;
            ASSERT_TRUE(history.add(packet(c.stored)));
            const Trace before = history.traces().front();
            const std::size_t storedBefore = history.spans(tid(1)).size();
            // The move below may empty the batch, and the case is const, so each run works on its
            // own copy.
            std::vector<Span> batch = c.batch;
            EXPECT_EQ(moving ? history.add(std::move(batch)) : history.add(batch), c.changes);
            ASSERT_EQ(history.traces().size(), 1u);
            EXPECT_EQ(history.traces().front().sameBuild(before), !c.changes);
            // The count is checked only here, since a batch that does change the trace may either
            // replace a span or add one.
            if (!c.changes) {
                EXPECT_EQ(history.spans(tid(1)).size(), storedBefore);
            }
        }
    }

    // Bits, not values: a duration of -0 encodes otherwise than 0.
    History history;
    history.add(packet(1));
    Span zero = sql(2).under(1).at(2, 0);
    Span negativeZero = zero;
    negativeZero.duration = -0.0;
    // The packet's query 2 lasts 1, so 0 is a change, and the same span again is none. -0.0 equals
    // 0.0 under ==, so the last call returns true only if the comparison looks at the bits.
    EXPECT_TRUE(history.add({zero}));
    EXPECT_FALSE(history.add({zero}));
    EXPECT_TRUE(history.add({negativeZero}));
}

TEST(History, NewTracesAndRootlessPacketsCountAsChanged) {
    History history;
    // The result speaks of stored spans, not of builds, so it is true while the list is still
    // empty.
    EXPECT_TRUE(history.add({sql(2).under(1).at(2, 1)}));  // stored, though nothing is built yet
    EXPECT_TRUE(history.contains(tid(1)));
    EXPECT_FALSE(history.add({sql(2).under(1).at(2, 1)}));
    EXPECT_TRUE(history.add({request(1).at(0, 100)}));
    ASSERT_EQ(history.traces().size(), 1u);

    // A write-back of what is stored changes nothing either.
    const Trace built = history.traces().front();
    // A false from replace therefore does not prove that the span is missing: it also comes back
    // when the stored span is already the same.
    EXPECT_FALSE(history.replace(*storedSpan(history, 1, 1)));
    EXPECT_TRUE(history.traces().front().sameBuild(built));
}

// Restore readies its rows on other threads: adding them prepared gives the history that
// adding the batches gives, refused batches, traces without a root, the packet cut and
// eviction included.
TEST(History, PreparedBatchesAddAsTheBatchesThemselves) {
    std::vector<std::vector<Span>> batches;
    for (std::uint64_t n = 1; n <= History::maxTraces + 5; ++n) {
        // Query counts run from 0 to 6 and root starts take 13 values, so many traces start
        // together and the comparison of the lists also covers the order among equal starts.
        std::vector<Span> batch = packet(n % 7);
        for (Span& span : batch) span.trace = traceId(n);
        for (Span& span : batch) span.start += double(n % 13);
        batches.push_back(std::move(batch));
    }
    // Batch i belongs to trace i + 1, so this is trace 4, and the index 8 below is trace 9.
    batches[3] = {sql(2).trace(4).under(1).at(1, 1)};  // no request yet
    // 2010 queries and the request are 2011 spans, eleven more than a trace holds.
    std::vector<Span> cut = packet(History::maxSpans + 10);
    for (Span& span : cut) span.trace = traceId(9);
    batches[8] = cut;
    // The extra span has the whole batch refused, so trace 11 is never stored.
    batches[10].push_back(request(1).trace(99).at(0, 1));  // two traces: refused
    batches.push_back(batches[20]);                        // the same trace again

    History direct, prepared;
    for (const auto& batch : batches) {
        direct.add(batch);
        // prepare gets its own copy, so both histories start from the same spans.
        prepared.add(History::prepare(std::vector<Span>(batch)));
    }
    // 505 traces less the refused one are 504, so the first four to arrive are evicted from each
    // history.
    EXPECT_EQ(traceIds(prepared), traceIds(direct));
    for (const Trace& trace : direct.traces()) {
        EXPECT_EQ(prepared.spans(trace.id()).size(), direct.spans(trace.id()).size()) << trace.id();
        EXPECT_EQ(prepared.contains(trace.id()), true);
    }
    EXPECT_FALSE(prepared.contains(tid(1)));  // evicted in both
    // A trace without a root would not show in the lists above, so trace 4 is asked for by id.
    EXPECT_EQ(prepared.contains(tid(4)), direct.contains(tid(4)));
}

// Every way into the history keeps a span's texts as the history's other spans hold them:
// the trace id once per trace, equal names and frames once in all, and no empty box.
TEST(History, StoredSpansShareTheirTraceIdAndEqualTexts) {
    const auto batchOf = [](std::uint64_t trace) {
        std::vector<Span> batch = packet(3);
        for (Span& span : batch) {
            span.trace = traceId(trace);  // a block of each span's own, as decoding makes them
            span.frames = std::vector<std::string>{"app/Http/Controllers/OrderController.php:42"};
            // editExtra makes the box if there is none, and resetting its queue leaves nothing in
            // it.
            span.editExtra().queue.reset();  // an empty box
        }
        return batch;
    };
    using Add = void (*)(History&, std::vector<Span>);
    // None of the lambdas captures anything, so each converts to the plain function pointer.
    const std::pair<const char*, Add> ways[] = {
        {"copied", [](History& h, std::vector<Span> b) { h.add(b); }},
        {"moved", [](History& h, std::vector<Span> b) { h.add(std::move(b)); }},
        {"prepared", [](History& h, std::vector<Span> b) { h.add(History::prepare(std::move(b))); }},
    };
    for (const auto& [way, add] : ways) {
        History history;
        add(history, batchOf(1));
        add(history, batchOf(2));
        Span changed = *storedSpan(history, 2, 3);
        // Gives the span a trace id block of its own again, so that replace too has to swap it for
        // the shared one.
        changed.trace = traceId(2);
        // Without a difference replace would return false and the assertion below would fail.
        changed.duration += 1;
        ASSERT_TRUE(history.replace(changed)) << way;

        const std::vector<SpanRef> first = history.spanRefs(tid(1));
        const std::vector<SpanRef> second = history.spanRefs(tid(2));
        ASSERT_EQ(first.size(), 4u) << way;
        ASSERT_EQ(second.size(), 4u) << way;
        for (const SpanRef& span : second) {
            // Compares addresses, because equal text alone would not show that the spans share one
            // block.
            EXPECT_EQ(span->trace.view().data(), second.front()->trace.view().data()) << way;
            EXPECT_FALSE(span->hasExtra()) << way;
            // The frames are compared with those of the other trace, so sharing within one trace
            // is not enough.
            EXPECT_TRUE(span->frames->sameStorage(*first.front()->frames)) << way;
        }
        // packet(3) holds three queries, so the search finds one and the iterator can be
        // dereferenced.
        const auto query = [](const std::vector<SpanRef>& spans) {
            return *std::find_if(spans.begin(), spans.end(), [](const SpanRef& s) { return s->kind == Kind::sql; });
        };
        EXPECT_TRUE(query(first)->name.sameStorage(query(second)->name)) << way;
    }
}
