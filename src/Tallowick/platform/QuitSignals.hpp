#pragma once
// Logout, shutdown, `kill` and Ctrl+C in a terminal (SIGTERM, SIGINT, SIGHUP) end the
// program the way its Quit command does, through the event loop, so that everything
// written behind gets its last flush. A second of these signals while quitting ends the
// process at once.
namespace QuitSignals {

// Call once, on the main thread, once the application object exists; the signals then
// quit its event loop (one that is not running yet quits as soon as it runs). False when
// the handlers could not be set up; the signals then keep their default action.
bool install();

}  // namespace QuitSignals
