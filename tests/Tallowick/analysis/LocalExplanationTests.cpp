#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <algorithm>
#include <functional>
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
         QStringLiteral("On-device explanations require a local model server on the loopback address.")},
        {Availability::available, std::nullopt},
        {Availability::deviceNotEligible,
         QStringLiteral("On-device explanations require a computer that supports the on-device model.")},
        {Availability::intelligenceNotEnabled,
         QStringLiteral("Start a local model server (for example “ollama serve”) for optional explanations.")},
        {Availability::modelNotReady,
         QStringLiteral("The local model server has no model to answer with. Pull one (for example “ollama pull "
                        "llama3.2”) or check TALLOWICK_MODEL, then try again.")},
        {Availability::other, QStringLiteral("The on-device model is unavailable right now.")},
    };
    FakeModel model;
    for (const auto& c : cases) {
        model.state = c.state;
        EXPECT_EQ(LocalExplanation::unavailable(model), c.message) << static_cast<int>(c.state);
    }
}

namespace {

struct Outcome {
    bool called = false;
    std::optional<QString> reply;
};

std::function<void(std::optional<QString>)> into(const std::shared_ptr<Outcome>& outcome) {
    return [outcome](std::optional<QString> reply) {
        outcome->called = true;
        outcome->reply = std::move(reply);
    };
}

}  // namespace

TEST(LocalExplanation, SendsTheFactsAsThePromptAndTrimsTheReply) {
    FakeModel model;
    auto outcome = std::make_shared<Outcome>();
    const auto call = LocalExplanation::explain("Laravel profile. Duration 412 ms.", model, into(outcome));
    model.reply(" \n\tCheck the index on orders.customer_id.  \n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->called; }, 10000));
    EXPECT_EQ(outcome->reply, QStringLiteral("Check the index on orders.customer_id."));
    ASSERT_EQ(model.requests.size(), 1U);
    EXPECT_EQ(model.requests[0].prompt, "Laravel profile. Duration 412 ms.");
    EXPECT_EQ(model.requests[0].instructions, std::string(LocalExplanation::instructions()));
    EXPECT_DOUBLE_EQ(model.requests[0].options.temperature, 0.15);
    EXPECT_EQ(model.requests[0].options.maximumResponseTokens, 170);
}

TEST(LocalExplanation, UnavailableWhenAskedFailsWithoutARequest) {
    FakeModel model(Availability::modelNotReady);
    auto outcome = std::make_shared<Outcome>();
    const auto call = LocalExplanation::explain("facts", model, into(outcome));
    // Failures come later, never from inside the call.
    EXPECT_FALSE(outcome->called);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->called; }, 10000));
    EXPECT_EQ(outcome->reply, std::nullopt);
    EXPECT_TRUE(model.requests.empty());
}

TEST(ExplanationTask, EmptyRepliesAndErrorsAreFailures) {
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(" \n "), std::optional<std::string>(""), std::optional<std::string>()}) {
        const auto model = std::make_shared<FakeModel>();
        auto outcome = std::make_shared<Outcome>();
        const auto task = ExplanationTask::start("facts", model, into(outcome));
        EXPECT_FALSE(task->finished());
        if (answer) model->reply(*answer);
        else model->fail();
        ASSERT_TRUE(QTest::qWaitFor([&] { return task->finished(); }, 10000));
        EXPECT_TRUE(outcome->called);
        EXPECT_EQ(outcome->reply, std::nullopt);
    }
}

TEST(ExplanationTask, ACancelledTaskLetsItsCallGoAndDropsALateOutcome) {
    const auto model = std::make_shared<FakeModel>();
    auto outcome = std::make_shared<Outcome>();
    const auto task = ExplanationTask::start("facts", model, into(outcome));
    task->cancel();
    EXPECT_TRUE(task->cancelled());
    EXPECT_TRUE(task->finished());
    EXPECT_EQ(model->cancels, 1);
    // This model answers all the same.
    model->reply("late");
    QTest::qWait(50);
    EXPECT_FALSE(outcome->called);
}
