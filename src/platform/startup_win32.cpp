/*
 * Windows startup. The standard streams are switched to binary and the console to UTF-8. The
 * arguments are rebuilt from the wide command line and converted to UTF-8. The standard handles
 * come from GetStdHandle.
 */
#include "platform/startup.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

namespace vellum::platform {

namespace {

std::string utf8_of(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating NUL, so 1 means an empty string and 0 a failed conversion;
  // both give an empty result.
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

void prepare_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the wide command line cannot be split, the narrow argv is used as it is.
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  return out;
}

NativeHandle standard_input() { return reinterpret_cast<NativeHandle>(GetStdHandle(STD_INPUT_HANDLE)); }

NativeHandle standard_output() { return reinterpret_cast<NativeHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace vellum::platform
