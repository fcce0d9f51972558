// local build stand-in, not committed
