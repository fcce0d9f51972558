#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "Datagrams.hpp"
#include "shell/Receiver.hpp"

using namespace testing_support;
using TraceCore::Span;

namespace {

// Every delivered batch, in delivery order, with the thread it arrived on.
struct Recorder {
    std::vector<std::vector<Span>> batches;
    bool offMainThread = false;

    Receiver::Callback callback() {
        return [this](std::vector<Span> batch) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
            batches.push_back(std::move(batch));
        };
    }
    bool waitFor(std::size_t count, int ms = 5000) {
        return QTest::qWaitFor([&] { return batches.size() >= count; }, ms);
    }
};

// A one-span array padded with blanks inside the brackets to exactly `size` bytes.
std::string padded(const std::string& id, std::size_t size) {
    std::string text = json({span(id, 1, std::nullopt)});
    text.insert(1, size - text.size(), ' ');
    return text;
}

// A one-span array whose unknown key nests arrays as deep as `size` bytes allow.
std::string nested(const std::string& id, std::size_t size) {
    std::string text = json({span(id, 1, std::nullopt)});
    const std::string key = R"(,"deep":)";
    const std::size_t levels = (size - text.size() - key.size()) / 2;
    text.insert(text.size() - 2, key + std::string(levels, '[') + std::string(levels, ']'));
    text.insert(1, size - text.size(), ' ');
    return text;
}

class ReceiverTest : public ::testing::Test {
protected:
    quint16 port = freePort();
    Sender sender;
    Recorder recorder;

    std::unique_ptr<Receiver> listening() {
        auto receiver = std::make_unique<Receiver>(port);
        receiver->start(recorder.callback());
        return receiver;
    }
    // Sends a last, valid datagram and waits for it: everything sent before it has then
    // been read, so whatever is missing was dropped.
    void flush(const std::string& marker) {
        const std::size_t before = recorder.batches.size();
        ASSERT_TRUE(sender.send(json({span(marker, 1, std::nullopt)}), port));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return recorder.batches.size() > before && !recorder.batches.back().empty() &&
                       recorder.batches.back().front().trace.view() == marker;
            },
            5000));
    }
};

}  // namespace

TEST_F(ReceiverTest, EmptyArrayIsDeliveredOnTheMainThread) {
    auto receiver = listening();
    ASSERT_TRUE(sender.send("[]", port));
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_TRUE(recorder.batches[0].empty());
    EXPECT_FALSE(recorder.offMainThread);
}

TEST_F(ReceiverTest, KeepsOnlyWhatDecodesWithinTheReadLimit) {
    struct Case {
        std::string bytes;
        bool delivered;
    } cases[] = {
        {padded(traceId(1), 8192), true},   // exactly the limit
        {padded(traceId(2), 8193), false},  // cut to 8192 bytes: the closing bracket is lost
        {padded(traceId(3), 20000), false},
        {R"([{"trace":")" + traceId(4) +
             R"(","id":"0000000000000001","app":"a","name":"n","kind":"queue",)"
             R"("start":1.7e15,"duration":1,"omitted":0}])",
         false},  // unknown kind word
        {"not json", false},
        {R"({"trace":"x"})", false},                                                           // not an array
        {json({span(traceId(5), 1, std::nullopt), span(traceId(6), 1, std::nullopt)}), true},  // rules come later
        {nested(traceId(7), 8192), true},  // an unknown key over 4000 levels deep is ignored like any other
    };
    auto receiver = listening();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        const std::size_t before = recorder.batches.size();
        ASSERT_TRUE(sender.send(c.bytes, port));
        ASSERT_NO_FATAL_FAILURE(flush(traceId(999)));
        EXPECT_EQ(recorder.batches.size() - before, c.delivered ? 2u : 1u);
    }
    EXPECT_EQ(recorder.batches[0].size(), 1u);
    EXPECT_EQ(recorder.batches[0][0].trace.view(), traceId(1));
}

TEST_F(ReceiverTest, DeliversBackToBackDatagramsInOrder) {
    auto receiver = listening();
    for (unsigned n = 1; n <= 200; ++n) ASSERT_TRUE(sender.send(json({span(traceId(n), n, std::nullopt)}), port));
    ASSERT_TRUE(recorder.waitFor(200));
    for (unsigned n = 1; n <= 200; ++n) ASSERT_EQ(recorder.batches[n - 1].front().trace.view(), traceId(n));
}

TEST_F(ReceiverTest, PortTakenFailsWithThePosixTextAndALaterStartSucceeds) {
    PortHolder other(port);
    ASSERT_TRUE(other.bound());
    Receiver receiver(port);
    try {
        receiver.start(recorder.callback());
        FAIL() << "start should throw";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
        EXPECT_EQ(error.code().category(), std::generic_category());
        EXPECT_STREQ(error.what(), std::strerror(EADDRINUSE));
    }
    EXPECT_FALSE(receiver.listening());

    other.release();
    receiver.start(recorder.callback());
    EXPECT_TRUE(receiver.listening());
    ASSERT_NO_FATAL_FAILURE(flush(traceId(7)));
}

TEST_F(ReceiverTest, SecondStartOfAListeningReceiverFails) {
    auto receiver = listening();
    EXPECT_THROW(receiver->start(recorder.callback()), std::system_error);
    ASSERT_NO_FATAL_FAILURE(flush(traceId(8)));  // the first start still listens
}

TEST_F(ReceiverTest, ListensOnTheLoopbackAddressOnly) {
    auto receiver = listening();
    sender.send(json({span(traceId(9), 1, std::nullopt)}), port, "127.0.0.2");
    ASSERT_NO_FATAL_FAILURE(flush(traceId(10)));
    EXPECT_EQ(recorder.batches.size(), 1u);
}

TEST_F(ReceiverTest, ReleaseStopsDeliveryAndFreesThePort) {
    auto receiver = listening();
    for (unsigned n = 0; n < 50; ++n) sender.send(json({span(traceId(n + 1), 1, std::nullopt)}), port);
    // The reader decodes all of them while the main loop does not run; released now,
    // none of the decoded batches may arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (receiver->decoded() < 50 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(receiver->decoded(), 50u);
    receiver.reset();
    // Every datagram was read and posted before the release, and the reader is stopped
    // now, so whatever could still arrive is already queued: delivering the queue is the
    // whole test.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.batches.empty());

    PortHolder again(port);
    EXPECT_TRUE(again.bound());
}

TEST_F(ReceiverTest, ReleaseOfAnIdleReceiverIsQuiet) {
    Receiver idle(port);
    EXPECT_FALSE(idle.listening());
}

TEST_F(ReceiverTest, StopsReadingWhileTheMainThreadIsBehind) {
    auto receiver = listening();
    const unsigned total = Receiver::maxPending + 14;
    for (unsigned n = 1; n <= total; ++n) ASSERT_TRUE(sender.send(json({span(traceId(n), 1, std::nullopt)}), port));
    // Without the main loop running, the reader holds at most maxPending batches and
    // leaves the rest in the socket: once it waits with the queue full, it has read all
    // it will read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (receiver->stalls() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(receiver->stalls(), 0u) << "the reader never waited for the main thread";
    EXPECT_EQ(receiver->decoded(), std::size_t(Receiver::maxPending));
    // Once the main thread catches up, the rest follows, in order.
    ASSERT_TRUE(recorder.waitFor(total));
    for (unsigned n = 1; n <= total; ++n) ASSERT_EQ(recorder.batches[n - 1].front().trace.view(), traceId(n));
}
