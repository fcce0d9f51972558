#pragma once
// An on-device language model: whether it can answer right now, and sessions created with
// fixed instructions that answer one prompt at a time. Nothing here touches the network.
//
// This platform has no on-device model, so `LanguageModel::system()` reports itself as
// unsupported on every question and never opens a session. The interface stays, so the
// explanation works unchanged wherever a real model is plugged in (and tests plug in one).
#include <memory>
#include <stdexcept>
#include <string>

class LanguageModel {
public:
    // Why a model can or cannot answer. `unsupported`: the system has no model interface
    // at all; the three named reasons are told apart for the user, any other is `other`.
    enum class Availability { available, unsupported, deviceNotEligible, intelligenceNotEnabled, modelNotReady, other };

    // The sampling mode is always the model's default.
    struct Options {
        double temperature = 0;
        int maximumResponseTokens = 0;
    };

    // A request the model or the system refused; its text is never shown to the user.
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // The feature is not available (no model, or not available at the moment of asking).
    struct Unsupported : Failure {
        Unsupported() : Failure("The on-device language model is not supported here.") {}
    };

    // One conversation with fixed instructions.
    class Session {
    public:
        virtual ~Session() = default;
        // Blocks until the whole reply is there; throws Failure (or any exception) when
        // the model fails. Called on a worker thread.
        virtual std::string respond(const std::string& prompt, const Options& options) = 0;
    };

    virtual ~LanguageModel() = default;

    // Asked afresh on every call; callable from any thread.
    virtual Availability availability() const = 0;
    // A new session with no tools and these instructions; callable from any thread.
    // Throws Unsupported when the model cannot be used.
    virtual std::unique_ptr<Session> session(const std::string& instructions) = 0;

    // The system's model.
    static std::shared_ptr<LanguageModel> system();
};
