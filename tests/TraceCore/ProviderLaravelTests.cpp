// The provider in real Laravel applications: two applications on Debian's framework, the
// newer provider-list layout, connected by the installer, each served by PHP's built-in
// server, the shop calling the inventory over Laravel's HTTP client. What a receiver gets
// must be one trace per request across both, with the findings a developer is promised.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PhpSupport.hpp"
#include "ScratchFolder.hpp"
#include "TraceCore/Connector.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Projects.hpp"
#include "TraceCore/Trace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace TraceCore;
using TraceCoreTests::contents;

const fs::path skeleton = fs::path(TALLOWICK_FIXTURES) / "provider/laravel";
const fs::path providerTemplate = fs::path(TALLOWICK_FIXTURES) / "../../resources/provider/TallowickServiceProvider.php";

// What Debian's packages must give PHP for these applications; empty when all is there.
std::string missingPhpParts(const fs::path& php) {
    const auto probe = TraceCoreTests::run(
        {php.string(), "-r",
         "foreach (['Illuminate/autoload.php', 'GuzzleHttp/autoload.php'] as $f) "
         "{ if (!stream_resolve_include_path($f)) echo $f, ' '; } "
         "foreach (['pdo_sqlite', 'mbstring', 'dom', 'curl'] as $e) { if (!extension_loaded($e)) echo $e, ' '; }"});
    return probe.status == 0 ? probe.output : "php fails: " + probe.output;
}

struct Project {
    fs::path folder;
    std::string list;  // bootstrap/providers.php before connecting
};

// A copy of the skeleton with its environment and database, connected by the installer.
Project application(const fs::path& php, const fs::path& folder, const std::string& environment) {
    fs::copy(skeleton, folder, fs::copy_options::recursive);
    for (const char* made : {"storage/framework/views", "storage/framework/cache/data", "storage/logs", "bootstrap/cache"}) {
        fs::create_directories(folder / made);
    }
    std::ofstream(folder / ".env") << "APP_ENV=local\nAPP_KEY=base64:c2hvcC1hbmQtaW52ZW50b3J5LWtleS0zMi1ieXRlcyE=\n"
                                   << environment;
    const auto seeded = TraceCoreTests::run({php.string(), (folder / "database/seed.php").string()});
    EXPECT_EQ(seeded.status, 0) << seeded.output;
    Project project{folder, contents(folder / "bootstrap/providers.php")};
    Connector(folder, contents(providerTemplate)).connect();
    return project;
}

struct Received {
    std::vector<std::vector<Span>> datagrams;  // in arrival order
    std::map<std::string, std::vector<Span>> traces;
};

Received decode(const std::vector<std::string>& datagrams) {
    Received received;
    for (const auto& bytes : datagrams) {
        EXPECT_LE(bytes.size(), 8192u) << "a datagram this long is lost";
        auto spans = Json::decodeSpans(bytes);
        EXPECT_TRUE(spans.has_value()) << bytes.substr(0, 300);
        if (!spans || spans->empty()) continue;
        for (const auto& span : *spans) {
            EXPECT_TRUE(span.valid()) << span.name;
            EXPECT_EQ(span.trace.view(), spans->front().trace.view()) << "one trace per datagram";
            received.traces[span.trace.str()].push_back(span);
        }
        received.datagrams.push_back(std::move(*spans));
    }
    return received;
}

std::string connectionOf(const Span& span) {
    return span.connection ? std::string(std::string_view(*span.connection)) : std::string();
}

const Step* find(const Trace& trace, std::string_view app, std::string_view name, std::string_view connection = {}) {
    for (const auto& step : trace.steps()) {
        const Span& span = step.span();
        if (span.app == app && span.name == name && (connection.empty() || connectionOf(span) == connection)) {
            return &step;
        }
    }
    return nullptr;
}

std::vector<const Step*> children(const Trace& trace, const Step& parent) {
    std::vector<const Step*> found;
    for (const auto& step : trace.steps()) {
        if (step.span().parent && step.span().parent->view() == parent.id()) found.push_back(&step);
    }
    return found;
}

bool parentIs(const Step& child, const Step& parent) {
    return child.span().parent && child.span().parent->view() == parent.id();
}

// The child ran inside its parent's interval, which a span closed too early cannot hold.
void expectWithin(const Step& child, const Step& parent) {
    EXPECT_TRUE(parentIs(child, parent)) << child.span().name << " under " << parent.span().name;
    EXPECT_GE(child.span().start, parent.span().start) << child.span().name;
    EXPECT_LE(child.span().end(), parent.span().end() + 1) << child.span().name;
}

std::vector<std::string> titles(const Trace& trace) {
    std::vector<std::string> found;
    for (const auto& finding : trace.findings(500)) found.push_back(finding.title);
    return found;
}

bool has(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(ProviderLaravel, TracesRequestsOfTwoConnectedApplications) {
    const auto php = TraceCoreTests::php();
    if (!php) GTEST_SKIP() << "php is not installed; scripts/setup installs it with Laravel";
    const std::string missing = missingPhpParts(*php);
    ASSERT_EQ(missing, "") << "scripts/setup installs Debian's Laravel, Guzzle and PHP's extensions";

    // The receiver holds Tallowick's own port, in a network of this test's own when the
    // system allows one, so that a running Tallowick neither steals nor sees the spans.
    TraceCoreTests::ownNetwork();
    const int socket = TraceCoreTests::receiver(49173);
    ASSERT_GE(socket, 0) << "127.0.0.1:49173 is taken and no network namespace could be made";

    TraceCoreTests::ScratchFolder scratch;
    const std::uint16_t shopPort = TraceCoreTests::freePort();
    const std::uint16_t inventoryPort = TraceCoreTests::freePort();
    const std::string peer = "http://127.0.0.1:" + std::to_string(inventoryPort);
    const Project shop = application(*php, scratch / "shop",
                                     "APP_NAME=Shop\nPEER_URL=" + peer +
                                         "\nTALLOWICK_REQUEST_MS=60000\nTALLOWICK_MEMORY_MB=1\nTALLOWICK_HTTP_MS=30000\n"
                                         "TALLOWICK_QUERY_MS=30000\nTALLOWICK_MIDDLEWARE_MS=30000\nTALLOWICK_QUERIES=5\n");
    const Project inventory = application(*php, scratch / "inventory", "APP_NAME=Inventory\n");
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::vector<std::string> datagrams;
    {
        const TraceCoreTests::Server shopServer(*php, shop.folder, shopPort);
        const TraceCoreTests::Server inventoryServer(*php, inventory.folder, inventoryPort);
        ASSERT_TRUE(shopServer.up() && inventoryServer.up()) << shopServer.log() << inventoryServer.log();
        const std::vector<std::pair<std::string, int>> requests = {
            {"/orders", 200}, {"/checkout", 200}, {"/report", 200}, {"/fail", 500}, {"/caf%C3%A9", 404}};
        for (const auto& [path, status] : requests) {
            const auto reply = TraceCoreTests::get(shopPort, path);
            EXPECT_EQ(reply.status, status) << path << "\n" << reply.text.substr(0, 2000) << shopServer.log();
        }
        // The database queue's worker runs the job that the checkout queued.
        const auto worker =
            TraceCoreTests::run({php->string(), (shop.folder / "artisan").string(), "queue:work", "database", "--once"});
        EXPECT_EQ(worker.status, 0) << worker.output;
        EXPECT_NE(worker.output.find("Processed"), std::string::npos) << worker.output;
        datagrams = TraceCoreTests::datagrams(socket, std::chrono::milliseconds(500));
    }
    ::close(socket);

    const Received received = decode(datagrams);
    std::map<std::string, Trace> traces;  // by the root's name
    for (const auto& entry : received.traces) {
        // Named, not bound: clang does not let a lambda capture a structured binding.
        const std::string& id = entry.first;
        const auto& spans = entry.second;
        const auto trace = Trace::build(spans);
        ASSERT_TRUE(trace.has_value()) << id;
        EXPECT_EQ(trace->steps().size(), spans.size()) << "every span of " << trace->root().name << " is in its tree";
        EXPECT_FALSE(trace->incomplete()) << trace->root().name;
        EXPECT_EQ(trace->root().app, "Shop");
        traces.emplace(trace->root().name, *trace);
        for (const auto& span : spans) {
            EXPECT_EQ(span.extra().project, ProjectGroup::key((span.app == "Shop" ? shop : inventory).folder.string()));
            if (span.kind == Kind::event) {
                EXPECT_FALSE(span.name.starts_with("Illuminate\\") || span.name.starts_with("eloquent."))
                    << "the framework's own events are no spans: " << span.name;
            }
        }
        // Each application sends the datagram that holds its root first: the shop's the
        // trace's root, the inventory's the request it served.
        for (const std::string app : {"Shop", "Inventory"}) {
            const auto first = std::find_if(received.datagrams.begin(), received.datagrams.end(), [&](const auto& batch) {
                return batch.front().trace.str() == id && batch.front().app == app;
            });
            if (first == received.datagrams.end()) continue;
            EXPECT_EQ(first->front().kind, Kind::request) << app << " " << trace->root().name;
            if (app == "Shop") {
                EXPECT_EQ(first->front().id.view(), trace->root().id.view()) << trace->root().name;
            }
        }
    }
    ASSERT_EQ(traces.size(), 5u) << "one trace per request, the inventory's work and the job joined in";

    {
        SCOPED_TRACE("a lazily loaded relation in a loop, rendered with a layout, partials and a component");
        const Trace& trace = traces.at("GET /orders");
        const Span& root = trace.root();
        EXPECT_EQ(root.status, 200);
        ASSERT_TRUE(root.extra().limits.has_value());
        const SpanMap<double> limits = {{"requestMs", 60000}, {"memoryMB", 1},     {"httpMs", 30000},
                                        {"queryMs", 30000},   {"middlewareMs", 30000}, {"queries", 5}};
        EXPECT_EQ(*root.extra().limits, limits) << "the budgets of .env";
        int lazy = 0;
        for (const auto& step : trace.steps()) {
            if (step.span().kind == Kind::sql && step.span().lazy == true) {
                ++lazy;
                EXPECT_TRUE(step.span().name.starts_with("SELECT * from \"customers\"")) << step.span().name;
            }
        }
        EXPECT_EQ(lazy, 6);
        bool plusOne = false;
        for (const auto& finding : trace.findings(500)) {
            if (finding.title != "Possible N+1 query") continue;
            plusOne = true;
            EXPECT_NE(finding.detail.find("6 calls"), std::string::npos) << finding.detail;
            EXPECT_NE(finding.detail.find("Eloquent lazy loading detected."), std::string::npos) << finding.detail;
        }
        EXPECT_TRUE(plusOne);
        const auto found = titles(trace);
        EXPECT_TRUE(has(found, "Query count over budget")) << "7 queries over TALLOWICK_QUERIES=5";
        EXPECT_TRUE(has(found, "Memory over budget")) << "over TALLOWICK_MEMORY_MB=1";
        EXPECT_FALSE(has(found, "Duration over budget"));

        const Step* page = find(trace, "Shop", "orders");
        const Step* layout = find(trace, "Shop", "layouts.app");
        const Step* header = find(trace, "Shop", "partials.header");
        const Step* badge = find(trace, "Shop", "components.badge");
        ASSERT_TRUE(page && layout && header && badge);
        EXPECT_TRUE(parentIs(*page, trace.steps().front()));
        // Blade renders a layout at the end of the view that extends it, and the partials
        // and components of its sections before.
        expectWithin(*layout, *page);
        expectWithin(*header, *layout);
        expectWithin(*badge, *page);
        int rows = 0;
        double nested = 0;
        for (const Step* child : children(trace, *page)) {
            EXPECT_EQ(child->span().kind, Kind::view);
            EXPECT_GT(child->span().duration, 0) << child->span().name;
            rows += child->span().name == "partials.row";
            nested += child->span().duration;
            expectWithin(*child, *page);
        }
        EXPECT_EQ(rows, 6);
        EXPECT_GE(page->span().duration, nested);
    }
    {
        SCOPED_TRACE("a call to the inventory, cache lookups, an event, a job run at once and one queued");
        const Trace& trace = traces.at("GET /checkout");
        const Step& root = trace.steps().front();
        const Step* call = find(trace, "Shop", "GET " + peer + "/stock/7");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->span().status, 200);
        EXPECT_EQ(call->destination, "Inventory");
        EXPECT_EQ(call->span().extra().phases ? call->span().extra().phases->size() : 0u, 5u) << "DNS, Connect, TLS, First byte, Download";
        const Step* served = find(trace, "Inventory", "GET /stock/{sku}");
        ASSERT_NE(served, nullptr);
        expectWithin(*served, *call);
        EXPECT_FALSE(served->span().extra().limits.has_value()) << "the inventory sets no budgets";
        const Step* counted = find(trace, "Inventory", "SELECT count(*) as aggregate from \"orders\"");
        ASSERT_NE(counted, nullptr);
        EXPECT_TRUE(parentIs(*counted, *served));

        std::vector<std::string> lookups;
        for (const Step* child : children(trace, root)) {
            if (child->span().kind != Kind::cache) continue;
            lookups.push_back(child->span().name.str());
            EXPECT_GT(child->span().duration, 0) << "timed around the store: " << child->span().name;
        }
        EXPECT_EQ(lookups, (std::vector<std::string>{"Miss", "Write", "Hit"}));

        const Step* event = find(trace, "Shop", "App\\Events\\OrderPlaced");
        const Step* listened = find(trace, "Shop", "SELECT count(*) as aggregate from \"orders\" where \"id\" <= ?");
        ASSERT_TRUE(event && listened);
        EXPECT_TRUE(parentIs(*event, root));
        EXPECT_GE(event->span().duration, 2000) << "the listener sleeps 2 ms";
        expectWithin(*listened, *event);

        const Step* now = find(trace, "Shop", "App\\Jobs\\SendInvoice", "sync");
        const Step* later = find(trace, "Shop", "App\\Jobs\\SendInvoice", "database");
        ASSERT_TRUE(now && later);
        EXPECT_TRUE(parentIs(*now, root));
        EXPECT_TRUE(parentIs(*later, root)) << "the worker's job joins the request that queued it";
        EXPECT_EQ(later->span().extra().queue, "default");
        EXPECT_EQ(later->span().extra().attempt, 1);
        EXPECT_TRUE(later->span().extra().wait.has_value());
        EXPECT_FALSE(later->span().status.has_value());
        for (const Step* job : {now, later}) {
            const auto work = children(trace, *job);
            EXPECT_TRUE(std::any_of(work.begin(), work.end(), [](const Step* step) {
                return step->span().name == "UPDATE \"orders\" set \"invoiced\" = ? where \"id\" = ?";
            })) << connectionOf(job->span());
        }
    }
    {
        SCOPED_TRACE("a trace too large for one datagram");
        const Trace& trace = traces.at("GET /report");
        const auto count = std::count_if(received.datagrams.begin(), received.datagrams.end(),
                                         [&](const auto& batch) { return batch.front().trace.str() == trace.id(); });
        EXPECT_GT(count, 1);
        EXPECT_EQ(trace.queryCount(), 80);
    }
    {
        SCOPED_TRACE("a failure and a route that matches nothing");
        const Trace& failed = traces.at("GET /fail");
        EXPECT_EQ(failed.root().status, 500);
        EXPECT_TRUE(failed.failed());
        bool error = false;
        for (const auto& finding : failed.findings(500)) error |= finding.title == "HTTP 500" && finding.error;
        EXPECT_TRUE(error);
        EXPECT_EQ(traces.at("GET /café").root().status, 404) << "named by the path as typed";
    }

    // Disconnecting gives the provider list back byte for byte and removes the provider.
    for (const Project* project : {&shop, &inventory}) {
        Connector(project->folder, contents(providerTemplate)).disconnect();
        EXPECT_EQ(contents(project->folder / "bootstrap/providers.php"), project->list);
        EXPECT_FALSE(fs::exists(project->folder / "app/Providers/TallowickServiceProvider.php"));
    }
}

}  // namespace
