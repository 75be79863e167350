// A dwmapi.dll that stands beside a copy of quorveen.exe under wine and writes
// down every DwmSetWindowAttribute call the program makes, value included,
// before handing each call on to wine's own dwmapi.dll. Wine's trace of that
// function (+dwmapi) prints only its first call and never the value, so this
// is how the wine tests see which title bar the program asks DWM for.
// Built with the cross compiler by the end-to-end tests' CMake file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HMODULE self() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&self), &module);
  return module;
}

// Wine's own dwmapi.dll, loaded by its full path so that it is not this one.
template <class Function>
Function system_function(const char* name) {
  static const HMODULE system = [] {
    wchar_t dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
    return LoadLibraryW((std::wstring(dir, length) + L"\\dwmapi.dll").c_str());
  }();
  if (system == nullptr || system == self()) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(system, name)));
}

// One line per call, appended to dwm-calls.txt beside this file.
void record(const char* line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(self(), path, MAX_PATH);
  std::wstring file(path, length);
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"dwm-calls.txt";
  const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(handle, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  CloseHandle(handle);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  using Function = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
  static const Function wine = system_function<Function>("DwmSetWindowAttribute");
  const HRESULT result = wine != nullptr ? wine(window, attribute, value, size) : E_NOTIMPL;
  const unsigned long number = value != nullptr && size == sizeof(DWORD) ? *static_cast<const DWORD*>(value) : 0;
  char line[160];
  std::snprintf(line, sizeof line, "window=%p attribute=%lu value=%lu size=%lu result=%#lx%s\n",
                static_cast<void*>(window), static_cast<unsigned long>(attribute), number,
                static_cast<unsigned long>(size), static_cast<unsigned long>(result),
                wine != nullptr ? "" : " unforwarded");
  record(line);
  return result;
}

// The program's other imports from dwmapi.dll, handed on untouched.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmGetWindowAttribute(HWND window, DWORD attribute, PVOID value, DWORD size) {
  using Function = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
  static const Function wine = system_function<Function>("DwmGetWindowAttribute");
  return wine != nullptr ? wine(window, attribute, value, size) : E_NOTIMPL;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmEnableBlurBehindWindow(HWND window, const void* blur) {
  using Function = HRESULT(WINAPI*)(HWND, const void*);
  static const Function wine = system_function<Function>("DwmEnableBlurBehindWindow");
  return wine != nullptr ? wine(window, blur) : E_NOTIMPL;
}
