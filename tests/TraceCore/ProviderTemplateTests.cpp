// The PHP provider that the installer writes into projects: it must be valid PHP, and the
// spans it reports must be records this application accepts, joined into one tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PhpSupport.hpp"
#include "ScratchFolder.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Projects.hpp"
#include "TraceCore/Trace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace TraceCore;

// Most tests here run the provider under a real PHP program through the harness, which is given
// the provider file, a project folder and an output folder. What the run leaves behind is then
// collected from the drop folder, a socket or files in the output folder. Each batch goes through
// spansOf, which decodes and validates it, and two of the tests join the spans with Trace::build
// to check the tree. Tests that need PHP skip themselves when none is found.
const fs::path resources = fs::path(TALLOWICK_FIXTURES) / "../../resources/provider";
const fs::path harness = fs::path(TALLOWICK_FIXTURES) / "provider/harness.php";

using TraceCoreTests::contents;
using TraceCoreTests::Finished;
using TraceCoreTests::php;
using TraceCoreTests::run;

// Reads the files as text only, so it works without PHP. The newlines inside the patterns pin
// whole lines: an indented class line or CRLF line ends would fail. Both files declare the same
// class name, so the last check is what notices one being copied over the other.
TEST(ProviderTemplate, IsTheProviderClassTheInstallerRegisters) {
    for (const char* file : {"TallowickServiceProvider.php", "LegacyProvider.php"}) {
        SCOPED_TRACE(file);
        const std::string source = contents(resources / file);
        EXPECT_TRUE(source.starts_with("<?php\n"));
        EXPECT_NE(source.find("\nnamespace App\\Providers;\n"), std::string::npos);
        EXPECT_NE(source.find("\nclass TallowickServiceProvider extends ServiceProvider\n"), std::string::npos);
    }
    EXPECT_NE(contents(resources / "TallowickServiceProvider.php"), contents(resources / "LegacyProvider.php"));
}

TEST(ProviderTemplate, IsValidPhp) {
    const auto program = php();
    if (!program) GTEST_SKIP() << "php is not installed";
    for (const char* file : {"TallowickServiceProvider.php", "LegacyProvider.php"}) {
        // The -l switch makes PHP parse the file without executing it, so the framework classes it
        // extends need not exist.
        const Finished lint = run({program->string(), "-l", (resources / file).string()});
        EXPECT_EQ(lint.status, 0) << file << ": " << lint.output;
    }
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
// Undecodable input fails the test and gives an empty list, so callers can go on; an invalid span
// is reported but still returned.
std::vector<Span> spansOf(const std::string& json) {
    const auto spans = Json::decodeSpans(json);
    EXPECT_TRUE(spans.has_value()) << json.substr(0, 300);
    if (!spans) return {};
    for (const auto& span : *spans) EXPECT_TRUE(span.valid()) << span.name;
    return *spans;
}

TEST(ProviderTemplate, ReportsOneTreeAcrossAppsAndQueues) {
    const auto program = php();
    if (!program) GTEST_SKIP() << "php is not installed";
    TraceCoreTests::ScratchFolder project;
    TraceCoreTests::ScratchFolder out;
    // The folder has to exist before the harness runs: the test below leaves it out and gets
    // datagrams instead of files.
    const fs::path drop = project.folder("storage/framework/tallowick");
    const Finished driven = run({program->string(), harness.string(), (resources / "TallowickServiceProvider.php").string(),
                            project.path().string(), out.path().string()});
    ASSERT_EQ(driven.status, 0) << driven.output;
    EXPECT_EQ(driven.output, "") << "the provider stays silent";

    // The request of Shop, the request of Api that served its call, and the job.
    std::vector<Span> spans;
    std::size_t files = 0;
    // The whole name must be sixteen lower-case hex digits and .json, so a file under any other
    // name, such as a temporary one, fails the test.
    const std::regex traceFile("^[a-f0-9]{16}\\.json$");
    for (const auto& entry : fs::directory_iterator(drop)) {
        const std::string name = entry.path().filename().string();
        ASSERT_TRUE(std::regex_match(name, traceFile)) << name << " is left in the drop folder";
        ++files;
        auto batch = spansOf(contents(entry.path()));
        ASSERT_FALSE(batch.empty());
        EXPECT_TRUE(batch.front().kind == Kind::request || batch.front().kind == Kind::job)
            << "each process's own root comes first, not " << batch.front().name;
        for (auto& span : batch) spans.push_back(std::move(span));
    }
    EXPECT_EQ(files, 3u);
    ASSERT_FALSE(spans.empty());
    for (const auto& span : spans) {
        // Each span is compared with the first, so one process starting a trace of its own would
        // show up here.
        EXPECT_EQ(span.trace.view(), spans.front().trace.view());
        EXPECT_EQ(span.extra().project, ProjectGroup::key(project.path().string())) << "lands in the project's workspace";
    }

    // A directory iterator has no defined order, so the batches may arrive with the job or the
    // inner request first. The tree must come out the same whichever file was read first.
    const auto trace = Trace::build(spans);
    ASSERT_TRUE(trace.has_value());
    EXPECT_EQ(trace->root().app, "Shop");
    EXPECT_EQ(trace->root().name, "GET /orders/{order}");
    EXPECT_EQ(trace->root().status, 200);
    EXPECT_FALSE(trace->incomplete());
    EXPECT_FALSE(trace->failed());
    EXPECT_EQ(trace->steps().size(), spans.size()) << "every span is in the tree";

    std::multiset<std::string> kinds;
    // Keyed by app and name, as in "Shop orders.show". Spans that share both overwrite each other,
    // so look up only names that occur once. The values point into the trace's steps and must not
    // outlive them.
    std::map<std::string, const Step*> byName;
    for (const auto& step : trace->steps()) {
        kinds.insert(std::string(rawValue(step.span().kind)));
        byName[step.span().app + " " + step.span().name] = &step;
    }
    for (const char* kind : {"request", "boot", "middleware", "sql", "cache", "redis", "http", "event", "view", "job"}) {
        EXPECT_GT(kinds.count(kind), 0u) << kind;
    }
    EXPECT_EQ(kinds.count("request"), 2u);

    // Indexing the map adds a null pointer for a missing name, hence the null check after each
    // lookup. It also means that a name expected to be absent must be tested with count, never
    // indexed first.
    const Step* call = byName["Shop POST http://api.test/charges"];
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->destination, "Api");
    EXPECT_EQ(call->span().status, 201);
    ASSERT_TRUE(call->span().extra().phases.has_value());
    EXPECT_EQ(call->span().extra().phases->size(), 5u);
    // The recorded header is the trace id, a hyphen and the id of the call's own span, not that of
    // the root.
    EXPECT_EQ(contents(out / "header.txt"), trace->root().trace.str() + "-" + call->span().id.str());
    // Where the client's global middleware runs before the call is announced.
    const Step* stock = byName["Shop GET http://localhost:8001/stock"];
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(contents(out / "stock.txt"), trace->root().trace.str() + "-" + stock->span().id.str());
    EXPECT_EQ(contents(out / "outside.txt"), "") << "the trace stays on this machine";

    // An event holds what its listeners did; one nobody listens to is no span.
    const Step* event = byName["Shop App\\Events\\OrderPlaced"];
    const Step* counted = byName["Shop SELECT count(*) from orders"];
    ASSERT_NE(event, nullptr);
    ASSERT_NE(counted, nullptr);
    // A span without a parent falls back to a default Id, so a missing parent shows as a failed
    // comparison instead of an access to an empty optional.
    EXPECT_EQ(counted->span().parent.value_or(Id()).view(), event->id()) << "keywords in capitals";
    EXPECT_EQ(byName.count("Shop App\\Events\\Unheard"), 0u);
    // A view holds the layout its engine rendered inside it.
    const Step* view = byName["Shop orders.show"];
    const Step* layout = byName["Shop layouts.app"];
    ASSERT_NE(view, nullptr);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->span().parent.value_or(Id()).view(), view->id());
    // Together with the check above, this makes the chain root, view, layout; a layout hung
    // directly below the root would fail.
    EXPECT_EQ(view->span().parent.value_or(Id()).view(), trace->root().id.view());

    const Step* job = byName["Shop App\\Jobs\\SendInvoice"];
    ASSERT_NE(job, nullptr);
    // The job reports as the root of its own process, yet its parent is the request that started
    // the trace, so that link has to survive the queue.
    EXPECT_EQ(job->span().parent.value_or(Id()).view(), trace->root().id.view());
    EXPECT_EQ(job->span().extra().queue, "default");
    // Only its presence is checked, since the length of the wait depends on how fast the run was.
    EXPECT_TRUE(job->span().extra().wait.has_value());

    const Step* order = byName["Shop SELECT * FROM orders WHERE id = ?"];
    ASSERT_NE(order, nullptr);
    ASSERT_TRUE(order->span().extra().models.has_value());
    EXPECT_EQ(order->span().extra().models->at("App\\Models\\Order"), 1);

    bool repeated = false;
    // One finding with exactly this title is enough; other findings may stand beside it.
    for (const auto& finding : trace->findings(500)) repeated |= finding.title == "Possible N+1 query";
    EXPECT_TRUE(repeated) << "the three line queries share one fingerprint";
}

TEST(ProviderTemplate, SendsDatagramsWithoutADropFolder) {
    const auto program = php();
    if (!program) GTEST_SKIP() << "php is not installed";
    if (!TraceCoreTests::ownNetwork()) GTEST_SKIP() << "this system allows no network namespace of the test's own";
    // Opened before PHP starts, because a datagram sent to a port nobody has bound is lost. The
    // separate network keeps the fixed port from clashing with other programs on the machine.
    const int socket = TraceCoreTests::receiver(49173);
    ASSERT_GE(socket, 0);
    TraceCoreTests::ScratchFolder project;
    TraceCoreTests::ScratchFolder out;
    const Finished driven = run({program->string(), harness.string(),
                                 (resources / "TallowickServiceProvider.php").string(), project.path().string(),
                                 out.path().string()});
    ASSERT_EQ(driven.status, 0) << driven.output;

    // Loopback datagrams are queued by the time the sender is done.
    std::vector<Span> spans;
    std::size_t datagrams = 0;
    for (const auto& datagram : TraceCoreTests::datagrams(socket, std::chrono::milliseconds(0))) {
        ++datagrams;
        EXPECT_LE(datagram.size(), 8192u);
        for (auto& span : spansOf(datagram)) spans.push_back(std::move(span));
    }
    ::close(socket);
    // A lower bound, not an exact count: the three processes send at least one each, and a larger
    // batch may take several.
    EXPECT_GE(datagrams, 3u);
    const auto trace = Trace::build(spans);
    ASSERT_TRUE(trace.has_value());
    EXPECT_FALSE(trace->incomplete());
    EXPECT_EQ(trace->steps().size(), spans.size());
    // Holds only because this test never creates a folder inside the project.
    EXPECT_TRUE(fs::is_empty(project.path())) << "nothing is written into the project";
}

TEST(ProviderTemplate, SplitsALargeTraceIntoDatagrams) {
    const auto program = php();
    if (!program) GTEST_SKIP() << "php is not installed";
    TraceCoreTests::ScratchFolder project;
    TraceCoreTests::ScratchFolder out;
    project.folder("storage/framework/tallowick");
    const Finished driven = run({program->string(), harness.string(), (resources / "TallowickServiceProvider.php").string(),
                            project.path().string(), out.path().string()});
    ASSERT_EQ(driven.status, 0) << driven.output;

    std::set<std::string> ids;
    std::size_t datagrams = 0;
    for (const auto& entry : fs::directory_iterator(out.path())) {
        // The output folder also receives other files, such as header.txt, which are not span
        // batches. Reading datagrams from files means this test needs neither a socket nor a
        // network of its own.
        if (!entry.path().filename().string().starts_with("datagram-")) continue;
        ++datagrams;
        const std::string bytes = contents(entry.path());
        EXPECT_LE(bytes.size(), 8192u);
        for (const auto& span : spansOf(bytes)) {
            ids.insert(span.id.str());
            // Missing frames count as zero here, so a span that lost them while being split fails
            // just like one with too few.
            EXPECT_EQ(span.frames.value_or(std::vector<std::string>{}).size(), 5u);
        }
    }
    // Without a second datagram the size limit above would say nothing about splitting.
    EXPECT_GT(datagrams, 1u);
    EXPECT_EQ(ids.size(), 300u) << "no span is lost or sent twice";
}

}  // namespace
