#pragma once

class SimService;

// The data the standalone simulator serves for the demo: one account and a few routes among
// the built-in stations, every train running on every date, their tickets on sale a while
// after the first left-ticket query (so that the client's poll has something to wait for).
namespace SimDemo {

inline constexpr char kUser[] = "demo";
inline constexpr char kPassword[] = "demo1234";

// presaleSeconds <= 0: everything on sale from the start.
void setUp(SimService& service, int presaleSeconds);

} // namespace SimDemo
