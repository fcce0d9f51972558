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

// Why no explanation can be asked for now, for the user; none when one can. Asks the model
// afresh on every call.
std::optional<QString> unavailable(const LanguageModel& model);

// Sends `facts` as the prompt of a new session and returns the reply with white space and
// line breaks trimmed from both ends. Blocks until the whole reply is there, so it belongs
// off the main thread. Throws LanguageModel::Unsupported unless the model is available at
// that moment; the model's own errors pass through unchanged.
QString explain(const std::string& facts, LanguageModel& model);

// Shown in place of the note for every failed request; the error's own text never is.
QString failureMessage();
// The note under an explanation, and the note before there is one.
QString explainedNote();
QString privacyNote();

}  // namespace LocalExplanation

// One explanation request. The model call runs on the shared thread pool; its outcome comes
// back on the main thread and reaches `done` unless the task was cancelled by then, so a
// reply that arrives after "Cancel" or after its view went away changes nothing.
// Cancelling only marks the task: the model call itself may still run to its end.
// Created, cancelled and asked on the main thread only.
class ExplanationTask {
public:
    // The trimmed reply; none when the request failed or the reply was empty.
    using Done = std::function<void(std::optional<QString> reply)>;

    static std::shared_ptr<ExplanationTask> start(std::string facts, std::shared_ptr<LanguageModel> model, Done done);

    void cancel() noexcept { cancelled_ = true; }
    bool cancelled() const noexcept { return cancelled_; }
    // The outcome was delivered (or dropped, for a cancelled task).
    bool finished() const noexcept { return finished_; }

private:
    ExplanationTask() = default;
    void deliver(std::optional<QString> reply);

    Done done_;
    bool cancelled_ = false;
    bool finished_ = false;
};
