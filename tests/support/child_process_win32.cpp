// The Windows form of the test driver: the same child process with pipes on
// its standard input and output, through CreateProcessW.
#include "support/child_process.h"

#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <stdexcept>
#include <thread>

namespace vellum::test {

namespace {

// The first call only measures the UTF-16 length; empty text returns early because a zero-length
// conversion reports failure.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
std::wstring quoted(const std::wstring& arg) {
  // An argument with no blank or quote passes as it is, while an empty one is quoted so it is not
  // lost. Backslashes are doubled only before a quote or before the closing quote: a\"b becomes
  // "a\\\"b" (one backslash before the quote gives 2×1+1), and a trailing backslash is doubled so
  // it cannot escape the closing quote.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE handle(void* h) { return static_cast<HANDLE>(h); }

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, std::optional<uid_t> run_as,
                           ChildStderr err) {
  if (run_as) throw std::runtime_error("running as another user is not supported on Windows");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = nullptr, parent_in = nullptr, parent_out = nullptr, child_out = nullptr;
  // Both pipes are created inheritable, then the parent's own ends are made non-inheritable so the
  // child holds only its ends; otherwise it would keep its own stdin writable and never see end of
  // input.
  if (!CreatePipe(&child_in, &parent_in, &inherit, 0) || !CreatePipe(&parent_out, &child_out, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  SetHandleInformation(parent_in, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(parent_out, HANDLE_FLAG_INHERIT, 0);

  // The environment block: the current one with `env` laid over it (names
  // compared without case, as Windows does).
  std::map<std::wstring, std::wstring> merged;
  const auto upper = [](std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
  };
  std::map<std::wstring, std::wstring> names;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring kv(e);
      // The search starts at index 1 because some entries have names that begin with '='.
      const auto eq = kv.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      // names keeps the spelling to write back and merged keeps the value, both keyed by the
      // upper-cased name, so an override replaces an entry whatever its case.
      names[upper(kv.substr(0, eq))] = kv.substr(0, eq);
      merged[upper(kv.substr(0, eq))] = kv.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : env) {
    names[upper(wide(k))] = wide(k);
    merged[upper(wide(k))] = wide(v);
  }
  std::wstring block;
  // Each entry ends with a NUL and the block ends with one more; the map orders the entries by
  // upper-cased name.
  for (const auto& [key, value] : merged) block += names[key] + L"=" + value + L'\0';
  block.push_back(L'\0');

  std::wstring command_line = quoted(exe.wstring());
  for (const auto& a : args) command_line += L" " + quoted(wide(a));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = err == ChildStderr::ToStdout ? child_out : GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // Handle inheritance passes the pipe ends, and the new process group lets interrupt address the
  // child alone.
  const BOOL started =
      CreateProcessW(exe.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr, &startup, &info);
  // The error is taken before CloseHandle can overwrite it.
  const DWORD start_error = started ? 0 : GetLastError();
  // Closing the parent's copies of the child's ends lets the read end report an end once the child
  // exits.
  CloseHandle(child_in);
  CloseHandle(child_out);
  if (!started) {
    CloseHandle(parent_in);
    CloseHandle(parent_out);
    throw std::runtime_error("CreateProcessW failed: error " + std::to_string(start_error));
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  in_ = parent_in;
  out_ = parent_out;
}

ChildProcess::~ChildProcess() {
  close_stdin();
  if (out_ != nullptr) CloseHandle(handle(out_));
  if (process_ != nullptr) {
    if (!exited_) {
      // 137 is 128 + 9, the code terminate's kill(9) also leaves; the wait is bounded at five
      // seconds.
      TerminateProcess(handle(process_), 137);
      WaitForSingleObject(handle(process_), 5000);
    }
    CloseHandle(handle(process_));
  }
}

void ChildProcess::write_line(const std::string& line) {
  const std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    // A write of zero bytes counts as failure so the loop cannot spin.
    if (!WriteFile(handle(in_), data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) || n == 0) {
      throw std::runtime_error("write to child failed");
    }
    done += n;
  }
}

void ChildProcess::close_stdin() {
  if (in_ != nullptr) CloseHandle(handle(in_));
  in_ = nullptr;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = take_line(buffer_)) return line;
    // Anonymous pipes cannot wait with a deadline: look, then read what is there.
    DWORD available = 0;
    // Peeking fails once the child's end is closed and the pipe drained, which is read as the end
    // of output.
    if (!PeekNamedPipe(handle(out_), nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;  // ended
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char buf[65536];
    DWORD n = 0;
    // Reading at most what is available keeps ReadFile from blocking past the deadline.
    if (!ReadFile(handle(out_), buf, available < sizeof buf ? available : sizeof buf, &n, nullptr) || n == 0) {
      return std::nullopt;
    }
    buffer_.append(buf, n);
  }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (exited_) return status_;
  // One bounded wait, where a timeout and a failure both answer -1.
  if (WaitForSingleObject(handle(process_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(handle(process_), &code);
  exited_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

void ChildProcess::kill(int sig) {
  // No signals on Windows: the process ends as a killed one would report.
  if (!exited_) TerminateProcess(handle(process_), static_cast<UINT>(128 + sig));
}

void ChildProcess::terminate() { kill(9); }

namespace {

// Windows has no call that stops a whole process: each of its threads is.
void for_each_thread(DWORD pid, DWORD (*act)(HANDLE)) {
  // The snapshot holds every thread on the system; threads of other processes are skipped, and
  // threads that cannot be opened are left alone.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateToolhelp32Snapshot failed");
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != pid) continue;
    if (const HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      act(thread);
      CloseHandle(thread);
    }
  }
  CloseHandle(snapshot);
}

}  // namespace

void ChildProcess::suspend() {
  // SuspendThread counts, so each suspend needs a matching resume before the threads run again.
  if (!exited_) for_each_thread(pid_, [](HANDLE t) { return SuspendThread(t); });
}

void ChildProcess::resume() {
  if (!exited_) for_each_thread(pid_, [](HANDLE t) { return ResumeThread(t); });
}

void ChildProcess::interrupt() {
  // The child leads a process group of its own, so the event reaches it
  // alone; it goes through the console the child shares with this process.
  if (exited_ || GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_)) return;
  throw std::runtime_error("no console event could be sent to the child: error " + std::to_string(GetLastError()));
}

}  // namespace vellum::test
