#pragma once
// An on-device language model: whether it could answer when it was last looked at, and
// requests of fixed instructions and one prompt, each a conversation of its own. All of it
// is asked and answered on the main thread and nothing waits: looks and replies come back
// later, by callback, so a redraw never waits on the model.
//
// On this platform the on-device model is a model server on this computer's loopback
// address that answers the OpenAI-compatible chat API (Ollama, llama.cpp's server, LM
// Studio and others): `ModelServer`, which `LanguageModel::system()` sets up from the
// environment. Nothing is ever sent to any other address.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

class LanguageModel {
public:
    // Why a model can or cannot answer. `unsupported`: there is no model to ask at all; the
    // three named reasons are told apart for the user, any other is `other`.
    enum class Availability { available, unsupported, deviceNotEligible, intelligenceNotEnabled, modelNotReady, other };

    // The sampling mode is always the model's default.
    struct Options {
        double temperature = 0;
        int maximumResponseTokens = 0;
    };

    // One request in flight. Once cancelled (or let go) its answer is never delivered; the
    // model may stop working on it.
    class Call {
    public:
        virtual ~Call() = default;
        virtual void cancel() = 0;
    };

    using Looked = std::function<void()>;
    // The whole reply, or none when the request failed in any way.
    using Answered = std::function<void(std::optional<std::string> reply)>;

    virtual ~LanguageModel() = default;

    // What the last look found; never waits.
    virtual Availability availability() const = 0;
    // Looks again. `looked` runs later, once availability() holds the answer.
    virtual void look(Looked looked) = 0;
    // A new conversation with these instructions and no tools, asked `prompt`. Looks at the
    // model afresh first and fails unless it is available then. `answered` runs later,
    // exactly once, unless the call is cancelled or let go before.
    virtual std::unique_ptr<Call> respond(const std::string& instructions, const std::string& prompt,
                                          const Options& options, Answered answered) = 0;

    // A model of its own for each caller, set up from TALLOWICK_MODEL_URL and TALLOWICK_MODEL.
    static std::shared_ptr<LanguageModel> system();
};

// A model server on the loopback address. The address is 127.0.0.1:11434 unless one is
// given; a given address must name a loopback host (127.0.0.0/8, ::1, or "localhost" when
// every address it resolves to is one of those), else the server is refused and nothing is
// ever sent: it stays `unsupported`. Requests go to the literal address, never through a
// proxy, and never follow a redirect. The model is the one named, else the first the
// server lists.
//
// Availability: no server answering is `intelligenceNotEnabled`; a server without the
// model (none at all, or not the one named) is `modelNotReady`; one that answers in another
// shape is `other`; `other` too before the first look.
class ModelServer final : public QObject, public LanguageModel {
    Q_OBJECT
public:
    static constexpr int defaultPort = 11434;
    // A request that has not finished by then fails.
    static constexpr std::chrono::milliseconds requestLimit{60000};
    // A server that has not listed its models by then does not count as answering.
    static constexpr std::chrono::milliseconds lookLimit{5000};
    // No reply of a local model is anywhere near this long; a longer one fails.
    static constexpr std::int64_t replyLimit = 1 << 20;

    // `address`: a URL (or host and port) as TALLOWICK_MODEL_URL gives it, empty for the
    // default; `model`: as TALLOWICK_MODEL gives it, empty for the first listed. `limit`
    // bounds each request, and each look to at most `lookLimit`.
    explicit ModelServer(const QString& address, QString model = QString(),
                         std::chrono::milliseconds limit = requestLimit, QObject* parent = nullptr);
    ~ModelServer() override;

    // The API's root (ending in "/v1") for an address, with the host still as given; none
    // when the address is refused. A name other than "localhost" is refused unresolved.
    static std::optional<QUrl> apiRoot(const QString& address);

    const std::optional<QUrl>& api() const noexcept { return api_; }
    // The model the last look chose; empty unless available.
    const QString& model() const noexcept { return chosen_; }

    Availability availability() const override { return state_; }
    void look(Looked looked) override;
    std::unique_ptr<Call> respond(const std::string& instructions, const std::string& prompt, const Options& options,
                                  Answered answered) override;

private:
    struct Found {
        Availability availability = Availability::other;
        QString model;
        QHostAddress host;  // where it was found
    };
    struct Exchange;
    class Handle;

    // Lists the server's models and hands on what was found, which also becomes
    // availability() unless a look started later has answered already.
    void list(std::function<void(Found)> then);
    // The literal loopback address to send to; none when the host cannot be reached, or
    // turns out to lead elsewhere (then the server is refused from now on).
    void resolve(std::function<void(std::optional<QHostAddress>)> then);
    QUrl endpoint(const QHostAddress& host, const QString& name) const;
    // Sends one request and hands on its body, or none for a failure of any kind, with
    // whether the server answered at all.
    QNetworkReply* send(const QUrl& url, const QByteArray* body, std::chrono::milliseconds limit,
                        std::function<void(std::optional<QByteArray>, bool answered)> then);

    std::optional<QUrl> api_;
    QString named_;
    std::chrono::milliseconds limit_;
    QNetworkAccessManager* network_;

    Availability state_ = Availability::other;
    QString chosen_;
    // Looks are numbered as they start; an answer older than the last one applied is dropped.
    std::uint64_t started_ = 0;
    std::uint64_t applied_ = 0;
    bool looking_ = false;
    std::vector<Looked> waiting_;
};
