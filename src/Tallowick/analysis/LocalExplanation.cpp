#include "analysis/LocalExplanation.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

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
            return QStringLiteral("On-device explanations require an on-device model, and none is available on this system.");
        case Availability::available: return std::nullopt;
        case Availability::deviceNotEligible:
            return QStringLiteral("On-device explanations require a computer that supports the on-device model.");
        case Availability::intelligenceNotEnabled:
            return QStringLiteral("Enable the on-device model in this system’s settings for optional explanations.");
        case Availability::modelNotReady:
            return QStringLiteral("The on-device model is still getting ready. Try again later.");
        case Availability::other: break;
    }
    return QStringLiteral("The on-device model is unavailable right now.");
}

QString explain(const std::string& facts, LanguageModel& model) {
    if (model.availability() != LanguageModel::Availability::available) throw LanguageModel::Unsupported();
    // A new session per request: nothing of an earlier conversation carries over.
    const std::unique_ptr<LanguageModel::Session> session = model.session(std::string(instructions()));
    if (!session) throw LanguageModel::Unsupported();
    const std::string reply = session->respond(facts, options());
    return QString::fromUtf8(reply.data(), static_cast<qsizetype>(reply.size())).trimmed();
}

QString failureMessage() {
    return QStringLiteral("Couldn’t generate an explanation. The measured findings are still available.");
}

QString explainedNote() {
    return QStringLiteral("Generated locally by the on-device model. Verify suggestions against the trace.");
}

QString privacyNote() {
    return QStringLiteral("Only metrics and diagnostic categories are used. Names, paths and code stay out of the prompt.");
}

}  // namespace LocalExplanation

std::shared_ptr<ExplanationTask> ExplanationTask::start(std::string facts, std::shared_ptr<LanguageModel> model,
                                                        Done done) {
    std::shared_ptr<ExplanationTask> task(new ExplanationTask());
    task->done_ = std::move(done);
    // The worker owns its copies of the facts and the model; it hands the task on to the
    // main thread untouched, where alone its fields are read and written.
    (void)QtConcurrent::run([task, facts = std::move(facts), model = std::move(model)]() mutable {
        std::optional<QString> reply;
        try {
            reply = LocalExplanation::explain(facts, *model);
        } catch (...) {
            reply.reset();
        }
        model.reset();
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) return;  // quitting: nobody is left to tell
        QMetaObject::invokeMethod(
            application, [task, reply = std::move(reply)]() mutable { task->deliver(std::move(reply)); },
            Qt::QueuedConnection);
    });
    return task;
}

void ExplanationTask::deliver(std::optional<QString> reply) {
    finished_ = true;
    Done done = std::move(done_);
    done_ = nullptr;
    if (cancelled_ || !done) return;
    if (reply && reply->isEmpty()) reply.reset();
    done(std::move(reply));
}
