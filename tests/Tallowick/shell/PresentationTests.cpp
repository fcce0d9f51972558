#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "shell/Presentation.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using TraceCore::Kind;
using TraceCore::Span;
using TraceCore::Testing::named;

namespace {

struct ElapsedCase {
    double microseconds;
    const char* text;
};

const ElapsedCase elapsedCases[] = {
    {0, "0.0 ms"},
    {-0.0, "-0.0 ms"},
    {0.4, "0 \u00B5s"},
    {1, "1 \u00B5s"},
    {999.4, "999 \u00B5s"},
    {999.7, "1000 \u00B5s"},
    {1000, "1.0 ms"},
    {12345, "12.3 ms"},
    {99999, "100.0 ms"},
    {100000, "100 ms"},
    {999999, "1000 ms"},
    {1000000, "1.00 s"},
    {1234567, "1.23 s"},
    {86400000000, "86400.00 s"},
    {1e15, "1000000000.00 s"},
    {-1500, "-1.5 ms"},
    {-2000000, "-2000.0 ms"},
    {std::numeric_limits<double>::quiet_NaN(), "nan ms"},
    {std::numeric_limits<double>::infinity(), "inf s"},
    {-std::numeric_limits<double>::infinity(), "-inf ms"},
};

void expectElapsedTable() {
    for (const auto& c : elapsedCases) EXPECT_EQ(elapsed(c.microseconds), c.text) << c.microseconds;
}

// A C++ locale whose numbers use "," and group thousands with ".".
struct CommaDecimals : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

}  // namespace

TEST(Elapsed, FormatsEveryRangeAndBoundary) { expectElapsedTable(); }

TEST(Elapsed, MicroSignIsU00B5) { EXPECT_EQ(elapsed(5), "5 \xC2\xB5s"); }

TEST(Elapsed, IgnoresTheUserLocale) {
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    const std::locale savedCpp;
    const QLocale savedQt;

    bool commaC = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            commaC = *std::localeconv()->decimal_point == ',';
            if (commaC) break;
        }
    }
    std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    if (!commaC) ADD_FAILURE() << "no comma-decimal C locale installed (locales-all)";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (commaC) {
        EXPECT_STREQ(probe, "1,5");  // the locale really is in force
    }
    expectElapsedTable();

    QLocale::setDefault(savedQt);
    std::locale::global(savedCpp);
    std::setlocale(LC_ALL, savedC.c_str());
}

TEST(KindPresentation, LabelsAndSymbols) {
    struct Row {
        Kind kind;
        const char* label;
        const char* symbol;
    };
    const Row rows[] = {
        {Kind::request, "Request", "square.stack.3d.up"},
        {Kind::http, "HTTP client", "arrow.up.right"},
        {Kind::sql, "Database", "cylinder.split.1x2"},
        {Kind::boot, "Startup", "bolt"},
        {Kind::cache, "Cache", "archivebox"},
        {Kind::redis, "Redis", "square.stack"},
        {Kind::job, "Queue job", "shippingbox"},
        {Kind::middleware, "Middleware", "square.3.layers.3d"},
        {Kind::event, "Event", "bolt.horizontal"},
        {Kind::view, "View", "rectangle.on.rectangle"},
        {Kind::livewire, "Livewire", "bolt.circle"},
    };
    ASSERT_EQ(std::size(rows), std::size(TraceCore::allKinds));
    for (const auto& row : rows) {
        EXPECT_EQ(kindLabel(row.kind), row.label);
        EXPECT_EQ(kindSymbol(row.kind), row.symbol);
    }
}

TEST(SpanPresentation, MethodPathAndColour) {
    struct Row {
        Kind kind;
        const char* name;
        const char* method;
        const char* path;
        Tone tone;
    };
    const Row rows[] = {
        {Kind::job, "App\\Jobs\\SendInvoice", "JOB", "App\\Jobs\\SendInvoice", Tone::plum},
        {Kind::job, "GET /not-a-request", "JOB", "GET /not-a-request", Tone::plum},
        {Kind::request, "GET /users/{user}", "GET", "/users/{user}", Tone::good},
        {Kind::request, "GET  /two-spaces", "GET", " /two-spaces", Tone::good},
        {Kind::request, "HEAD /", "HEAD", "/", Tone::good},
        {Kind::http, "POST https://api.test/orders now", "POST", "https://api.test/orders now", Tone::ocean},
        {Kind::request, "DELETE /cart", "DELETE", "/cart", Tone::failure},
        {Kind::request, "PUT /cart", "PUT", "/cart", Tone::honey},
        {Kind::request, "PATCH /cart", "PATCH", "/cart", Tone::honey},
        {Kind::request, "OPTIONS /cart", "OPTIONS", "/cart", Tone::plum},
        {Kind::request, "get /lower", "get", "/lower", Tone::plum},
        {Kind::request, "inspire", "inspire", "", Tone::plum},
        {Kind::request, "GET", "GET", "", Tone::good},
        {Kind::request, "GET ", "GET", "", Tone::good},
        {Kind::request, " /leading", "", "/leading", Tone::plum},
        {Kind::request, "", "", "", Tone::plum},
        {Kind::request, "GET\t/tab", "GET\t/tab", "", Tone::plum},
        {Kind::request, "POST /caf\u00E9 menu", "POST", "/caf\u00E9 menu", Tone::ocean},
        {Kind::request, "\U0001F680\U0001F680 /rocket", "\U0001F680\U0001F680", "/rocket", Tone::plum},
        // A space joined with a combining mark is another character, not a space.
        {Kind::request, "GET \u0301/x", "GET \u0301/x", "", Tone::plum},
        {Kind::request, "GE\u0301T /x y", "GE\u0301T", "/x y", Tone::plum},
    };
    for (const auto& row : rows) {
        Span s = named(row.kind, row.name);
        EXPECT_EQ(spanMethod(s), row.method) << row.name;
        EXPECT_EQ(spanPath(s), row.path) << row.name;
        EXPECT_EQ(methodTone(s), row.tone) << row.name;
    }
}

TEST(SpanPresentation, BadgeShowsNineCharacters) {
    EXPECT_EQ(methodBadgeText(named(Kind::request, "GET /x")), "GET");
    EXPECT_EQ(methodBadgeText(named(Kind::request, "ABCDEFGHI /x")), "ABCDEFGHI");
    Span longMethod = named(Kind::request, "PROPFINDALL /x");
    EXPECT_EQ(methodBadgeText(longMethod), "PROPFINDA");
    EXPECT_EQ(spanMethod(longMethod), "PROPFINDALL");  // shortened nowhere else
    // Characters, not bytes: nine A-with-diaeresis made of two code points each.
    std::string combined;
    for (int i = 0; i < 10; ++i) combined += "A\u0308";
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "A\u0308";
    EXPECT_EQ(methodBadgeText(named(Kind::request, combined + " /x")), nine);
    EXPECT_EQ(methodBadgeText(named(Kind::request, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\nX")),
              "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
}

TEST(SpanPresentation, TintFollowsStatusThenKind) {
    struct Row {
        Kind kind;
        std::optional<std::int64_t> status;
        Tone tone;
    };
    const Row rows[] = {
        {Kind::request, 0, Tone::failure},           {Kind::request, 500, Tone::failure},
        {Kind::request, 400, Tone::failure},         {Kind::request, 399, Tone::ocean},
        {Kind::request, 200, Tone::ocean},           {Kind::request, -1, Tone::ocean},
        {Kind::request, std::nullopt, Tone::ocean},  {Kind::cache, 404, Tone::failure},
        {Kind::cache, std::nullopt, Tone::good},     {Kind::redis, 200, Tone::failure},
        {Kind::http, std::nullopt, Tone::plum},      {Kind::sql, std::nullopt, Tone::honey},
        {Kind::boot, std::nullopt, Tone::sea},       {Kind::job, std::nullopt, Tone::plum},
        {Kind::middleware, std::nullopt, Tone::sea}, {Kind::event, std::nullopt, Tone::honey},
        {Kind::view, std::nullopt, Tone::ocean},     {Kind::livewire, std::nullopt, Tone::plum},
    };
    for (const auto& row : rows)
        EXPECT_EQ(spanTone(named(row.kind, "GET /", row.status)), row.tone)
            << static_cast<int>(row.kind) << " " << row.status.value_or(-999);
}
