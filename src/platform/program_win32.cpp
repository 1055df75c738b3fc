#include "platform/program.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program_args.h"
#include "platform/win32_support.h"

namespace vellum::platform {

namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  HANDLE* put() { return &h_; }

 private:
  HANDLE h_;
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

std::wstring extension_of(std::wstring_view name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || (slash != std::wstring_view::npos && dot < slash)) return {};
  return std::wstring(name.substr(dot));
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The program file argv[0] names. Only programs proper (.exe, .com) are
// run: a batch file would go through cmd.exe, which reads the command line
// with rules of its own, so an argument could become a command.
SysResult<std::wstring> find_program(const std::string& name) {
  const std::wstring wide = win32::widen(name);
  const std::wstring ext = extension_of(wide);
  if (same_name(ext, L".bat") || same_name(ext, L".cmd")) {
    return std::unexpected(win32::sys_error_as(ENOEXEC, ERROR_BAD_EXE_FORMAT));
  }
  std::vector<std::wstring> names;
  if (same_name(ext, L".exe") || same_name(ext, L".com")) {
    names.push_back(wide);
  } else {
    names.push_back(wide + L".exe");
    names.push_back(wide + L".com");
    if (!ext.empty()) names.push_back(wide);
  }
  const bool has_separator = name.find_first_of("\\/:") != std::string::npos;
  std::vector<std::wstring> folders;
  if (has_separator) {
    folders.emplace_back();
  } else {
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    for (std::size_t at = 0; at <= path.size();) {
      auto end = path.find(L';', at);
      if (end == std::wstring::npos) end = path.size();
      std::wstring folder = path.substr(at, end - at);
      if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
        folder = folder.substr(1, folder.size() - 2);
      if (!folder.empty()) {
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        folders.push_back(std::move(folder));
      }
      at = end + 1;
    }
  }
  for (const auto& folder : folders) {
    for (const auto& candidate : names) {
      const std::wstring path = folder + candidate;
      if (!is_file(path)) continue;
      // The name the system settles on decides: "run.bat." and "run.bat "
      // are run.bat to it, and a stream name is no program.
      const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
      std::wstring full(size, L'\0');
      full.resize(::GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
      const std::wstring found = extension_of(full);
      if (full.empty() || !(same_name(found, L".exe") || same_name(found, L".com"))) {
        return std::unexpected(win32::sys_error_as(ENOEXEC, ERROR_BAD_EXE_FORMAT));
      }
      return full;
    }
  }
  return std::unexpected(win32::sys_error_as(ENOENT, ERROR_FILE_NOT_FOUND));
}

// This process's environment with `env` on top, as the block CreateProcessW
// takes. Names are compared as Windows does, without regard to case.
std::wstring environment_block(const Environment& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : env) {
    const std::wstring wide = win32::widen(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      // "=C:=C:\folder" entries keep the current folder of each drive: their
      // name starts after the first character.
      const auto eq = entry.find(L'=', 1);
      return eq != std::wstring::npos && same_name(std::wstring_view(entry).substr(0, eq), wide);
    });
    entries.push_back(wide + L"=" + win32::widen(value));
  }
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Reads what the pipe holds, at most `budget` bytes: a program that writes
// without pause must still be seen to end or to run out of time.
void read_available(HANDLE pipe, ProgramOutcome& outcome, std::size_t budget) {
  char buf[8192];
  while (budget > 0) {
    DWORD available = 0;
    if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0 || available == 0) return;
    const auto want = static_cast<DWORD>(std::min({static_cast<std::size_t>(available), sizeof buf, budget}));
    DWORD n = 0;
    if (::ReadFile(pipe, buf, want, &n, nullptr) == 0 || n == 0) return;
    budget -= n;
    const std::size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, outcome.output.size());
    const auto take = std::min(room, static_cast<std::size_t>(n));
    outcome.output.append(buf, take);
    if (take < n) outcome.output_cut = true;
  }
}

}  // namespace

SysResult<ProgramOutcome> run_program(const std::vector<std::string>& argv, const Environment& env,
                                      std::chrono::milliseconds limit, const std::atomic<bool>* stop) {
  if (argv.empty() || argv.front().empty()) return std::unexpected(win32::sys_error_as(ENOENT, ERROR_FILE_NOT_FOUND));
  // A NUL would cut an argument short; a quote in the name would end it early.
  const bool cut = std::ranges::any_of(argv, [](const std::string& a) { return a.find('\0') != std::string::npos; });
  if (cut || argv.front().find('"') != std::string::npos) {
    return std::unexpected(win32::sys_error_as(EINVAL, ERROR_INVALID_PARAMETER));
  }
  auto program = find_program(argv.front());
  if (!program) return std::unexpected(program.error());
  std::wstring command_line = win32::widen(command_line_of(argv));
  std::wstring environment = environment_block(env);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle reader;
  Handle writer;
  if (::CreatePipe(reader.put(), writer.put(), &inherit, 64 * 1024) == 0) return win32::fail_last();
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (input.get() == nullptr) return win32::fail_last();

  // Only the three standard handles go to the program, not whatever else
  // this process holds that can be inherited.
  HANDLE handles[] = {input.get(), writer.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());  // NOLINT
  if (::InitializeProcThreadAttributeList(list, 1, 0, &list_size) == 0) return win32::fail_last();
  const bool listed = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles,
                                                  nullptr, nullptr) != 0;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = writer.get();
  if (listed) startup.lpAttributeList = list;

  // A job holds the program and everything it starts, so that a time-out
  // ends them all. Started suspended, so nothing runs outside the job.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) {
    ::DeleteProcThreadAttributeList(list);
    return win32::fail_last();
  }
  // A group of its own, to be sent Ctrl+Break; no console window of its own
  // when this process has none.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
  if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (::GetConsoleWindow() == nullptr) flags |= CREATE_NO_WINDOW;
  PROCESS_INFORMATION started{};
  const BOOL created = ::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                        environment.data(), nullptr, &startup.StartupInfo, &started);
  const DWORD create_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (created == 0) return std::unexpected(win32::sys_error(create_error));
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  const bool in_job = ::AssignProcessToJobObject(job.get(), process.get()) != 0;
  ::ResumeThread(thread.get());
  writer.reset();
  input.reset();

  const auto end_all = [&] {
    if (!in_job || ::TerminateJobObject(job.get(), 1) == 0) ::TerminateProcess(process.get(), 1);
  };
  ProgramOutcome outcome;
  const auto deadline = Clock::now() + limit;
  std::optional<Clock::time_point> kill_at;
  constexpr std::size_t kReadAtOnce = std::size_t{256} << 10;
  for (;;) {
    read_available(reader.get(), outcome, kReadAtOnce);
    // Often enough to see the end, a stop and the limit, and to keep the pipe from filling.
    if (::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) break;
    const auto now = Clock::now();
    if (!kill_at) {
      const bool stopped = stop != nullptr && stop->load(std::memory_order_acquire);
      if (stopped || now >= deadline) {
        outcome.end = stopped ? ProgramOutcome::End::Stopped : ProgramOutcome::End::TimedOut;
        // Asked first, as a console program is; ended after the grace period.
        if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId) == 0) end_all();
        kill_at = now + kProgramStopGrace;
      }
    } else if (now >= *kill_at) {
      end_all();
    }
  }
  // What the program wrote before it ended; leftover children that go on
  // writing are not waited for.
  DWORD left = 0;
  if (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &left, nullptr) != 0)
    read_available(reader.get(), outcome, left);
  // Children it left behind go with it when it was ended.
  if (kill_at) end_all();
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  outcome.code = static_cast<int>(code);
  if (!kill_at) outcome.end = ProgramOutcome::End::Exited;
  return outcome;
}

}  // namespace vellum::platform
