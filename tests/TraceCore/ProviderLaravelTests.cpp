// The provider in real Laravel applications: two applications on Debian's framework, the
// newer provider-list layout, connected by the installer, each served by PHP's built-in
// server, the shop calling the inventory over Laravel's HTTP client. What a receiver gets
// must be one trace per request across both, with the findings a developer is promised.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LaravelApps.hpp"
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
using TraceCoreTests::LaravelApp;

struct Received {
    std::vector<std::string> bytes;            // as they arrived
    std::vector<std::vector<Span>> datagrams;  // in arrival order
    std::map<std::string, std::vector<Span>> traces;
};

Received decode(const std::vector<std::string>& datagrams) {
    Received received;
    received.bytes = datagrams;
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

std::string firstFrame(const Span& span) {
    return span.frames && !span.frames->empty() ? std::string(span.frames->front()) : std::string();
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

std::vector<const Step*> all(const Trace& trace, std::string_view app, std::string_view name) {
    std::vector<const Step*> found;
    for (const auto& step : trace.steps()) {
        if (step.span().app == app && step.span().name == name) found.push_back(&step);
    }
    return found;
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

// Makes the folder one that this process and the servers it starts cannot write: a
// read-only mount of its own in a mount namespace of this test's own, or, where the system
// allows none, no write permission. False when neither keeps a write out.
bool unwritable(const fs::path& folder) {
    const bool mounted = ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                         ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (!mounted) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const fs::path probe = folder / "probe";
    if (std::ofstream(probe)) {
        fs::remove(probe);
        return false;
    }
    return true;
}

// The shop and the inventory, connected by the installer, served while a test sends its
// requests, with a receiver on Tallowick's port in a network of the test's own when the
// system allows one, so that a running Tallowick neither steals nor sees the spans.
class ProviderLaravel : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = TraceCoreTests::php();
        if (!found) GTEST_SKIP() << "php is not installed; scripts/setup installs it with Laravel";
        php_ = *found;
        ASSERT_EQ(TraceCoreTests::missingPhpParts(php_), "")
            << "scripts/setup installs Debian's Laravel, Guzzle and PHP's extensions";
        TraceCoreTests::ownNetwork();
        socket_ = TraceCoreTests::receiver(49173);
        ASSERT_GE(socket_, 0) << "127.0.0.1:49173 is taken and no network namespace could be made";
        shopPort_ = TraceCoreTests::freePort();
        do inventoryPort_ = TraceCoreTests::freePort();
        while (inventoryPort_ == shopPort_);
        do closedPort_ = TraceCoreTests::freePort();
        while (closedPort_ == shopPort_ || closedPort_ == inventoryPort_);
        peer_ = "http://127.0.0.1:" + std::to_string(inventoryPort_);
        closed_ = "http://127.0.0.1:" + std::to_string(closedPort_);
    }
    void TearDown() override {
        if (socket_ >= 0) ::close(socket_);
    }

    // Both applications, the shop with the budgets or settings given.
    void build(const std::string& shopEnvironment = {}) {
        ASSERT_NO_THROW(shop_ = TraceCoreTests::laravelApp(
                            php_, scratch_ / "shop",
                            "APP_NAME=Shop\nPEER_URL=" + peer_ + "\nCLOSED_URL=" + closed_ + "\n" + shopEnvironment));
        ASSERT_NO_THROW(inventory_ = TraceCoreTests::laravelApp(php_, scratch_ / "inventory", "APP_NAME=Inventory\n"));
    }

    // Serves both while the requests go to the shop, each expecting its status, and
    // returns every datagram that came until none came for the quiet period.
    Received serve(const std::vector<std::pair<std::string, int>>& requests, const std::function<void()>& more = {},
                   std::chrono::milliseconds quiet = std::chrono::milliseconds(500)) {
        std::vector<std::string> datagrams;
        {
            const TraceCoreTests::Server shop(php_, shop_.folder, shopPort_);
            const TraceCoreTests::Server inventory(php_, inventory_.folder, inventoryPort_);
            EXPECT_TRUE(shop.up() && inventory.up()) << shop.log() << inventory.log();
            for (const auto& [path, status] : requests) {
                const auto reply = TraceCoreTests::get(shopPort_, path);
                replies_[path] = reply.text;
                EXPECT_EQ(reply.status, status) << path << "\n" << reply.text.substr(0, 2000) << shop.log();
            }
            if (more) more();
            datagrams = TraceCoreTests::datagrams(socket_, quiet);
        }
        return decode(datagrams);
    }

    // Each trace, complete and whole, by its root's name.
    std::map<std::string, Trace> traces(const Received& received) const {
        std::map<std::string, Trace> built;
        for (const auto& [id, spans] : received.traces) {
            const auto trace = Trace::build(spans);
            EXPECT_TRUE(trace.has_value()) << id;
            if (!trace) continue;
            EXPECT_EQ(trace->steps().size(), spans.size())
                << "every span of " << trace->root().name << " is in its tree";
            EXPECT_FALSE(trace->incomplete()) << trace->root().name;
            EXPECT_FALSE(has(titles(*trace), "Incomplete capture")) << trace->root().name;
            EXPECT_EQ(trace->root().app, "Shop");
            for (const auto& span : spans) {
                EXPECT_EQ(span.extra().project,
                          ProjectGroup::key((span.app == "Shop" ? shop_ : inventory_).folder.string()));
                for (const unsigned char byte : span.name.str())
                    EXPECT_GE(byte, 0x20) << "a control character in " << span.name;
            }
            built.emplace(trace->root().name, *trace);
        }
        return built;
    }

    fs::path php_;
    TraceCoreTests::ScratchFolder scratch_;
    int socket_ = -1;
    std::uint16_t shopPort_ = 0, inventoryPort_ = 0, closedPort_ = 0;
    std::string peer_, closed_;
    LaravelApp shop_, inventory_;
    std::map<std::string, std::string> replies_;
};

TEST_F(ProviderLaravel, TracesRequestsOfTwoConnectedApplications) {
    build(
        "TALLOWICK_REQUEST_MS=60000\nTALLOWICK_MEMORY_MB=1\nTALLOWICK_HTTP_MS=30000\n"
        "TALLOWICK_QUERY_MS=30000\nTALLOWICK_MIDDLEWARE_MS=30000\nTALLOWICK_QUERIES=5\n");
    ASSERT_FALSE(::testing::Test::HasFailure());
    const Received received =
        serve({{"/orders", 200},
               {"/checkout", 200},
               {"/report", 200},
               {"/fail", 500},
               {"/caf%C3%A9", 404},
               {"/a%00b%0Ac%1Bd", 404}},
              [&] {
                  // The database queue's worker runs the job that the checkout queued.
                  const auto worker = TraceCoreTests::run(
                      {php_.string(), (shop_.folder / "artisan").string(), "queue:work", "database", "--once"});
                  EXPECT_EQ(worker.status, 0) << worker.output;
                  EXPECT_NE(worker.output.find("Processed"), std::string::npos) << worker.output;
              });
    const auto traces = this->traces(received);
    for (const auto& [name, trace] : traces) {
        for (const auto& step : trace.steps()) {
            const Span& span = step.span();
            if (span.kind == Kind::event) {
                EXPECT_FALSE(span.name.starts_with("Illuminate\\") || span.name.starts_with("eloquent."))
                    << "the framework's own events are no spans: " << span.name;
            }
        }
        // Each application sends the datagram that holds its root first: the shop's the
        // trace's root, the inventory's the request it served.
        for (const std::string app : {"Shop", "Inventory"}) {
            const auto first = std::find_if(
                received.datagrams.begin(), received.datagrams.end(),
                [&](const auto& batch) { return batch.front().trace.str() == trace.id() && batch.front().app == app; });
            if (first == received.datagrams.end()) continue;
            EXPECT_EQ(first->front().kind, Kind::request) << app << " " << name;
            if (app == "Shop") {
                EXPECT_EQ(first->front().id.view(), trace.root().id.view()) << name;
            }
        }
    }
    ASSERT_EQ(traces.size(), 6u) << "one trace per request, the inventory's work and the job joined in";

    {
        SCOPED_TRACE("a lazily loaded relation in a loop, rendered with a layout, partials, a component and a query");
        const Trace& trace = traces.at("GET /orders");
        const Span& root = trace.root();
        EXPECT_EQ(root.status, 200);
        ASSERT_TRUE(root.extra().limits.has_value());
        const SpanMap<double> limits = {{"requestMs", 60000}, {"memoryMB", 1},         {"httpMs", 30000},
                                        {"queryMs", 30000},   {"middlewareMs", 30000}, {"queries", 5}};
        EXPECT_EQ(*root.extra().limits, limits) << "the budgets of .env";
        int lazy = 0;
        for (const auto& step : trace.steps()) {
            if (step.span().kind == Kind::sql && step.span().lazy == true) {
                ++lazy;
                EXPECT_TRUE(step.span().name.starts_with("SELECT * from \"customers\"")) << step.span().name;
                EXPECT_EQ(firstFrame(step.span()), "routes/web.php:20");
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
        EXPECT_TRUE(has(found, "Query count over budget")) << "8 queries over TALLOWICK_QUERIES=5";
        EXPECT_TRUE(has(found, "Memory over budget")) << "over TALLOWICK_MEMORY_MB=1";
        EXPECT_FALSE(has(found, "Duration over budget"));

        // The route's own middleware is timed up to the controller, which runs after it, and
        // still does its work on the response.
        const Step* route = find(trace, "Shop", "Route middleware");
        ASSERT_NE(route, nullptr);
        EXPECT_TRUE(parentIs(*route, trace.steps().front()));
        for (const auto& step : trace.steps()) {
            if (step.span().kind == Kind::sql) {
                EXPECT_GE(step.span().start, route->span().end()) << step.span().name;
            }
        }
        EXPECT_NE(replies_["/orders"].find("X-Shop: stamped"), std::string::npos);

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
            // Views, and the one query the page runs itself.
            EXPECT_TRUE(child->span().kind == Kind::view || child->span().kind == Kind::sql) << child->span().name;
            if (child->span().kind == Kind::view) {
                EXPECT_GT(child->span().duration, 0) << child->span().name;
            }
            rows += child->span().name == "partials.row";
            nested += child->span().duration;
            expectWithin(*child, *page);
        }
        EXPECT_EQ(rows, 6);
        EXPECT_GE(page->span().duration, nested);
        // A query the view runs points at its template, not at the compiled view or the
        // route, on the line after a component that Blade compiles to many.
        const Step* counted = find(trace, "Shop", "SELECT count(*) as aggregate from \"customers\"");
        ASSERT_NE(counted, nullptr);
        expectWithin(*counted, *page);
        EXPECT_EQ(firstFrame(counted->span()), "resources/views/orders.blade.php:10");
    }
    {
        SCOPED_TRACE("a call to the inventory, cache lookups, an event, a job run at once and one queued");
        const Trace& trace = traces.at("GET /checkout");
        const Step& root = trace.steps().front();
        const Step* call = find(trace, "Shop", "GET " + peer_ + "/stock/7");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->span().status, 200);
        EXPECT_EQ(call->destination, "Inventory");
        EXPECT_EQ(call->span().extra().phases ? call->span().extra().phases->size() : 0u, 5u)
            << "DNS, Connect, TLS, First byte, Download";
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
        const Trace& missing = traces.at("GET /café");
        EXPECT_EQ(missing.root().status, 404) << "named by the path as typed";
        // No route event comes on Laravel 8: the global middleware ends where routing
        // begins, and the error page is drawn beside it.
        const Step* global = find(missing, "Shop", "Global middleware");
        const Step* page = find(missing, "Shop", "errors::404");
        ASSERT_TRUE(global && page);
        EXPECT_TRUE(parentIs(*global, missing.steps().front()));
        EXPECT_TRUE(parentIs(*page, missing.steps().front()));
        EXPECT_LE(global->span().end(), page->span().start);
    }
    {
        SCOPED_TRACE("control characters in the path, drawn alike everywhere");
        EXPECT_EQ(traces.count("GET /a%00b%0Ac%1Bd"), 1u);
    }

    // Disconnecting gives the provider list back byte for byte and removes the provider.
    for (const LaravelApp* project : {&shop_, &inventory_}) {
        Connector(project->folder, contents(TraceCoreTests::providerTemplate)).disconnect();
        EXPECT_EQ(contents(project->folder / "bootstrap/providers.php"), project->list);
        EXPECT_FALSE(fs::exists(project->folder / "app/Providers/TallowickServiceProvider.php"));
    }
}

TEST_F(ProviderLaravel, TimesEveryAttemptHopAndPooledCall) {
    build();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const Received received = serve({{"/retry", 200}, {"/pool", 200}, {"/redirected", 200}, {"/secret", 200}}, {},
                                    std::chrono::milliseconds(1500));
    const auto traces = this->traces(received);
    ASSERT_EQ(traces.size(), 4u) << "the callee's requests join the calls' traces";
    {
        SCOPED_TRACE("three attempts at an endpoint that fails");
        const Trace& trace = traces.at("GET /retry");
        EXPECT_EQ(replies_["/retry"].substr(replies_["/retry"].find("\r\n\r\n") + 4), "gave up after 500");
        const auto attempts = all(trace, "Shop", "GET " + peer_ + "/boom");
        ASSERT_EQ(attempts.size(), 3u);
        for (const Step* attempt : attempts) {
            EXPECT_EQ(attempt->span().status, 500);
            EXPECT_TRUE(parentIs(*attempt, trace.steps().front()));
            const auto served = children(trace, *attempt);
            ASSERT_EQ(served.size(), 1u);
            EXPECT_EQ(served.front()->span().name, "GET /boom");
            EXPECT_EQ(served.front()->span().status, 500);
            expectWithin(*served.front(), *attempt);
        }
        const auto found = titles(trace);
        EXPECT_EQ(std::count(found.begin(), found.end(), "HTTP 500"), 6) << "each attempt and each answer";
    }
    {
        SCOPED_TRACE("a pool with an answered, a refused and a timed-out call");
        const Trace& trace = traces.at("GET /pool");
        const Step* answered = find(trace, "Shop", "GET " + peer_ + "/stock/1");
        const Step* refused = find(trace, "Shop", "GET " + closed_ + "/stock/2");
        const Step* waited = find(trace, "Shop", "GET " + peer_ + "/slow");
        ASSERT_TRUE(answered && refused && waited);
        EXPECT_EQ(answered->span().status, 200);
        EXPECT_EQ(refused->span().status, 0) << "no response came";
        EXPECT_EQ(waited->span().status, 0) << "no response came in time";
        EXPECT_GE(waited->span().duration, 250000);
        EXPECT_TRUE(children(trace, *refused).empty());
        const Step* stock = find(trace, "Inventory", "GET /stock/{sku}");
        const Step* slow = find(trace, "Inventory", "GET /slow");
        ASSERT_TRUE(stock && slow);
        expectWithin(*stock, *answered);
        EXPECT_TRUE(parentIs(*slow, *waited)) << "the callee goes on after the caller gave up";
        const auto found = titles(trace);
        EXPECT_EQ(std::count(found.begin(), found.end(), "Failed"), 2);
    }
    {
        SCOPED_TRACE("a call answered with a redirect, named for the URL called and covering both hops");
        const Trace& trace = traces.at("GET /redirected");
        std::vector<const Step*> calls;
        for (const auto& step : trace.steps()) {
            if (step.span().kind == Kind::http) calls.push_back(&step);
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls.front()->span().name, "GET " + peer_ + "/redir");
        EXPECT_EQ(calls.front()->span().status, 200);
        const Step* redirect = find(trace, "Inventory", "GET /redir");
        const Step* target = find(trace, "Inventory", "GET /stock/{sku}");
        ASSERT_TRUE(redirect && target);
        EXPECT_EQ(redirect->span().status, 302);
        expectWithin(*redirect, *calls.front());
        expectWithin(*target, *calls.front());
    }
    {
        SCOPED_TRACE("a URL with a user and password");
        const Trace& trace = traces.at("GET /secret");
        const Step* call = find(trace, "Shop", "GET " + peer_ + "/stock/5");
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->destination, "Inventory");
        for (const auto& bytes : received.bytes) {
            EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos) << bytes.substr(0, 300);
            EXPECT_EQ(bytes.find("admin:"), std::string::npos) << bytes.substr(0, 300);
        }
    }
}

TEST_F(ProviderLaravel, KeepsStreamedAndAfterResponseWorkInTheRequest) {
    build();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto traces = this->traces(serve({{"/export", 200}, {"/later", 200}}));
    ASSERT_EQ(traces.size(), 2u);
    {
        SCOPED_TRACE("the queries of a streamed download");
        const Trace& trace = traces.at("GET /export");
        EXPECT_EQ(replies_["/export"].substr(replies_["/export"].find("\r\n\r\n") + 4), "1,Ada\n2,Grace\n3,Edsger\n");
        int queries = 0;
        for (const auto& step : trace.steps()) {
            if (step.span().kind != Kind::sql) continue;
            ++queries;
            expectWithin(step, trace.steps().front());
        }
        EXPECT_EQ(queries, 4);
    }
    {
        SCOPED_TRACE("a job dispatched for after the response, and a terminating callback");
        const Trace& trace = traces.at("GET /later");
        const Step& root = trace.steps().front();
        const Step* job = find(trace, "Shop", "App\\Jobs\\SendInvoice");
        const Step* read = find(trace, "Shop", "SELECT \"invoiced\" from \"orders\" where \"id\" = ? limit 1");
        ASSERT_TRUE(job && read);
        for (const Step* after : {job, read}) {
            EXPECT_TRUE(parentIs(*after, root)) << after->span().name;
            EXPECT_GE(after->span().start, root.span().end()) << after->span().name << " runs after the response";
        }
        const auto work = children(trace, *job);
        ASSERT_EQ(work.size(), 1u);
        EXPECT_EQ(work.front()->span().name, "UPDATE \"orders\" set \"invoiced\" = ? where \"id\" = ?");
        EXPECT_LE(job->span().end(), read->span().start) << "in the order the application left them";
    }
}

TEST_F(ProviderLaravel, ReportsNoRepeatedWorkForBatchedReads) {
    build();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto traces = this->traces(serve({{"/chunked", 200}}));
    ASSERT_EQ(traces.size(), 1u);
    const Trace& trace = traces.at("GET /chunked");
    // chunk(), chunkById(), the query builder's chunk(), lazy() and cursor(): 5 + 5 + 5 + 5
    // + 1 pages, and a customer loaded for each of the 20 orders inside the first.
    EXPECT_EQ(trace.queryCount(), 41);
    for (const auto& step : trace.steps()) {
        const Span& span = step.span();
        if (span.kind == Kind::sql && span.lazy != true) {
            EXPECT_FALSE(span.fingerprint.has_value()) << "a page of a batched read: " << span.name;
        }
    }
    std::vector<Finding> repeated;
    for (const auto& finding : trace.findings(500)) {
        if (finding.title == "Possible N+1 query" || finding.title == "Repeated query pattern")
            repeated.push_back(finding);
    }
    ASSERT_EQ(repeated.size(), 1u) << "only the loop inside the batches";
    EXPECT_EQ(repeated.front().title, "Possible N+1 query");
    EXPECT_NE(repeated.front().detail.find("20 calls"), std::string::npos) << repeated.front().detail;
    EXPECT_NE(repeated.front().detail.find("Eloquent lazy loading detected."), std::string::npos)
        << repeated.front().detail;
}

TEST_F(ProviderLaravel, SendsDatagramsWhenTheDropFolderTakesNoFile) {
    build();
    ASSERT_FALSE(::testing::Test::HasFailure());
    const fs::path drop = scratch_.folder("shop/storage/framework/tallowick");
    if (!unwritable(drop)) GTEST_SKIP() << "this system leaves no way to make a folder read-only";
    const auto traces = this->traces(serve({{"/orders", 200}, {"/checkout", 200}}));
    EXPECT_EQ(traces.size(), 2u) << "every trace comes over UDP";
    EXPECT_TRUE(fs::is_empty(drop));
    const fs::path log = shop_.folder / "storage/logs/laravel.log";
    EXPECT_TRUE(!fs::exists(log) || fs::is_empty(log)) << contents(log);
    EXPECT_NE(replies_["/orders"].find("<li>Order 6 for Frances</li>"), std::string::npos) << "the page is unchanged";
    ::umount2(drop.c_str(), MNT_DETACH);
    fs::permissions(drop, fs::perms::owner_all);
}

TEST_F(ProviderLaravel, KeepsBudgetsUnderACachedConfiguration) {
    build("TALLOWICK_REQUEST_MS=1\nTALLOWICK_QUERIES=2\n");
    ASSERT_FALSE(::testing::Test::HasFailure());
    // The environment is read no more once the configuration is cached.
    const auto cached = TraceCoreTests::run({php_.string(), (shop_.folder / "artisan").string(), "config:cache"});
    ASSERT_EQ(cached.status, 0) << cached.output;
    ASSERT_TRUE(fs::exists(shop_.folder / "bootstrap/cache/config.php"));
    const auto traces = this->traces(serve({{"/orders", 200}}));
    ASSERT_EQ(traces.size(), 1u);
    const Trace& trace = traces.at("GET /orders");
    ASSERT_TRUE(trace.root().extra().limits.has_value());
    const SpanMap<double> limits = {{"requestMs", 1}, {"queries", 2}};
    EXPECT_EQ(*trace.root().extra().limits, limits);
    const auto found = titles(trace);
    EXPECT_TRUE(has(found, "Duration over budget"));
    EXPECT_TRUE(has(found, "Query count over budget"));
    const auto cleared = TraceCoreTests::run({php_.string(), (shop_.folder / "artisan").string(), "config:clear"});
    EXPECT_EQ(cleared.status, 0) << cleared.output;
}

}  // namespace
