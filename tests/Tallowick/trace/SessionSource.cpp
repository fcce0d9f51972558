// Opening a source location belongs to the session's actions. The views' tests never
// open one through the session (they hand the views an opener of their own); this weak
// stand-in only lets them link where the actions are not built in, and yields to the
// real definition wherever it is.
#include "shell/Session.hpp"

__attribute__((weak)) void Session::source(const TraceCore::Span&, const std::string&) {}
