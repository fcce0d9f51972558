#pragma once
// A stand-in for a local model server: a QTcpServer on a free port that answers the
// OpenAI-compatible chat API as the test sets it up (models listed, the chat's reply, an
// error, a malformed body, a connection closed halfway or no answer at all) and keeps every
// request it received. One request per connection: each answer closes it.
#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <memory>
#include <vector>

class StandInModelServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    enum class Way { answer, closeHalfway, silent, hold };
    struct Answer {
        Answer() = default;
        Answer(int status, QByteArray body, Way way = Way::answer, QByteArray location = {})
            : status(status), body(std::move(body)), way(way), location(std::move(location)) {}
        int status = 200;
        QByteArray body;
        Way way = Way::answer;
        QByteArray location;  // sent as the Location header when set
    };

    static Answer models(const QStringList& ids) {
        QJsonArray data;
        for (const QString& id : ids)
            data.append(QJsonObject{{"id", id}, {"object", "model"}, {"created", 1}, {"owned_by", "library"}});
        return {200, QJsonDocument(QJsonObject{{"object", "list"}, {"data", data}}).toJson(QJsonDocument::Compact)};
    }
    static Answer chat(const QString& content) {
        const QJsonObject message{{"role", "assistant"}, {"content", content}};
        const QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
        const QJsonObject reply{{"id", "chatcmpl-1"},
                                {"object", "chat.completion"},
                                {"model", "llama3.2:latest"},
                                {"choices", QJsonArray{choice}}};
        return {200, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
    }
    static Answer held() { return {200, {}, Way::hold}; }

    explicit StandInModelServer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0) {
        server_.listen(address, port);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    serve(socket, *buffer);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    // A port nobody listens on (one a server just gave up).
    static quint16 closedPort() {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    bool listening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    // What GET /v1/models and POST /v1/chat/completions answer: the next one queued, else
    // the standing one.
    Answer modelsAnswer = models({QStringLiteral("llama3.2:latest")});
    Answer chatAnswer = chat(QStringLiteral("It waits on one query."));
    std::deque<Answer> nextModels;

    // Answers the oldest held request now; false when none is held or its client left.
    bool release(const Answer& answer) {
        while (!held_.empty()) {
            QPointer<QTcpSocket> socket = held_.front();
            held_.pop_front();
            if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
            write(socket, answer);
            return true;
        }
        return false;
    }
    // Held requests whose client is still connected.
    int stillHeld() const {
        int n = 0;
        for (const QPointer<QTcpSocket>& socket : held_)
            if (socket && socket->state() == QAbstractSocket::ConnectedState) ++n;
        return n;
    }

    std::vector<Request> requests;
    int connections = 0;

    int count(const QByteArray& path) const {
        int n = 0;
        for (const Request& request : requests) n += request.path == path;
        return n;
    }

private:
    void serve(QTcpSocket* socket, QByteArray& buffer) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") length = value.toLongLong();
            if (name == "content-type") request.contentType = value;
        }
        if (buffer.size() < end + 4 + length) return;
        request.body = buffer.mid(end + 4, length);
        buffer.clear();
        requests.push_back(request);
        Answer answer;
        if (request.path.endsWith("/models")) {
            answer = nextModels.empty() ? modelsAnswer : nextModels.front();
            if (!nextModels.empty()) nextModels.pop_front();
        } else if (request.path.endsWith("/chat/completions")) {
            answer = chatAnswer;
        } else {
            answer = {404, "{\"error\":\"not found\"}"};
        }
        switch (answer.way) {
        case Way::hold: held_.push_back(socket); return;
        case Way::silent: return;
        default: write(socket, answer);
        }
    }

    static void write(QTcpSocket* socket, const Answer& answer) {
        const bool halfway = answer.way == Way::closeHalfway;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + (answer.status == 200 ? " OK" : " Error") +
                         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                         QByteArray::number(answer.body.size()) + "\r\n";
        if (!answer.location.isEmpty()) out += "Location: " + answer.location + "\r\n";
        out += "\r\n";
        out += halfway ? answer.body.left(answer.body.size() / 2) : answer.body;
        socket->write(out);
        socket->flush();
        if (halfway) socket->abort();
        else socket->disconnectFromHost();
    }

    QTcpServer server_;
    std::deque<QPointer<QTcpSocket>> held_;
};
