#pragma once
// A language model for tests: its availability is set by the test, and every request
// waits on the worker thread until the test answers it, so a test can look at the view
// while a request is in flight and decide when and how it ends.
#include <QSemaphore>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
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

    Availability availability() const override { return state.load(); }

    std::unique_ptr<Session> session(const std::string& instructions) override {
        ++sessions;
        return std::make_unique<Conversation>(*this, instructions);
    }

    // Waits until a request has arrived (false after `seconds` without one).
    bool awaitRequest(int seconds = 10) { return arrived_.tryAcquire(1, seconds * 1000); }
    // Ends the oldest waiting request with this reply, or with an error.
    void reply(std::string text) { answer(std::move(text)); }
    void fail() { answer(std::nullopt); }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    std::atomic<Availability> state{Availability::available};
    std::atomic<int> sessions{0};

private:
    class Conversation : public Session {
    public:
        Conversation(FakeModel& model, std::string instructions)
            : model_(model), instructions_(std::move(instructions)) {}

        std::string respond(const std::string& prompt, const Options& options) override {
            {
                std::lock_guard lock(model_.mutex_);
                model_.requests_.push_back({instructions_, prompt, options});
            }
            model_.arrived_.release();
            model_.answered_.acquire();
            std::optional<std::string> outcome;
            {
                std::lock_guard lock(model_.mutex_);
                outcome = model_.outcomes_.front();
                model_.outcomes_.pop_front();
            }
            if (!outcome) throw Failure("The model stopped.");
            return *outcome;
        }

    private:
        FakeModel& model_;
        std::string instructions_;
    };

    void answer(std::optional<std::string> outcome) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        answered_.release();
    }

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::deque<std::optional<std::string>> outcomes_;
    QSemaphore arrived_;
    QSemaphore answered_;
};
