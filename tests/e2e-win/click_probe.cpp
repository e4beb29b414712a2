// qm_click_probe: a plain window of its own beneath the overlay, for the
// click-through test under Wine. It says "ready" on standard output once it
// is shown, then "click X Y" (client coordinates) for every press of the
// left or middle button it is given, until it is closed.
//   qm_click_probe X Y WIDTH HEIGHT
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

LRESULT CALLBACK probe_proc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
      std::printf("click %d %d\n", static_cast<int>(static_cast<short>(LOWORD(lparam))),
                  static_cast<int>(static_cast<short>(HIWORD(lparam))));
      std::fflush(stdout);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(w, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qm_click_probe X Y WIDTH HEIGHT\n");
    return 2;
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = probe_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"QmClickProbe";
  if (!RegisterClassW(&wc)) return 1;
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"qm-click-probe", WS_POPUP | WS_VISIBLE, std::atoi(argv[1]),
                           std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), nullptr, nullptr,
                           wc.hInstance, nullptr);
  if (!w) return 1;
  UpdateWindow(w);
  std::printf("ready\n");
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}
