// Painting on the main thread keeps off Qt's thread pool: on a Qt without the switch the
// main thread counts as one of the global pool's threads (and nothing else changes), on a
// newer one the switch is set. A Qt that no longer has what the layer stands on fails here.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <initializer_list>
#include <memory>

#include "platform/MainThreadFills.hpp"

namespace {

// The threads of this process, as the kernel lists them.
qsizetype threads() {
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

constexpr QColor faint(200, 40, 40, 128);

// A translucent antialiased disc as tall as a window (an opaque one is copied, not
// blended): far more than the 96 spans Qt cuts into pieces.
QImage paintedDisc() {
    QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faint);
    painter.drawEllipse(QRectF(10, 10, 580, 580));
    return image;
}

}  // namespace

TEST(MainThreadFills, AFillOnTheMainThreadNeitherWaitsForAPoolNorStartsAThread) {
    MainThreadFills::install();
    ASSERT_TRUE(MainThreadFills::installed());
    paintedDisc();  // whatever a first paint sets up once
    // The global pool's only thread is kept busy: a fill handed to it could only finish
    // once that thread is let go, which the busy task waits for in vain (10 s).
    QThreadPool* pool = QThreadPool::globalInstance();
    const int most = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore started, release;
    std::atomic<bool> waitedOut{false};
    pool->start([&] {
        started.release();
        waitedOut = !release.tryAcquire(1, 10000);
    });
    started.acquire();
    const qsizetype before = threads();
    const QImage disc = paintedDisc();
    const qsizetype after = threads();
    release.release();
    pool->waitForDone();
    pool->setMaxThreadCount(most);
    EXPECT_FALSE(waitedOut.load()) << "the fill waited for the global pool";
    EXPECT_EQ(after, before) << "the fill started a pool's threads";
    const QColor middle = disc.pixelColor(300, 300);  // half the red over white
    EXPECT_NEAR(middle.red(), 228, 2);
    EXPECT_NEAR(middle.green(), 147, 2);
}

#if TALLOWICK_MAIN_THREAD_FILLS

TEST(MainThreadFills, InstallsOnlyWithQtsOwnAnswerAtHand) {
    // Qt still has the function the layer stands in for, under the name it is looked up by.
    EXPECT_NE(MainThreadFills::find(MainThreadFills::qtSymbol), nullptr);
    EXPECT_EQ(MainThreadFills::install(), MainThreadFills::Outcome::installed);
    EXPECT_TRUE(MainThreadFills::installed());
    // A function that is not there is not stood in for.
    const char* missing = "_ZNK11QThreadPool9containsXEPK7QThread";
    EXPECT_EQ(MainThreadFills::find(missing), nullptr);
    EXPECT_EQ(MainThreadFills::install(missing), MainThreadFills::Outcome::refused);
}

// Installed, the main thread answers as one of the global pool's threads, so Qt's raster
// engine fills in it instead of waiting for the pool; every other answer stays Qt's.
TEST(MainThreadFills, TheMainThreadCountsAsAGlobalPoolThreadAndNothingElseChanges) {
    ASSERT_EQ(MainThreadFills::install(), MainThreadFills::Outcome::installed);
    QThreadPool* global = QThreadPool::globalInstance();
    EXPECT_TRUE(global->contains(QThread::currentThread()));

    QThreadPool own;
    EXPECT_FALSE(own.contains(QThread::currentThread()));
    std::atomic<int> answers{0};
    for (QThreadPool* pool : {global, &own})
        pool->start([&answers, pool] { answers += pool->contains(QThread::currentThread()) ? 1 : 0; });
    global->waitForDone();
    own.waitForDone();
    EXPECT_EQ(answers.load(), 2);  // a pool's own thread is still its own
    std::unique_ptr<QThread> other(QThread::create([] {}));
    EXPECT_FALSE(global->contains(other.get()));
}

// Without Qt's function no answer is Qt's; the one given never lets a caller hand work to
// a pool and then wait on it from one of that pool's own threads.
TEST(MainThreadFills, WithoutQtsAnswerEveryThreadCountsAsThePoolsOwn) {
    QThreadPool own;
    std::unique_ptr<QThread> other(QThread::create([] {}));
    const QThread* here = QThread::currentThread();
    const std::initializer_list<const QThreadPool*> pools = {QThreadPool::globalInstance(), &own};
    const std::initializer_list<const QThread*> threads = {here, other.get()};
    const std::initializer_list<const QThread*> mains = {nullptr, here};
    for (const QThreadPool* pool : pools)
        for (const QThread* thread : threads)
            for (const QThread* main : mains) EXPECT_TRUE(MainThreadFills::answer(pool, thread, main, nullptr));
}

#else

TEST(MainThreadFills, ANewerQtIsGivenItsSwitch) {
    EXPECT_EQ(MainThreadFills::install(), MainThreadFills::Outcome::switched);
    EXPECT_TRUE(qEnvironmentVariableIsSet("QT_NO_GUI_THREADPOOL"));
    EXPECT_TRUE(MainThreadFills::installed());
}

#endif
