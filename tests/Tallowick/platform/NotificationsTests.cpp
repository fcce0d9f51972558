/*
 * Notifications talks to a RecordingServer over a private bus, and the tests compare what arrives
 * there. Client and server share one process but use separate connections, so a test has to run
 * the event loop with qWaitFor before it looks at the result. Asking for authorisation ends in one
 * of two callbacks: a missing service is an answer of "not granted", while a missing bus is a
 * failure with a text.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "PrivateBus.hpp"
#include "platform/Notifications.hpp"

using namespace testing_support;

namespace {

struct Outcome {
    std::optional<bool> granted;
    std::optional<QString> failure;
    // Tests whether an answer is present, not what it is, so a refusal (granted holding false)
    // also counts as done.
    bool done() const { return granted || failure; }
};

// Checks that neither callback runs inside requestAuthorization itself, then waits up to ten
// seconds for one of them.
Outcome ask(Notifications& notifications) {
    Outcome outcome;
    notifications.requestAuthorization([&](bool granted) { outcome.granted = granted; },
                                       [&](QString text) { outcome.failure = text; });
    EXPECT_FALSE(outcome.done()) << "answers come later";
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.done(); }, 10000));
    return outcome;
}

class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.running()) << "dbus-daemon did not start"; }
    PrivateBus bus;
};

}  // namespace

TEST_F(NotificationsTest, GrantedWhenTheServiceAnswersAndPostsWithoutActions) {
    RecordingServer server(bus.connect(), {"body", "body-markup"});
    ASSERT_TRUE(server.registered());
    Notifications notifications(bus.connect());
    const Outcome outcome = ask(notifications);
    EXPECT_EQ(outcome.granted, true);
    EXPECT_EQ(server.informationAsked, 1);

    // The body holds tags and a ready-made entity. As the server reads markup, each '&' and '<' is
    // escaped again, so "&amp;" travels as "&amp;amp;" and is displayed as it was written.
    notifications.post("0123456789abcdef0123456789abcdef", "Request over budget · 1.20 s",
                       "shop · GET /<b>&amp;</b>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.posted.size() == 1; }, 10000));
    const Posted& p = server.posted[0];
    EXPECT_EQ(p.app, "Tallowick");
    EXPECT_EQ(p.replaces, 0u);
    EXPECT_EQ(p.title, "Request over budget · 1.20 s");
    EXPECT_EQ(p.body, "shop · GET /&lt;b&gt;&amp;amp;&lt;/b&gt;");  // sender text never becomes markup
    EXPECT_TRUE(p.actions.isEmpty());
    // Minus one leaves the display time to the server.
    EXPECT_EQ(p.timeout, -1);
}

TEST_F(NotificationsTest, PlainBodyWhenTheServerReadsNoMarkup) {
    // Without "body-markup" the server shows text as it comes, so escaping would be visible to the
    // user.
    RecordingServer server(bus.connect(), {"body"});
    Notifications notifications(bus.connect());
    notifications.post("a", "Title", "x <y> & z");  // no authorisation asked in this run
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.posted.size() == 1; }, 10000));
    EXPECT_EQ(server.posted[0].body, "x <y> & z");
}

TEST_F(NotificationsTest, SameIdentifierReplacesTheEarlierNotification) {
    RecordingServer server(bus.connect(), {"body"});
    Notifications notifications(bus.connect());
    notifications.post("trace-1", "One", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.posted.size() == 1; }, 10000));
    // The server records a post before its reply reaches the client. The identifier can be reused
    // only once that reply has brought the server's number.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.shownAs("trace-1").has_value(); }, 10000));
    notifications.post("trace-2", "Two", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.posted.size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.shownAs("trace-2").has_value(); }, 10000));
    notifications.post("trace-1", "One again", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.posted.size() == 3; }, 10000));
    EXPECT_EQ(server.posted[1].replaces, 0u);
    // The recorder numbers posts from 101, so this is the number of "One". It answers the
    // replacement with a new number, 103, which must then take the place of 101.
    EXPECT_EQ(server.posted[2].replaces, 101u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifications.shownAs("trace-1") == 103u; }, 10000));
}

TEST_F(NotificationsTest, NoServiceOnTheBusIsNotGranted) {
    Notifications notifications(bus.connect());
    const Outcome outcome = ask(notifications);
    // The bus works but nobody owns the service's name, which is a plain no.
    EXPECT_EQ(outcome.granted, false);
    EXPECT_FALSE(outcome.failure);
}

TEST(NotificationsWithoutBus, NoBusIsAFailureWithItsDescription) {
    Notifications notifications(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "no-bus"));
    const Outcome outcome = ask(notifications);
    EXPECT_FALSE(outcome.granted);
    ASSERT_TRUE(outcome.failure);
    EXPECT_FALSE(outcome.failure->isEmpty());
    // Qt keeps connections by name for the whole process, so this one is dropped by hand.
    QDBusConnection::disconnectFromBus("no-bus");
}
