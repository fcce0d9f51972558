#pragma once
// The optional plain-English explanation of a trace by the on-device language model: whether
// it can be asked (and if not, why, in words for the user), and one request of fixed
// instructions plus the measured facts, at a low temperature and with a small token limit.
// Only the facts text goes to the model; nothing leaves the machine.
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LanguageModel.hpp"

namespace LocalExplanation {

// Four lines joined by line feeds, none after the last.
std::string_view instructions() noexcept;
inline constexpr double temperature = 0.15;
inline constexpr int maximumResponseTokens = 170;
LanguageModel::Options options() noexcept;

// Why no explanation can be asked for now, for the user; none when one can. Reads what the
// model's last look found, so it never waits and costs nothing on a redraw.
std::optional<QString> unavailable(const LanguageModel& model);

// Sends `facts` as the prompt of a new conversation with the instructions and options.
// `done` runs later on the main thread with the reply, white space and line breaks trimmed
// from both ends, or with none when the model was not available when last looked at (no
// request is made then) or the request failed. It never runs once the returned call is
// cancelled or let go.
std::unique_ptr<LanguageModel::Call> explain(const std::string& facts, LanguageModel& model,
                                             std::function<void(std::optional<QString> reply)> done);

// Shown in place of the note for every failed request; the error's own text never is.
QString failureMessage();
// The note under an explanation, and the note before there is one.
QString explainedNote();
QString privacyNote();

}  // namespace LocalExplanation

// One explanation request. Its outcome comes back on the main thread and reaches `done`
// unless the task was cancelled by then, so a reply that arrives after "Cancel" or after its
// view went away changes nothing. Cancelling also lets the model's call go, so a server
// stops working on a reply nobody reads. Created, cancelled and asked on the main thread.
class ExplanationTask {
public:
    // The trimmed reply; none when the request failed or the reply was empty.
    using Done = std::function<void(std::optional<QString> reply)>;

    static std::shared_ptr<ExplanationTask> start(std::string facts, std::shared_ptr<LanguageModel> model, Done done);

    void cancel();
    bool cancelled() const noexcept { return cancelled_; }
    // Nothing more comes of it: its outcome was delivered, or it was cancelled.
    bool finished() const noexcept { return finished_ || cancelled_; }

private:
    ExplanationTask() = default;
    void deliver(std::optional<QString> reply);

    Done done_;
    std::shared_ptr<LanguageModel> model_;  // while its call runs
    std::unique_ptr<LanguageModel::Call> call_;
    bool cancelled_ = false;
    bool finished_ = false;
};
