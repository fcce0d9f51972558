#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "platform/LanguageModel.hpp"
#include "tests/Tallowick/support/StandInModelServer.hpp"

using Availability = LanguageModel::Availability;
using Answer = StandInModelServer::Answer;
using namespace std::chrono_literals;

namespace {

Availability lookedAt(ModelServer& model) {
    bool looked = false;
    model.look([&] { looked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return looked; }, 10000));
    return model.availability();
}

struct Reply {
    bool called = false;
    std::optional<std::string> text;
};

std::unique_ptr<LanguageModel::Call> ask(ModelServer& model, std::shared_ptr<Reply> reply,
                                         const std::string& prompt = "facts") {
    return model.respond("instructions", prompt, {0.15, 170}, [reply](std::optional<std::string> text) {
        reply->called = true;
        reply->text = std::move(text);
    });
}

}  // namespace

TEST(ModelServer, AddressesOnTheLoopbackOnly) {
    const struct {
        const char* address;
        const char* root;  // empty: refused
    } cases[] = {
        {"", "http://127.0.0.1:11434/v1"},
        {"  ", "http://127.0.0.1:11434/v1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
        {"127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
        {"http://127.0.0.1:1234/v1/", "http://127.0.0.1:1234/v1"},
        {"http://127.0.0.1:1234/api/v1", "http://127.0.0.1:1234/api/v1"},
        {"http://127.3.4.5:9", "http://127.3.4.5:9/v1"},
        {"http://[::1]:11434", "http://[::1]:11434/v1"},
        {"http://[::ffff:127.0.0.1]:11434", "http://[::ffff:127.0.0.1]:11434/v1"},
        {"http://localhost:11434", "http://localhost:11434/v1"},
        {"http://LOCALHOST:11434", "http://localhost:11434/v1"},
        {"https://127.0.0.1:8443", "https://127.0.0.1:8443/v1"},
        {"http://192.168.1.20:11434", ""},
        {"http://10.0.0.1", ""},
        {"http://0.0.0.0:11434", ""},
        {"http://[::]:11434", ""},
        {"http://[::ffff:10.0.0.1]:11434", ""},
        {"http://[fe80::1]:11434", ""},
        {"https://api.openai.com/v1", ""},
        {"http://localhost.example.com:11434", ""},
        {"http://127.0.0.1.example.com", ""},
        {"http://localhost.:11434", ""},
        {"http://user:secret@127.0.0.1:11434", ""},
        {"http://127.0.0.1:11434/v1?next=http://example.com", ""},
        {"ftp://127.0.0.1", ""},
        {"file:///tmp/model", ""},
        {"http://", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<QUrl> root = ModelServer::apiRoot(QString::fromUtf8(c.address));
        if (*c.root) {
            ASSERT_TRUE(root.has_value());
            EXPECT_EQ(root->toString(), QString::fromUtf8(c.root));
        } else {
            EXPECT_EQ(root, std::nullopt) << root->toString().toStdString();
        }
    }
}

TEST(ModelServer, TheSystemModelReadsTheEnvironment) {
    qunsetenv("TALLOWICK_MODEL_URL");
    const auto model = LanguageModel::system();
    const auto* server = dynamic_cast<const ModelServer*>(model.get());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->api()->toString(), QStringLiteral("http://127.0.0.1:11434/v1"));
    qputenv("TALLOWICK_MODEL_URL", "http://203.0.113.7:11434");
    EXPECT_EQ(LanguageModel::system()->availability(), Availability::unsupported);
    qunsetenv("TALLOWICK_MODEL_URL");
}

// A server listening on every address of this computer hears nothing of a model server
// set to a non-loopback address, not even one that leads back to this computer.
TEST(ModelServer, RefusedAddressesAreNeverContacted) {
    StandInModelServer everywhere(QHostAddress::Any);
    ASSERT_TRUE(everywhere.listening());
    const QString port = QString::number(everywhere.port());
    QStringList addresses = {QStringLiteral("http://0.0.0.0:") + port, QStringLiteral("http://[::]:") + port};
    // Debian maps the computer's own name to 127.0.1.1: a loopback address, but only a name server says so.
    if (QHostInfo::localHostName() != QStringLiteral("localhost"))
        addresses.append(QStringLiteral("http://") + QHostInfo::localHostName() + u':' + port);
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        addresses.append(QStringLiteral("http://%1:%2").arg(address.toString(), port));
    }
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        ModelServer model(address);
        EXPECT_EQ(model.availability(), Availability::unsupported);
        EXPECT_EQ(lookedAt(model), Availability::unsupported);
        auto reply = std::make_shared<Reply>();
        const auto call = ask(model, reply);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
        EXPECT_EQ(reply->text, std::nullopt);
    }
    QTest::qWait(100);
    EXPECT_EQ(everywhere.connections, 0);
}

TEST(ModelServer, Availability) {
    const struct {
        const char* name;
        std::optional<Answer> models;  // none: nothing listening
        QString named;
        Availability availability;
        QString model;
    } cases[] = {
        {"nothing listening", std::nullopt, {}, Availability::intelligenceNotEnabled, {}},
        {"no model", StandInModelServer::models({}), {}, Availability::modelNotReady, {}},
        {"not the named model",
         StandInModelServer::models({"qwen2.5:0.5b"}),
         "llama3.2",
         Availability::modelNotReady,
         {}},
        {"the named model", StandInModelServer::models({"qwen2.5:0.5b", "llama3.2:latest"}), "llama3.2",
         Availability::available, "llama3.2:latest"},
        {"the named model and tag", StandInModelServer::models({"llama3.2:1b", "llama3.2:3b"}), "llama3.2:3b",
         Availability::available, "llama3.2:3b"},
        {"a tag is not any tag",
         StandInModelServer::models({"llama3.2:1b"}),
         "llama3.2",
         Availability::modelNotReady,
         {}},
        {"the first listed",
         StandInModelServer::models({"phi3:mini", "llama3.2:latest"}),
         {},
         Availability::available,
         "phi3:mini"},
        {"an error", Answer{500, "{\"error\":\"boom\"}"}, {}, Availability::other, {}},
        {"another shape", Answer{200, "{\"models\":[{\"name\":\"llama3.2\"}]}"}, {}, Availability::other, {}},
        {"not JSON", Answer{200, "<html>It works!</html>"}, {}, Availability::other, {}},
        {"an entry without an id", Answer{200, "{\"data\":[{\"name\":\"x\"}]}"}, {}, Availability::other, {}},
        {"closed halfway",
         Answer{200, StandInModelServer::models({"a"}).body, StandInModelServer::Way::closeHalfway},
         {},
         Availability::other,
         {}},
        {"never answers",
         Answer{200, {}, StandInModelServer::Way::silent},
         {},
         Availability::intelligenceNotEnabled,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInModelServer server;
        QString url = QStringLiteral("http://127.0.0.1:%1").arg(StandInModelServer::closedPort());
        if (c.models) {
            server.modelsAnswer = *c.models;
            url = server.url();
        }
        ModelServer model(url, c.named, 300ms);
        // Nothing is known before the first look has answered, and looking never waits.
        EXPECT_EQ(model.availability(), Availability::other);
        bool looked = false;
        model.look([&] { looked = true; });
        EXPECT_FALSE(looked);
        EXPECT_EQ(model.availability(), Availability::other);
        ASSERT_TRUE(QTest::qWaitFor([&] { return looked; }, 10000));
        EXPECT_EQ(model.availability(), c.availability);
        EXPECT_EQ(model.model(), c.model);
        if (c.models) {
            ASSERT_EQ(server.requests.size(), 1U);
            EXPECT_EQ(server.requests[0].method, "GET");
            EXPECT_EQ(server.requests[0].path, "/v1/models");
        }
    }
}

TEST(ModelServer, LoopbackNamesAndAddressesAreAsked) {
    StandInModelServer v4;
    StandInModelServer v6(QHostAddress::LocalHostIPv6);
    QStringList urls = {QStringLiteral("http://localhost:%1").arg(v4.port()), v4.url()};
    if (v6.listening()) urls.append(QStringLiteral("http://[::1]:%1").arg(v6.port()));
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        ModelServer model(url);
        EXPECT_EQ(lookedAt(model), Availability::available);
    }
    EXPECT_EQ(v4.count("/v1/models"), 2);
    if (v6.listening()) {
        EXPECT_EQ(v6.count("/v1/models"), 1);
    }
}

TEST(ModelServer, TheRequest) {
    StandInModelServer server;
    server.chatAnswer = StandInModelServer::chat(QStringLiteral("  It waits on one query.\n"));
    ModelServer model(server.url() + QStringLiteral("/v1"), QStringLiteral("llama3.2"));
    auto reply = std::make_shared<Reply>();
    const std::string facts = "Laravel profile. Duration 412 ms.\nQueries 38, HTTP calls 1.\nFindings: none.";
    const auto call =
        model.respond("Line one.\nLine two’s.", facts, {0.15, 170}, [reply](std::optional<std::string> text) {
            reply->called = true;
            reply->text = std::move(text);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
    // The whole reply, as the server wrote it.
    EXPECT_EQ(reply->text, "  It waits on one query.\n");
    // Each request looks at the server first, then asks the model it found.
    ASSERT_EQ(server.requests.size(), 2U);
    EXPECT_EQ(server.requests[0].path, "/v1/models");
    const StandInModelServer::Request& chat = server.requests[1];
    EXPECT_EQ(chat.method, "POST");
    EXPECT_EQ(chat.path, "/v1/chat/completions");
    EXPECT_EQ(chat.contentType, "application/json");
    const QJsonObject body = chat.json();
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("llama3.2:latest"));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject(), (QJsonObject{{"role", "system"}, {"content", "Line one.\nLine two’s."}}));
    EXPECT_EQ(messages[1].toObject(), (QJsonObject{{"role", "user"}, {"content", QString::fromStdString(facts)}}));
    EXPECT_EQ(body.value("temperature").toDouble(), 0.15);
    EXPECT_EQ(body.value("max_tokens").toInt(), 170);
    EXPECT_EQ(body.value("stream"), QJsonValue(false));
    EXPECT_EQ(body.keys(), (QStringList{"max_tokens", "messages", "model", "stream", "temperature"}));
    EXPECT_EQ(model.availability(), Availability::available);
}

TEST(ModelServer, ARequestFailsWhenThePressFindsNoModel) {
    StandInModelServer server;
    server.modelsAnswer = StandInModelServer::models({});
    ModelServer model(server.url());
    auto reply = std::make_shared<Reply>();
    const auto call = ask(model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
    EXPECT_EQ(reply->text, std::nullopt);
    EXPECT_EQ(server.count("/v1/chat/completions"), 0);
    EXPECT_EQ(model.availability(), Availability::modelNotReady);
}

TEST(ModelServer, ARequestThatTakesTooLongFails) {
    StandInModelServer server;
    server.chatAnswer = StandInModelServer::held();
    ModelServer model(server.url(), {}, 200ms);
    auto reply = std::make_shared<Reply>();
    QElapsedTimer clock;
    clock.start();
    const auto call = ask(model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(reply->text, std::nullopt);
    // The request was let go of, not left open on the server.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 0; }, 10000));
}

TEST(ModelServer, ACancelledCallHearsNothingAndLetsTheRequestGo) {
    StandInModelServer server;
    server.chatAnswer = StandInModelServer::held();
    ModelServer model(server.url());
    auto reply = std::make_shared<Reply>();
    const auto call = ask(model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 1; }, 10000));
    call->cancel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 0; }, 10000));
    server.release(StandInModelServer::chat(QStringLiteral("Too late.")));
    QTest::qWait(100);
    EXPECT_FALSE(reply->called);
}

TEST(ModelServer, AModelLetGoMidRequestCallsNobody) {
    StandInModelServer server;
    server.chatAnswer = StandInModelServer::held();
    auto model = std::make_unique<ModelServer>(server.url());
    auto reply = std::make_shared<Reply>();
    const auto call = ask(*model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 1; }, 10000));
    model.reset();
    server.release(StandInModelServer::chat(QStringLiteral("Nobody reads this.")));
    QTest::qWait(100);
    EXPECT_FALSE(reply->called);
    call->cancel();
}

// A look that answers after a later one has answered is out of date and changes nothing.
TEST(ModelServer, AnOlderLookNeverOverridesANewerOne) {
    StandInModelServer server;
    server.nextModels.push_back(StandInModelServer::held());
    ModelServer model(server.url());
    bool looked = false;
    model.look([&] { looked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 1; }, 10000));
    // The press looks again and finds the model.
    auto reply = std::make_shared<Reply>();
    const auto call = ask(model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
    EXPECT_EQ(model.availability(), Availability::available);
    ASSERT_TRUE(server.release(StandInModelServer::models({})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return looked; }, 10000));
    EXPECT_EQ(model.availability(), Availability::available);
    EXPECT_EQ(model.model(), QStringLiteral("llama3.2:latest"));
}

TEST(ModelServer, LooksWhileOneRunsShareItsAnswer) {
    StandInModelServer server;
    ModelServer model(server.url());
    int looked = 0;
    for (int i = 0; i < 3; ++i) model.look([&] { ++looked; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return looked == 3; }, 10000));
    EXPECT_EQ(server.count("/v1/models"), 1);
    EXPECT_EQ(model.availability(), Availability::available);
}

TEST(ModelServer, AReplyFarTooLongFails) {
    StandInModelServer server;
    server.chatAnswer = StandInModelServer::chat(QString(ModelServer::replyLimit + 10, u'x'));
    ModelServer model(server.url());
    auto reply = std::make_shared<Reply>();
    const auto call = ask(model, reply);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->called; }, 10000));
    EXPECT_FALSE(reply->text.has_value());
}
