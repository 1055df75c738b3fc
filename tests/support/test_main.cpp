// Every test binary runs in a fixed zone and the C locale, so time texts and
// system error messages are the same on every machine. The POSIX zone
// string needs no tzdata.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <cwchar>
#include <string>

namespace {

void put(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(n > 0 ? n - 1 : 0));
  return text;
}

// The test binary stands in for the programs the Windows process tests
// start (platform/windows_program_test): Windows has no /bin/sh to script them.
int test_child(const std::string& mode) {
  if (mode == "echo") {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) put(utf8(argv[i]) + "\n");
    ::LocalFree(argv);
    // The variables the program was given, on standard error.
    std::string seen;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
      for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) {
        const std::string entry = utf8(e);
        if (entry.starts_with("VELLUM_") && !entry.starts_with("VELLUM_TEST_CHILD=")) seen += entry + "\n";
      }
      ::FreeEnvironmentStringsW(strings);
    }
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), seen.data(), static_cast<DWORD>(seen.size()), &written, nullptr);
    return 7;
  }
  if (mode == "flood") {
    put(std::string(200000, 'x'));
    return 3;
  }
  if (mode == "tree") {
    // A grandchild that outlives this process unless its job is ended.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::SetEnvironmentVariableW(L"VELLUM_TEST_CHILD", L"sleep");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring line = L"child";
    if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) == 0) {
      return 2;
    }
    put(std::to_string(started.dwProcessId) + "\n");
  }
  // Deaf to Ctrl+Break, as a program that will not stop when asked: only
  // ending it (and its job) does.
  ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  ::Sleep(60000);
  return 0;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  if (const char* mode = std::getenv("VELLUM_TEST_CHILD")) return test_child(mode);
#endif
#ifdef _WIN32
  _putenv_s("TZ", "CST-8");
  _putenv_s("LC_ALL", "C");
  _tzset();
#else
  ::setenv("TZ", "CST-8", 1);
  ::setenv("LC_ALL", "C", 1);
  ::tzset();
#endif
  std::setlocale(LC_ALL, "C");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
