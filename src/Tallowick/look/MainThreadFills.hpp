#pragma once
// Painting stays on the main thread. Qt 6.4's raster engine cuts every fill of 96 or more
// spans (a tall rectangle through a clip, an antialiased card, a ring) into pieces for the
// global thread pool and blocks the main thread until all of them are done. The pieces
// are small: waking the pool's threads and waiting until they are scheduled costs more
// than the fill, and on a busy machine that wait runs to milliseconds, several times a
// frame. Once kept, the main thread counts as one of the global pool's own threads, which
// is how Qt decides to fill in the calling thread; every other answer is Qt's own.
// Later Qt versions offer the same through QT_NO_GUI_THREADPOOL.
namespace MainThreadFills {

// Call on the main thread once the application object exists.
void keep();
bool kept() noexcept;

}  // namespace MainThreadFills
