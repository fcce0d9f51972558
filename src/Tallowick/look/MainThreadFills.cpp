#include "look/MainThreadFills.hpp"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <atomic>

namespace {

std::atomic<const QThread*> mainThread{nullptr};

}  // namespace

void MainThreadFills::keep() {
    if (QCoreApplication* app = QCoreApplication::instance()) mainThread.store(app->thread());
}

bool MainThreadFills::kept() noexcept { return mainThread.load() != nullptr; }

// Qt's own answer for every other thread. The raster engine asks this question of the
// global pool before it hands a fill to it; defined here, it takes the place of Qt's for
// the whole process (Qt's libraries call it through the dynamic linker).
bool QThreadPool::contains(const QThread* thread) const {
    const QThread* main = mainThread.load(std::memory_order_relaxed);
    if (main && thread == main && this == QThreadPool::globalInstance()) return true;
    using Contains = bool (*)(const QThreadPool*, const QThread*);
    static const auto qt = reinterpret_cast<Contains>(dlsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread"));
    return qt ? qt(this, thread) : false;
}
