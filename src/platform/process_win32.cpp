#include "platform/process.h"

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <string>

#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

// One argument quoted so that CommandLineToArgvW and the C runtime read it
// back unchanged: backslashes double only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace

// Windows cannot replace a running process with another program: the
// program is started with the same arguments, standard handles and
// environment, and this process ends with its exit code once it has ended.
SysError exec_program_file(const std::filesystem::path& path, char** argv) {
  std::wstring line;
  for (char** arg = argv; arg != nullptr && *arg != nullptr; ++arg) {
    if (!line.empty()) line.push_back(L' ');
    append_quoted(line, win32::widen(*arg));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring program = win32::long_path(path);
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return win32::last_sys_error();
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::ExitProcess(code);
}

// Windows has no file creation mask: nothing is taken away from the
// permissions a file is created with.
std::uint32_t process_umask() { return 0; }

// The name in the task list is the executable's; a process cannot change it.
void set_process_name(const char*) {}

// Writing to a pipe whose reader went away already fails with an error here.
void ignore_broken_pipes() {}

// Handles are not counted against a per-process soft limit on Windows.
void raise_open_file_limit() {}

SysResult<void> open_with_desktop(const std::filesystem::path& file) {
  const auto started = reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, L"open", file.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // Values up to 32 are errors, by the function's old contract.
  if (started <= 32) return win32::fail_last();
  return {};
}

}  // namespace vellum::platform
