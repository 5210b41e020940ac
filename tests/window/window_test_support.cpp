/*
 * Holds the simulator that DefaultTestProc forwards every message to; each test stores its own
 * before creating windows.
 */
#include "window_test_support.h"

namespace pd::testing {

SimWindowSystem*& TestWindowSystem() {
  static SimWindowSystem* ws = nullptr;
  return ws;
}

std::intptr_t DefaultTestProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  return TestWindowSystem()->DefWindowProc(h, m, w, l);
}

}  // namespace pd::testing
