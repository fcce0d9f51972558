#pragma once
// A language model for tests: its availability is set by the test, and every request waits
// until the test answers it, so a test can look at the view while a request is in flight
// and decide when and how it ends. Like a model that cannot be stopped, it answers even a
// cancelled call: what the caller makes of that is the caller's to get right.
#include <QCoreApplication>
#include <QMetaObject>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LanguageModel.hpp"

class FakeModel : public LanguageModel {
public:
    struct Request {
        std::string instructions;
        std::string prompt;
        Options options;
    };

    explicit FakeModel(Availability initial = Availability::available) : state(initial) {}

    Availability availability() const override { return state; }

    void look(Looked looked) override {
        ++looks;
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(looked), Qt::QueuedConnection);
    }

    std::unique_ptr<Call> respond(const std::string& instructions, const std::string& prompt, const Options& options,
                                  Answered answered) override {
        requests.push_back({instructions, prompt, options});
        waiting_.push_back(std::move(answered));
        return std::make_unique<Ticket>(*this);
    }

    // Ends the oldest waiting request on the next turn of the event loop, with this reply
    // or with a failure.
    void reply(std::string text) { answer(std::move(text)); }
    void fail() { answer(std::nullopt); }
    std::size_t waiting() const noexcept { return waiting_.size(); }

    Availability state;
    int looks = 0;
    int cancels = 0;
    std::vector<Request> requests;

private:
    struct Ticket : Call {
        explicit Ticket(FakeModel& model) : model(model) {}
        void cancel() override { ++model.cancels; }
        FakeModel& model;
    };

    void answer(std::optional<std::string> outcome) {
        if (waiting_.empty()) return;
        Answered answered = std::move(waiting_.front());
        waiting_.pop_front();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [answered = std::move(answered), outcome = std::move(outcome)] { answered(outcome); },
            Qt::QueuedConnection);
    }

    std::deque<Answered> waiting_;
};
