#include "platform/LanguageModel.hpp"

#include <simdjson.h>
#include <QHostInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <string_view>

#include "TraceCore/Json.hpp"

using Availability = LanguageModel::Availability;

std::shared_ptr<LanguageModel> LanguageModel::system() {
    return std::make_shared<ModelServer>(qEnvironmentVariable("TALLOWICK_MODEL_URL"),
                                         qEnvironmentVariable("TALLOWICK_MODEL"));
}

// ---------------------------------------------------------------------------------------
// Addresses

namespace {

bool loopback(const QHostAddress& address) {
    if (address.isLoopback()) return true;
    // An IPv4 address written in IPv6 form reaches the same place as the IPv4 one.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped && QHostAddress(v4).isLoopback();
}

}  // namespace

std::optional<QUrl> ModelServer::apiRoot(const QString& address) {
    QString text = address.trimmed();
    if (text.isEmpty()) text = QStringLiteral("http://127.0.0.1:%1").arg(defaultPort);
    // "127.0.0.1:8080", the way model servers print where they listen.
    if (!text.contains(QStringLiteral("://"))) text.prepend(QStringLiteral("http://"));
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")))
        return std::nullopt;
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) return std::nullopt;
    const QString host = url.host();
    QHostAddress literal;
    if (literal.setAddress(host)) {
        if (!loopback(literal)) return std::nullopt;
    } else if (host != QStringLiteral("localhost")) {
        // Resolving any other name would already ask a name server elsewhere, and could
        // lead anywhere.
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(u'/')) path.chop(1);
    if (!path.endsWith(QStringLiteral("/v1"))) path += QStringLiteral("/v1");
    url.setPath(path);
    return url;
}

// ---------------------------------------------------------------------------------------
// Requests

// One request of a caller: open until it is answered, cancelled or let go.
struct ModelServer::Exchange {
    Answered answered;
    QPointer<QNetworkReply> reply;  // the part under way, when it is a chat

    bool open() const noexcept { return static_cast<bool>(answered); }
    void finish(std::optional<std::string> outcome) {
        if (!open()) return;
        Answered done = std::move(answered);
        answered = nullptr;
        stop();
        done(std::move(outcome));
    }
    void drop() {
        answered = nullptr;
        stop();
    }
    void stop() {
        // Stops the server's work on a reply nobody waits for any more; the reply's own
        // end then finds the exchange closed.
        if (QNetworkReply* running = reply.data()) {
            reply = nullptr;
            if (running->isRunning()) running->abort();
        }
    }
};

class ModelServer::Handle final : public LanguageModel::Call {
public:
    explicit Handle(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
    ~Handle() override { cancel(); }
    void cancel() override { exchange_->drop(); }

private:
    std::shared_ptr<Exchange> exchange_;
};

ModelServer::ModelServer(const QString& address, QString model, std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent), api_(apiRoot(address)), named_(std::move(model).trimmed()), limit_(limit),
      network_(new QNetworkAccessManager(this)) {
    // The facts go to the loopback address itself, never by way of a proxy elsewhere.
    network_->setProxy(QNetworkProxy::NoProxy);
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!api_) state_ = Availability::unsupported;
}

ModelServer::~ModelServer() = default;

void ModelServer::resolve(std::function<void(std::optional<QHostAddress>)> then) {
    const QString host = api_->host();
    QHostAddress literal;
    if (literal.setAddress(host)) {
        then(literal);
        return;
    }
    QHostInfo::lookupHost(host, this, [this, then](const QHostInfo& info) {
        const QList<QHostAddress> addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            then(std::nullopt);
            return;
        }
        if (!std::all_of(addresses.begin(), addresses.end(), loopback)) {
            // The name leads off this computer: refused for good.
            api_.reset();
            state_ = Availability::unsupported;
            then(std::nullopt);
            return;
        }
        // Model servers listen on 127.0.0.1 by default, and "localhost" usually lists ::1 first.
        const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        then(v4 != addresses.end() ? *v4 : addresses.front());
    });
}

QUrl ModelServer::endpoint(const QHostAddress& host, const QString& name) const {
    QUrl url = *api_;
    url.setHost(host.toString());
    url.setPath(url.path() + u'/' + name);
    return url;
}

QNetworkReply* ModelServer::send(const QUrl& url, const QByteArray* body, std::chrono::milliseconds limit,
                                 std::function<void(std::optional<QByteArray>, bool)> then) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = nullptr;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = network_->post(request, *body);
    } else {
        reply = network_->get(request);
    }
    QTimer::singleShot(limit, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > replyLimit || total > replyLimit) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, then = std::move(then)] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.toInt();
        // A reply that arrived whole in one go is measured here.
        if (reply->error() != QNetworkReply::NoError || code < 200 || code > 299 ||
            reply->bytesAvailable() > replyLimit) {
            then(std::nullopt, status.isValid());
            return;
        }
        then(reply->readAll(), true);
    });
    return reply;
}

namespace {

// The models a server lists: {"data": [{"id": "llama3.2:latest", ...}, ...]}.
std::optional<std::vector<std::string>> models(const QByteArray& body) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body.constData(), static_cast<std::size_t>(body.size())).get(root)) return std::nullopt;
    simdjson::dom::array data;
    if (root["data"].get_array().get(data)) return std::nullopt;
    std::vector<std::string> ids;
    for (simdjson::dom::element entry : data) {
        std::string_view id;
        if (entry["id"].get_string().get(id)) return std::nullopt;
        ids.emplace_back(id);
    }
    return ids;
}

// The text of a chat reply: {"choices": [{"message": {"content": "..."}}, ...]}.
std::optional<std::string> content(const QByteArray& body) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body.constData(), static_cast<std::size_t>(body.size())).get(root)) return std::nullopt;
    simdjson::dom::array choices;
    if (root["choices"].get_array().get(choices) || choices.size() == 0) return std::nullopt;
    std::string_view text;
    if (choices.at(0)["message"]["content"].get_string().get(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

void ModelServer::list(std::function<void(Found)> then) {
    const std::uint64_t number = ++started_;
    auto apply = [this, number, then = std::move(then)](Found found) {
        if (number > applied_) {
            applied_ = number;
            state_ = found.availability;
            chosen_ = found.model;
        }
        then(std::move(found));
    };
    if (!api_) {
        QMetaObject::invokeMethod(
            this,
            [apply] {
                apply({Availability::unsupported, {}, {}});
            },
            Qt::QueuedConnection);
        return;
    }
    resolve([this, apply](std::optional<QHostAddress> host) {
        if (!host) {
            apply({api_ ? Availability::intelligenceNotEnabled : Availability::unsupported, {}, {}});
            return;
        }
        send(endpoint(*host, QStringLiteral("models")), nullptr, std::min(lookLimit, limit_),
             [this, apply, host = *host](std::optional<QByteArray> body, bool answered) {
                 if (!body) {
                     apply({answered ? Availability::other : Availability::intelligenceNotEnabled, {}, {}});
                     return;
                 }
                 const std::optional<std::vector<std::string>> ids = models(*body);
                 if (!ids) return apply({Availability::other, {}, {}});
                 const std::string named = named_.toStdString();
                 const bool tagged = named.find(':') != std::string::npos;
                 for (const std::string& id : *ids) {
                     // Ollama lists "llama3.2:latest" for the "llama3.2" one asks for.
                     if (named.empty() || id == named || (!tagged && id == named + ":latest"))
                         return apply({Availability::available, QString::fromStdString(id), host});
                 }
                 apply({Availability::modelNotReady, {}, {}});
             });
    });
}

void ModelServer::look(Looked looked) {
    waiting_.push_back(std::move(looked));
    // One look at a time answers everyone who asked while it ran.
    if (looking_) return;
    looking_ = true;
    list([this](const Found&) {
        looking_ = false;
        std::vector<Looked> waiting = std::move(waiting_);
        waiting_.clear();
        for (Looked& done : waiting)
            if (done) done();
    });
}

std::unique_ptr<LanguageModel::Call> ModelServer::respond(const std::string& instructions, const std::string& prompt,
                                                          const Options& options, Answered answered) {
    auto exchange = std::make_shared<Exchange>();
    exchange->answered = std::move(answered);
    // One limit for the whole request, its look included.
    QTimer::singleShot(limit_, this, [weak = std::weak_ptr<Exchange>(exchange)] {
        if (const std::shared_ptr<Exchange> late = weak.lock()) late->finish(std::nullopt);
    });
    TraceCore::Json::Writer json;
    json.beginObject().key("model");
    // The model is known once the look is done; the rest is fixed now.
    auto body = [json, instructions, prompt, options](const QString& model) mutable {
        json.string(model.toStdString()).key("messages").beginArray();
        json.beginObject().key("role").string("system").key("content").string(instructions).endObject();
        json.beginObject().key("role").string("user").key("content").string(prompt).endObject();
        json.endArray();
        json.key("temperature").number(options.temperature);
        json.key("max_tokens").integer(options.maximumResponseTokens);
        json.key("stream").boolean(false).endObject();
        return QByteArray::fromStdString(json.take());
    };
    list([this, exchange, body](const Found& found) mutable {
        if (!exchange->open()) return;
        if (found.availability != Availability::available) return exchange->finish(std::nullopt);
        const QByteArray request = body(found.model);
        exchange->reply = send(endpoint(found.host, QStringLiteral("chat/completions")), &request, limit_,
                               [exchange](std::optional<QByteArray> reply, bool) {
                                   exchange->reply = nullptr;
                                   exchange->finish(reply ? content(*reply) : std::nullopt);
                               });
    });
    return std::make_unique<Handle>(exchange);
}
