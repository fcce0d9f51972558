#pragma once
// Painting stays on the main thread. Qt's raster engine cuts every fill of 96 or more
// spans (a tall rectangle through a clip, an antialiased card, a ring) into pieces for a
// thread pool and blocks the painting thread until all of them are done. The pieces are
// small: waking the pool's threads and waiting until they are scheduled costs more than
// the fill, and on a busy machine that wait runs to milliseconds, several times a frame.
//
// From Qt 6.8 the pool Qt paints with is its own and QT_NO_GUI_THREADPOOL switches it
// off; install() sets that variable. Before 6.8 there is no switch, and Qt up to 6.5
// hands the pieces to the global pool after asking QThreadPool::contains whether the
// painting thread is one of the pool's own (which then fills in place rather than wait
// on its own pool). For those versions this layer answers that question for Qt: the main
// thread counts as one of the global pool's threads, and every other answer is Qt's own.
// That needs Qt's own function, looked up in Qt's library; without it the layer does not
// install. (Qt 6.6 and 6.7 paint on a pool of their own that no public interface names:
// there the layer installs but cannot reach it, and its test says so.)
#include <QtGlobal>

class QThread;
class QThreadPool;

#define TALLOWICK_MAIN_THREAD_FILLS (QT_VERSION < QT_VERSION_CHECK(6, 8, 0))

namespace MainThreadFills {

enum class Outcome {
    installed,  // the main thread counts as one of the global pool's threads
    refused,    // Qt's own QThreadPool::contains was not found: the main thread is not counted
    switched,   // QT_NO_GUI_THREADPOOL is set for the QGuiApplication to come
};

// Call once on the main thread, before the QGuiApplication is created.
Outcome install();
// Whether painting on the main thread now keeps off Qt's pool.
bool installed() noexcept;

#if TALLOWICK_MAIN_THREAD_FILLS
// Qt's own QThreadPool::contains, as the dynamic linker finds it after this program.
using Answer = bool (*)(const QThreadPool* pool, const QThread* thread);
inline constexpr const char* qtSymbol = "_ZNK11QThreadPool8containsEPK7QThread";
// The function named `symbol` in the libraries after this program, or null.
Answer find(const char* symbol) noexcept;
// install() with Qt's function looked up under `symbol` (tests name one that is missing).
Outcome install(const char* symbol);
// The answer given for `pool` and `thread` with the main thread `main` (null before an
// install) and Qt's function `qt`: Qt's own, but yes for the main thread and the global
// pool; without Qt's function, yes: no caller then hands work to a pool and waits on it.
bool answer(const QThreadPool* pool, const QThread* thread, const QThread* main, Answer qt);
#endif

}  // namespace MainThreadFills
