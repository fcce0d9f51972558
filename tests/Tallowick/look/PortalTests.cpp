// The desktop portal's colour scheme on a private bus: a running window turns dark and
// light as the stand-in portal's setting changes, from its signal at once or, where the
// signal cannot be had, from reading the setting again.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "tests/Tallowick/platform/PrivateBus.hpp"
#include "tests/Tallowick/window/WindowSupport.hpp"

using namespace testing_support;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Answers Read the way the desktop portal does (the value in a variant in a variant) and
// announces changes with SettingChanged.
class StandInPortal : public QDBusVirtualObject {
public:
    StandInPortal(QDBusConnection bus, uint scheme) : bus_(bus), scheme_(scheme) {
        registered_ = bus_.registerVirtualObject(portalPath, this) &&
                      bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~StandInPortal() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus_.unregisterObject(portalPath);
    }
    bool registered() const { return registered_; }

    // The desktop's choice changes; `announce` says so on the bus.
    void set(uint scheme, bool announce, const QString& key = QStringLiteral("color-scheme")) {
        if (key == QLatin1String("color-scheme")) scheme_ = scheme;
        if (!announce) return;
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << key
               << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        bus_.send(signal);
    }
    std::atomic<int> reads = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != settingsInterface || message.member() != QLatin1String("Read")) return false;
        ++reads;
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_)));
        return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    }

private:
    QDBusConnection bus_;
    uint scheme_;
    bool registered_ = false;
};

class PortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.running()) << "dbus-daemon did not start";
        portal = std::make_unique<StandInPortal>(bus.connect(), 2);
        ASSERT_TRUE(portal->registered());
        // The portal answers on a thread of its own, as the desktop's does in a process of
        // its own: the application's first read blocks the main thread until it answers.
        thread.start();
        portal->moveToThread(&thread);
        Appearance::shared().force(std::nullopt);
    }
    void TearDown() override {
        stop();
        // Back to the test process's own (absent) session bus and the tests' light scheme.
        Appearance::shared().watch(QDBusConnection::sessionBus());
        Appearance::shared().force(false);
    }
    // The window shows the scheme: its palette, and the rail colour it paints with.
    static bool shows(MainWindow& window, bool dark) {
        return Appearance::shared().dark() == dark &&
               window.palette().color(QPalette::Window) == Color::rail.resolve(dark);
    }

    void stop() {
        thread.quit();
        thread.wait();
        portal.reset();
    }

    PrivateBus bus;
    QThread thread;
    std::unique_ptr<StandInPortal> portal;
};

}  // namespace

TEST_F(PortalTest, ARunningWindowFollowsTheSignalAtOnce) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    portal->set(1, false);
    EXPECT_TRUE(Appearance::shared().watch(bus.connect()));
    EXPECT_TRUE(Appearance::shared().watching());
    EXPECT_FALSE(Appearance::shared().polling());
    settle();
    EXPECT_TRUE(shows(window, true)) << "the setting read at the start: dark";
    shoot(window, "portal-dark");

    portal->set(2, true);
    ASSERT_TRUE(waitUntil([&] { return shows(window, false); }, 2000)) << "light as the desktop turns light";
    settle();
    shoot(window, "portal-light");
    // Another setting of the same group changes nothing.
    portal->set(1, true, QStringLiteral("accent-color"));
    settle();
    EXPECT_TRUE(shows(window, false));
    portal->set(1, true);
    ASSERT_TRUE(waitUntil([&] { return shows(window, true); }, 2000)) << "dark again";
    // No preference: the desktop's own window colour decides, light here.
    portal->set(0, true);
    ASSERT_TRUE(waitUntil([&] { return shows(window, false); }, 2000));
}

TEST_F(PortalTest, WithoutTheSignalTheSettingIsReadAgain) {
    Running running;
    MainWindow& window = running.window();
    EXPECT_FALSE(Appearance::shared().watch(bus.connect(), false));
    EXPECT_TRUE(Appearance::shared().polling());
    const int first = portal->reads;
    portal->set(1, false);
    ASSERT_TRUE(waitUntil([&] { return shows(window, true); }, 8000));
    EXPECT_GT(portal->reads, first);
}

TEST_F(PortalTest, ABusWithoutAPortalLeavesTheSchemeAlone) {
    stop();
    EXPECT_TRUE(Appearance::shared().watch(bus.connect()));
    EXPECT_FALSE(Appearance::shared().polling()) << "nothing to read again";
    EXPECT_FALSE(Appearance::shared().dark());
}
