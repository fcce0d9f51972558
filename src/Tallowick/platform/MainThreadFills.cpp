#include "platform/MainThreadFills.hpp"

#include <QByteArray>
#include <QThread>
#include <QThreadPool>

#if TALLOWICK_MAIN_THREAD_FILLS

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<const QThread*> mainThread{nullptr};

MainThreadFills::Answer qt() {
    static const MainThreadFills::Answer found = MainThreadFills::find(MainThreadFills::qtSymbol);
    return found;
}

}  // namespace

namespace MainThreadFills {

Answer find(const char* symbol) noexcept {
    // The next definition after this program's own: the one in Qt's library.
    return reinterpret_cast<Answer>(dlsym(RTLD_NEXT, symbol));
}

Outcome install(const char* symbol) {
    if (!find(symbol)) return Outcome::refused;
    mainThread.store(QThread::currentThread());
    return Outcome::installed;
}

Outcome install() { return install(qtSymbol); }

bool installed() noexcept { return mainThread.load() != nullptr; }

bool answer(const QThreadPool* pool, const QThread* thread, const QThread* main, Answer qt) {
    if (main && thread == main && pool == QThreadPool::globalInstance()) return true;
    return qt ? qt(pool, thread) : true;
}

}  // namespace MainThreadFills

// Defined here, this takes the place of Qt's own for the whole process: Qt's libraries
// call it through the dynamic linker. Compiled only for the Qt versions that need it.
bool QThreadPool::contains(const QThread* thread) const {
    return MainThreadFills::answer(this, thread, mainThread.load(std::memory_order_relaxed), qt());
}

#else

namespace MainThreadFills {

namespace {
constexpr const char* variable = "QT_NO_GUI_THREADPOOL";
}

Outcome install() {
    // A value set by whoever started the program is left as it is: Qt asks only whether it is set.
    if (!qEnvironmentVariableIsSet(variable)) qputenv(variable, QByteArrayLiteral("1"));
    return Outcome::switched;
}

bool installed() noexcept { return qEnvironmentVariableIsSet(variable); }

}  // namespace MainThreadFills

#endif
