#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "FakeModel.hpp"
#include "analysis/LocalExplanation.hpp"

using Availability = LanguageModel::Availability;

TEST(LocalExplanation, InstructionsAreFourLinesOfFixedText) {
    const std::string_view text = LocalExplanation::instructions();
    EXPECT_EQ(text.size(), 394U);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(text.starts_with("You are a concise Laravel performance engineer."));
    EXPECT_TRUE(text.ends_with("no headings or markdown."));
}

TEST(LocalExplanation, UnavailabilityMessages) {
    const struct {
        Availability state;
        std::optional<QString> message;
    } cases[] = {
        {Availability::unsupported,
         QStringLiteral("On-device explanations require an on-device model, and none is available on this system.")},
        {Availability::available, std::nullopt},
        {Availability::deviceNotEligible,
         QStringLiteral("On-device explanations require a computer that supports the on-device model.")},
        {Availability::intelligenceNotEnabled,
         QStringLiteral("Enable the on-device model in this system’s settings for optional explanations.")},
        {Availability::modelNotReady, QStringLiteral("The on-device model is still getting ready. Try again later.")},
        {Availability::other, QStringLiteral("The on-device model is unavailable right now.")},
    };
    FakeModel model;
    for (const auto& c : cases) {
        model.state = c.state;
        EXPECT_EQ(LocalExplanation::unavailable(model), c.message) << static_cast<int>(c.state);
    }
}

TEST(LocalExplanation, TheSystemModelIsUnsupportedHereAndNeverAnswers) {
    const std::shared_ptr<LanguageModel> model = LanguageModel::system();
    EXPECT_EQ(model->availability(), Availability::unsupported);
    EXPECT_EQ(LocalExplanation::unavailable(*model),
              QStringLiteral("On-device explanations require an on-device model, and none is available on this system."));
    EXPECT_THROW(LocalExplanation::explain("facts", *model), LanguageModel::Unsupported);
}

TEST(LocalExplanation, SendsTheFactsAsThePromptAndTrimsTheReply) {
    FakeModel model;
    model.reply(" \n\tCheck the index on orders.customer_id.  \n");
    EXPECT_EQ(LocalExplanation::explain("Laravel profile. Duration 412 ms.", model),
              QStringLiteral("Check the index on orders.customer_id."));
    const auto requests = model.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].prompt, "Laravel profile. Duration 412 ms.");
    EXPECT_EQ(requests[0].instructions, std::string(LocalExplanation::instructions()));
    EXPECT_DOUBLE_EQ(requests[0].options.temperature, 0.15);
    EXPECT_EQ(requests[0].options.maximumResponseTokens, 170);
}

TEST(LocalExplanation, EachRequestOpensANewSession) {
    FakeModel model;
    model.reply("one");
    model.reply("two");
    EXPECT_EQ(LocalExplanation::explain("a", model), QStringLiteral("one"));
    EXPECT_EQ(LocalExplanation::explain("b", model), QStringLiteral("two"));
    EXPECT_EQ(model.sessions.load(), 2);
}

TEST(LocalExplanation, UnavailableAtTheMomentOfAskingFailsWithoutASession) {
    FakeModel model;
    model.state = Availability::modelNotReady;
    EXPECT_THROW(LocalExplanation::explain("facts", model), LanguageModel::Unsupported);
    EXPECT_EQ(model.sessions.load(), 0);
}

TEST(LocalExplanation, TheModelsErrorPassesThrough) {
    FakeModel model;
    model.fail();
    EXPECT_THROW(LocalExplanation::explain("facts", model), LanguageModel::Failure);
}

namespace {

struct Outcome {
    bool called = false;
    std::optional<QString> reply;
};

}  // namespace

TEST(ExplanationTask, DeliversOnTheMainThread) {
    const auto model = std::make_shared<FakeModel>();
    auto outcome = std::make_shared<Outcome>();
    QThread* thread = nullptr;
    const auto task = ExplanationTask::start("facts", model, [outcome, &thread](std::optional<QString> reply) {
        outcome->called = true;
        outcome->reply = std::move(reply);
        thread = QThread::currentThread();
    });
    ASSERT_TRUE(model->awaitRequest());
    EXPECT_FALSE(task->finished());
    model->reply("It waits on the stock service.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->finished(); }, 10000));
    EXPECT_TRUE(outcome->called);
    EXPECT_EQ(outcome->reply, QStringLiteral("It waits on the stock service."));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

TEST(ExplanationTask, EmptyRepliesAndErrorsAreFailures) {
    for (const std::optional<std::string>& answer : {std::optional<std::string>(" \n "), std::optional<std::string>()}) {
        const auto model = std::make_shared<FakeModel>();
        auto outcome = std::make_shared<Outcome>();
        const auto task = ExplanationTask::start("facts", model, [outcome](std::optional<QString> reply) {
            outcome->called = true;
            outcome->reply = std::move(reply);
        });
        ASSERT_TRUE(model->awaitRequest());
        if (answer) model->reply(*answer);
        else model->fail();
        ASSERT_TRUE(QTest::qWaitFor([&] { return task->finished(); }, 10000));
        EXPECT_TRUE(outcome->called);
        EXPECT_EQ(outcome->reply, std::nullopt);
    }
}

TEST(ExplanationTask, ACancelledTaskDropsItsOutcome) {
    const auto model = std::make_shared<FakeModel>();
    auto outcome = std::make_shared<Outcome>();
    const auto task = ExplanationTask::start("facts", model, [outcome](std::optional<QString>) { outcome->called = true; });
    ASSERT_TRUE(model->awaitRequest());
    task->cancel();
    model->reply("late");
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->finished(); }, 10000));
    EXPECT_TRUE(task->cancelled());
    EXPECT_FALSE(outcome->called);
}
