#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "SessionSupport.hpp"

using namespace testing_support;

namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

// A sender that never stops talking, half of it garbage: nothing crashes, and memory
// stays within what the history itself may hold.
TEST(Flood, HundredThousandDatagramsKeepTheHistoryBounded) {
    forgetArchive();
    QTemporaryDir folder;
    auto session = makeSession(folder);
    session->listen();
    ASSERT_FALSE(session->problem());
    const quint16 port = session->port();

    std::vector<std::string> garbage = {
        "[]",
        "not json at all",
        R"([{"trace":"x","id":"y"}])",
        std::string(8193, '['),
        json({span(traceId(1), 1, std::nullopt), span(traceId(2), 2, std::nullopt)}),  // two traces
    };
    {
        auto unknownKind = json({span(traceId(3), 1, std::nullopt)});
        unknownKind.replace(unknownKind.find("\"request\""), 9, "\"queue\"");
        garbage.push_back(unknownKind);
    }

    const long before = residentBytes();
    constexpr unsigned total = 100'000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        Sender socket;
        for (unsigned n = 0; n < total; ++n) {
            if (n % 2)
                socket.send(garbage[n % garbage.size()], port);
            else
                socket.send(json(trace(traceId(1000 + n), 3, 1.7e15 + n)), port);
        }
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 120'000));
    sender.join();

    // The socket may have dropped any datagram of the flood; a last one, repeated until it
    // is seen, tells that the reader has worked through it.
    Sender socket;
    const std::string marker = traceId(7);
    bool seen = false;
    for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
        socket.send(json(trace(marker, 1, 1.8e15)), port);
        seen = QTest::qWaitFor([&] { return session->live().contains(marker); }, 200);
    }
    ASSERT_TRUE(seen);

    EXPECT_EQ(session->live().traces().size(), TraceCore::History::maxTraces);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
    const long grown = residentBytes() - before;
    EXPECT_LT(grown, 64l * 1024 * 1024) << grown << " bytes more resident";
#else
    (void)before;
#endif
}
