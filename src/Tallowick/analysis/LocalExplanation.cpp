#include "analysis/LocalExplanation.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace LocalExplanation {

std::string_view instructions() noexcept {
    return "You are a concise Laravel performance engineer. Explain the supplied profiler evidence in plain English.\n"
           "Give one practical next check and how to verify it. Describe hypotheses as possibilities.\n"
           "Never invent causes, source names, queries or potential savings. Do not recalculate or repeat numbers.\n"
           "If incomplete, focus on recapturing. Use at most three short sentences, no headings or markdown.";
}

LanguageModel::Options options() noexcept { return {temperature, maximumResponseTokens}; }

std::optional<QString> unavailable(const LanguageModel& model) {
    using Availability = LanguageModel::Availability;
    switch (model.availability()) {
    case Availability::unsupported:
        return QStringLiteral("On-device explanations require a local model server on the loopback address.");
    case Availability::available: return std::nullopt;
    case Availability::deviceNotEligible:
        return QStringLiteral("On-device explanations require a computer that supports the on-device model.");
    case Availability::intelligenceNotEnabled:
        return QStringLiteral("Start a local model server (for example “ollama serve”) for optional explanations.");
    case Availability::modelNotReady:
        return QStringLiteral(
            "The local model server has no model to answer with. Pull one (for example “ollama pull llama3.2”) "
            "or check TALLOWICK_MODEL, then try again.");
    case Availability::other: break;
    }
    return QStringLiteral("The on-device model is unavailable right now.");
}

std::unique_ptr<LanguageModel::Call> explain(const std::string& facts, LanguageModel& model,
                                             std::function<void(std::optional<QString>)> done) {
    if (model.availability() != LanguageModel::Availability::available) {
        // Failures come later too, never from inside the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return nullptr;
    }
    // A new conversation per request: nothing of an earlier one carries over.
    return model.respond(std::string(instructions()), facts, options(),
                         [done = std::move(done)](std::optional<std::string> reply) {
                             if (!reply) return done(std::nullopt);
                             done(QString::fromUtf8(reply->data(), static_cast<qsizetype>(reply->size())).trimmed());
                         });
}

QString failureMessage() {
    return QStringLiteral("Couldn’t generate an explanation. The measured findings are still available.");
}

QString explainedNote() {
    return QStringLiteral("Generated locally by the on-device model. Verify suggestions against the trace.");
}

QString privacyNote() {
    return QStringLiteral(
        "Only metrics and diagnostic categories are used. Names, paths and code stay out of the prompt.");
}

}  // namespace LocalExplanation

std::shared_ptr<ExplanationTask> ExplanationTask::start(std::string facts, std::shared_ptr<LanguageModel> model,
                                                        Done done) {
    std::shared_ptr<ExplanationTask> task(new ExplanationTask());
    task->done_ = std::move(done);
    task->model_ = std::move(model);
    // The call's answer holds the task weakly: a task nobody keeps any more hears nothing.
    task->call_ = LocalExplanation::explain(
        facts, *task->model_, [weak = std::weak_ptr<ExplanationTask>(task)](std::optional<QString> reply) {
            if (const std::shared_ptr<ExplanationTask> task = weak.lock()) task->deliver(std::move(reply));
        });
    return task;
}

void ExplanationTask::cancel() {
    cancelled_ = true;
    if (call_) call_->cancel();
    call_.reset();
    model_.reset();
}

void ExplanationTask::deliver(std::optional<QString> reply) {
    if (finished_) return;
    finished_ = true;
    Done done = std::move(done_);
    done_ = nullptr;
    call_.reset();
    model_.reset();
    if (cancelled_ || !done) return;
    if (reply && reply->isEmpty()) reply.reset();
    done(std::move(reply));
}
