/*
 * Starts Chromium on Windows with its DevTools pipe on descriptors 3 and 4, and takes it and its
 * files down again. Launch checks the switches and the executable, then calls MakeDirectory and
 * Start in that order, since Start puts the private profile in that directory. Start creates the
 * process suspended, with two inheritable pipe ends described in a C runtime descriptor block,
 * places it in a kill-on-close job and only then lets it run. The process object owns whatever
 * exists so far, so its destructor also cleans up after a start that failed halfway.
 */
#include "src/chromium/windows_chromium_launcher.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <cwctype>

#include "include/internal/cef_string.h"
#include "src/base/command_line_quote.h"
#include "src/base/engine_log.h"
#include "src/chromium/profile_preferences.h"
#include "src/platform/win32_handle.h"
#include "src/platform/win32_random.h"

namespace dzengine {
namespace {

// 1 MiB asked for in each direction.
constexpr DWORD kPipeBufferBytes = 1 << 20;
constexpr DWORD kCleanupTimeoutMs = 5000;
constexpr DWORD kPollIntervalMs = 20;
constexpr int kReadDescriptor = 3;   // Chromium reads commands here
constexpr int kWriteDescriptor = 4;  // ... and writes its messages here

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

std::string ErrorText(DWORD code) {
  return fmt::format("Windows error {}", code);
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes |path| with everything in it; links are removed, never followed.
bool RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = path + L"\\" + name;
      // Windows refuses to delete a read-only entry, so the attribute goes first.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(child.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(child);
      } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a directory: this removes the link itself and leaves its target alone.
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // Failures on single children are not tracked: a child that stays makes this call fail because
  // the directory is not empty. A path that is gone already counts as removed, which ends the
  // destructor's retries.
  return RemoveDirectoryW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
         GetLastError() == ERROR_PATH_NOT_FOUND;
}

std::wstring TemporaryDirectory() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // A result above MAX_PATH is the size a longer path would need, and the buffer then holds no
  // path.
  if (n == 0 || n > MAX_PATH)
    return std::wstring();
  std::wstring path(buffer, n);
  // Callers add their own backslash.
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  return path;
}

// "dozurezu-<pid>-<16 hexadecimal digits>": the process id; 0 for any other name.
DWORD OwnerOfPrivateDirectory(const std::wstring& name) {
  const std::wstring prefix = L"dozurezu-";
  if (name.compare(0, prefix.size(), prefix) != 0)
    return 0;
  // In "dozurezu-4321-00ff00ff00ff00ff" the prefix takes 9 characters, the dash is at 13 and the
  // size is 13 + 17 = 30. At most ten digits are taken, enough for the largest process id,
  // 4294967295, and too few to overflow the 64-bit sum.
  const size_t dash = name.find(L'-', prefix.size());
  if (dash == std::wstring::npos || dash == prefix.size() || dash - prefix.size() > 10 ||
      name.size() != dash + 17) {
    return 0;
  }
  uint64_t pid = 0;
  for (size_t i = prefix.size(); i < dash; ++i) {
    if (name[i] < L'0' || name[i] > L'9')
      return 0;
    pid = pid * 10 + static_cast<uint64_t>(name[i] - L'0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (!iswxdigit(name[i]) || iswupper(name[i]))
      return 0;
  }
  return pid > 0 && pid <= 0xFFFFFFFFull ? static_cast<DWORD>(pid) : 0;
}

// Removes the private directories in |temp| left by hosts that ended without cleaning up (a
// crash, a kill). A directory whose process id is in use stays: it may be a live host's.
void RemoveLeftDirectories(const std::wstring& temp) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((temp + L"\\dozurezu-*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE)
    return;
  // Collected first and removed after the search is closed, so the folder is not changed while it
  // is being listed.
  std::vector<std::wstring> left;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      continue;
    }
    const DWORD pid = OwnerOfPrivateDirectory(found.cFileName);
    // This process may have another Chromium running in a directory of its own.
    if (pid == 0 || pid == GetCurrentProcessId())
      continue;
    HANDLE owner = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (owner) {
      CloseHandle(owner);
    } else if (GetLastError() == ERROR_INVALID_PARAMETER) {  // no such process
      // Only this error proves that the id is unused. Any other, such as access denied, leaves the
      // directory in place.
      left.push_back(temp + L"\\" + found.cFileName);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const auto& path : left) {
    LogDebug(fmt::format("engine: removing {}, left by a host that has ended", Utf8(path)));
    RemoveTree(path);
  }
}

// One pipe between this process (overlapped server end) and Chromium (synchronous client end,
// inheritable). |outbound|: this process writes.
bool MakePipe(const std::wstring& name, bool outbound, UniqueHandle* ours, UniqueHandle* theirs) {
  // With the first-instance flag creation fails when a pipe of this name exists already, rather
  // than joining it.
  const DWORD open_mode = (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                          FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  ours->reset(
      CreateNamedPipeW(name.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr));
  if (!*ours)
    return false;
  // Inheritable alone is not enough: InheritList must name the handle too before the child gets
  // it.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  // With one instance only, a successful open here means no one else holds the other end.
  theirs->reset(CreateFileW(name.c_str(), outbound ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                            OPEN_EXISTING, 0, nullptr));
  if (!*theirs)
    return false;
  // The server end is overlapped, so ConnectNamedPipe needs this structure, and the event lets
  // GetOverlappedResult wait for the end of a pending connect.
  OVERLAPPED overlapped = {};
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  overlapped.hEvent = event.get();
  if (ConnectNamedPipe(ours->get(), &overlapped))
    return true;
  const DWORD code = GetLastError();
  // The usual outcome, since the client end was opened before the connect call.
  if (code == ERROR_PIPE_CONNECTED)
    return true;
  if (code == ERROR_IO_PENDING) {
    DWORD ignored = 0;
    return GetOverlappedResult(ours->get(), &overlapped, &ignored, TRUE) != FALSE;
  }
  SetLastError(code);
  return false;
}

// The attribute list that limits what the child inherits to |handles|.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This call is meant to fail: it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
      return;
    // Kept apart from ok_, because an initialized list must be deleted even when the update below
    // fails.
    initialized_ = true;
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }
  // A copy would hold a list that still points at the first object's handles_.
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (initialized_)
      DeleteProcThreadAttributeList(get());
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;  // the attribute points at them until the list goes
  std::vector<BYTE> storage_;
  bool initialized_ = false;
  bool ok_ = false;
};

// A job that kills its processes once its last handle closes.
UniqueHandle MakeKillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job)
    return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // A job without the limit would not end its processes on close, so it is dropped and the caller
  // gets an empty handle.
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    job.reset();
  }
  return job;
}

// One Chromium with its pipe ends, job and private directory. Members are filled step by step by
// MakeDirectory and Start, so the destructor has to cope with each of them being empty.
class WindowsChromiumProcess : public ChromiumProcess {
 public:
  WindowsChromiumProcess() = default;
  WindowsChromiumProcess(const WindowsChromiumProcess&) = delete;
  WindowsChromiumProcess& operator=(const WindowsChromiumProcess&) = delete;
  ~WindowsChromiumProcess() override {
    read_pipe_.reset();
    write_pipe_.reset();
    // Without an earlier Kill the timeout of 0 only asks whether Chromium has ended; after one,
    // the kill gets five seconds to take effect. A process still running is then killed and waited
    // for.
    if (process_ && !WaitForExit(killed_ ? kCleanupTimeoutMs : 0)) {
      Kill();
      WaitForExit(kCleanupTimeoutMs);
    }
    // Whatever Chromium started and left goes too, before its files are removed.
    if (job_) {
      TerminateJobObject(job_.get(), 1);
      // Terminating a job does not wait for its processes, and one that is still ending can hold
      // files in the directory.
      WaitForEmptyJob(kCleanupTimeoutMs);
    }
    job_.reset();
    // MakeDirectory did not succeed, so there is nothing to remove.
    if (directory_.empty())
      return;
    // Ten attempts with 100 ms after each failed one: about a second of pauses at most.
    for (int attempt = 0; attempt < 10 && !RemoveTree(directory_); ++attempt)
      Sleep(100);  // a file may still be held for a moment by a process that just ended
    if (IsDirectory(directory_))
      LogDebug(fmt::format("engine: could not remove {}", Utf8(directory_)));
  }

  // The caller owns the handle from here on, and the destructor no longer closes it. The same
  // holds for the write end.
  HANDLE TakeReadPipe() override { return read_pipe_.release(); }
  HANDLE TakeWritePipe() override { return write_pipe_.release(); }

  // Asks for the end without waiting for it; WaitForExit tells when it has come. The whole job is
  // ended where there is one, otherwise Chromium's own process alone.
  void Kill() override {
    if (!process_)
      return;
    killed_ = true;
    LogDebug(fmt::format("engine: ending Chromium {} and its processes", pid_));
    if (!job_ || !TerminateJobObject(job_.get(), 1))
      TerminateProcess(process_.get(), 1);
  }

  // True at once when no process was started; a timeout of 0 just polls.
  bool WaitForExit(DWORD timeout_ms) override {
    return !process_ || WaitForSingleObject(process_.get(), timeout_ms) == WAIT_OBJECT_0;
  }

  // Chromium's standard error goes nowhere: it inherits only its pipe.
  std::string ReadStderrTail(size_t max_bytes) const override { return std::string(); }

  int pid() const override { return pid_; }
  const std::wstring& directory() const override { return directory_; }
  // A Windows Chromium names paths as this process does, so both names are the same.
  const std::wstring& windows_directory() const override { return directory_; }

  // Clears out old directories, then creates this one. The process id in its name lets a later
  // host's RemoveLeftDirectories find out whether the owner still runs.
  bool MakeDirectory(std::string* error) {
    const std::wstring temp = TemporaryDirectory();
    if (temp.empty()) {
      *error = "cannot start Chromium: no temporary folder";
      return false;
    }
    RemoveLeftDirectories(temp);
    const std::wstring path = temp + L"\\dozurezu-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + HexDigits(RandomBits());
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      *error = fmt::format("cannot start Chromium: cannot create {} ({})", Utf8(path),
                           ErrorText(GetLastError()));
      return false;
    }
    // Set only once the directory exists, so the destructor never removes one this object did not
    // create.
    directory_ = path;
    return true;
  }

  // On false, whatever was made so far stays in the members for the destructor to end; a private
  // profile needs the directory_ that MakeDirectory has set.
  bool Start(const ChromiumLaunchOptions& options, std::string* error) {
    const std::wstring name = L"\\\\.\\pipe\\dozurezu-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + HexDigits(RandomBits());
    // Both close when Start returns. A copy of Chromium's write end kept here would hold that pipe
    // open, and reads would not see the end of the data after Chromium has gone.
    UniqueHandle child_read;
    UniqueHandle child_write;
    // The suffixes are Chromium's view: "-in" is what it reads and this process writes.
    if (!MakePipe(name + L"-in", true, &write_pipe_, &child_read) ||
        !MakePipe(name + L"-out", false, &read_pipe_, &child_write)) {
      *error = fmt::format("cannot start Chromium: cannot make its pipe ({})",
                           ErrorText(GetLastError()));
      return false;
    }

    // Five slots, 0 to 4. The standard descriptors 0 to 2 stay invalid and are marked closed in
    // the block.
    std::vector<HANDLE> descriptors(kWriteDescriptor + 1, INVALID_HANDLE_VALUE);
    descriptors[kReadDescriptor] = child_read.get();
    descriptors[kWriteDescriptor] = child_write.get();
    // The child's runtime reads slots of its own pointer width, so a 32-bit host starting a 64-bit
    // Chromium needs 8 bytes here, not its own 4.
    const size_t slot_bytes = Is64BitWindowsProgram(options.executable) ? 8 : sizeof(HANDLE);
    std::vector<BYTE> crt_block = CrtDescriptorBlock(descriptors, slot_bytes);
    // Inheriting is all or nothing without such a list: other inheritable handles of the host
    // would go to Chromium too. The object must live until CreateProcessW returns.
    InheritList inherit({child_read.get(), child_write.get()});
    if (!inherit.ok()) {
      *error = fmt::format("cannot start Chromium: cannot limit what it inherits ({})",
                           ErrorText(GetLastError()));
      return false;
    }

    // The engine's own switches go behind the given ones, so they win where Chromium takes the
    // last of a repeated switch.
    std::vector<std::wstring> arguments = options.switches;
    arguments.push_back(L"--remote-debugging-pipe");
    if (options.private_profile) {
      const std::wstring profile = directory_ + L"\\profile";
      std::string problem;
      // Written before the process exists, so Chromium finds the values on its first read.
      // MakeDirectories also creates the profile directory. A failure is only logged, and Chromium
      // starts without the preferences.
      if (!WriteProfilePreferences(profile, options.private_profile_preferences, &MakeDirectories,
                                   &problem))
        LogError("engine: the private profile's preferences could not be written: " + problem);
      arguments.push_back(L"--user-data-dir=" + profile);
    }
    arguments.push_back(kStartupPage);
    std::wstring command_line = WindowsCommandLine(options.executable, arguments);
    LogDebug(
        fmt::format("engine: launching {}-bit Chromium: {}", slot_bytes * 8, Utf8(command_line)));

    STARTUPINFOEXW startup = {};
    // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
    startup.StartupInfo.cb = sizeof(startup);
    // The C runtime of the child takes its open descriptors from these two reserved fields. The
    // field is a WORD, and the block is small: 4 + 5 * 9 = 49 bytes with 8-byte slots.
    startup.StartupInfo.cbReserved2 = static_cast<WORD>(crt_block.size());
    startup.StartupInfo.lpReserved2 = crt_block.data();
    startup.lpAttributeList = inherit.get();
    PROCESS_INFORMATION info = {};
    // Suspended, so that Chromium cannot start a process of its own before it is in the job.
    const DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    // Inheritance must be on for the handle list to work. CreateProcessW may write into the
    // command line, hence a buffer that can be changed.
    if (!CreateProcessW(options.executable.c_str(), &command_line[0], nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
      *error = fmt::format("Chromium at {} failed to start ({})", Utf8(options.executable),
                           ErrorText(GetLastError()));
      return false;
    }
    process_.reset(info.hProcess);
    // Needed only to resume the process; closed on return.
    UniqueHandle thread(info.hThread);
    pid_ = static_cast<int>(info.dwProcessId);

    // Processes that Chromium starts later join the same job, which is how Kill and the destructor
    // reach them.
    job_ = MakeKillOnCloseJob();
    if (!job_ || !AssignProcessToJobObject(job_.get(), process_.get())) {
      // Chromium still goes when its pipe closes; only what it started may outlive a host that
      // dies.
      LogDebug(fmt::format("engine: Chromium {} runs outside a job object ({})", pid_,
                           ErrorText(GetLastError())));
      job_.reset();
    }
    // The return value is the earlier suspend count, with -1 for failure. The process then still
    // exists, suspended, until the destructor ends it.
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      *error = fmt::format("Chromium at {} failed to start ({})", Utf8(options.executable),
                           ErrorText(GetLastError()));
      return false;
    }
    // Chromium holds its ends now; once it goes, this process reads the end of the data.
    return true;
  }

 private:
  // Waits until no process of the job is active, the time is up or the query fails. The unsigned
  // subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 0x20, or 32
  // ms.
  void WaitForEmptyJob(DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    while (QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), nullptr) &&
           accounting.ActiveProcesses > 0 && GetTickCount() - start < timeout_ms) {
      Sleep(kPollIntervalMs);
    }
  }

  int pid_ = 0;
  std::wstring directory_;
  UniqueHandle process_;
  // Empty when Chromium could not be put into a job; Kill then falls back to the process.
  UniqueHandle job_;
  UniqueHandle read_pipe_;
  UniqueHandle write_pipe_;
  // Set by Kill; makes the destructor wait for the exit before it kills again.
  bool killed_ = false;
};

}  // namespace

// Lays out a 4-byte count, one flag byte per descriptor, then one handle slot per descriptor,
// without padding. For five handles and 8-byte slots the flags start at 4, the slots at 9, and
// descriptor 3 has its handle at 9 + 3 * 8 = 33.
std::vector<BYTE> CrtDescriptorBlock(const std::vector<HANDLE>& handles, size_t slot_bytes) {
  // Any other width falls back to this process's handle size, which also keeps the copy below
  // within the 8 bytes of value.
  if (slot_bytes != 4 && slot_bytes != 8)
    slot_bytes = sizeof(HANDLE);
  const uint32_t count = static_cast<uint32_t>(handles.size());
  std::vector<BYTE> block(sizeof(count) + handles.size() * (1 + slot_bytes), 0);
  std::memcpy(block.data(), &count, sizeof(count));
  BYTE* flags = block.data() + sizeof(count);
  BYTE* slots = flags + handles.size();
  for (size_t i = 0; i < handles.size(); ++i) {
    // Null and INVALID_HANDLE_VALUE both mean a closed descriptor: flags 0 and -1 in the slot.
    const bool open = handles[i] && handles[i] != INVALID_HANDLE_VALUE;
    flags[i] = open ? (kCrtDescriptorOpen | kCrtDescriptorPipe) : 0;
    const HANDLE handle = open ? handles[i] : INVALID_HANDLE_VALUE;
    // Little-endian: the low bytes first, then the sign's bytes up to the slot's width.
    const int64_t value = static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
    // Slots may lie at odd addresses, so the bytes are copied rather than stored through a
    // pointer.
    std::memcpy(slots + i * slot_bytes, &value, slot_bytes);
  }
  return block;
}

// False also for a file that cannot be opened or is not a PE image, so false does not prove a
// 32-bit program.
bool Is64BitWindowsProgram(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  auto read_at = [file](LONG offset, void* out, DWORD size) {
    DWORD read = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, out, size, &read, nullptr) && read == size;
  };
  // "MZ"; at 0x3C the offset of "PE\0\0"; after it the 20-byte file header, then the optional
  // header's magic: 0x10B for PE32, 0x20B for PE32+.
  char dos[2] = {};
  uint32_t pe_offset = 0;
  char signature[4] = {};
  uint16_t magic = 0;
  // Each step runs only when the one before succeeded, so no offset is used unread. The bound on
  // pe_offset keeps it positive as a LONG. The magic lies 4 signature bytes and 20 header bytes
  // further on: with the signature at 0x80 it is at 0x98.
  const bool ok = read_at(0, dos, sizeof(dos)) && dos[0] == 'M' && dos[1] == 'Z' &&
                  read_at(0x3C, &pe_offset, sizeof(pe_offset)) && pe_offset < (1u << 20) &&
                  read_at(static_cast<LONG>(pe_offset), signature, sizeof(signature)) &&
                  std::memcmp(signature, "PE\0\0", 4) == 0 &&
                  read_at(static_cast<LONG>(pe_offset + 24), &magic, sizeof(magic));
  CloseHandle(file);
  return ok && magic == 0x20B;
}

std::wstring WindowsCommandLine(const std::wstring& program,
                                const std::vector<std::wstring>& arguments) {
  // The program's name is read up to the next quotation mark, without escapes; a path holds
  // none.
  std::wstring line = L"\"" + program + L"\"";
  // The arguments, unlike the program, may hold spaces or quotation marks, so each is quoted as
  // one word.
  for (const auto& argument : arguments)
    line += L" " + QuoteCommandLineWord(argument);
  return line;
}

// Makes the path absolute against the current directory and tidies it; whether a file is there is
// checked only in Launch. Empty means failure.
std::wstring WindowsChromiumLauncher::ResolveExecutable(const std::wstring& configured) {
  // c_str() would end at an embedded NUL and name a different path.
  if (configured.empty() || configured.find(L'\0') != std::wstring::npos)
    return std::wstring();
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it. A second result of n or more means the path has grown in between, for
  // instance through a change of the current directory.
  const DWORD n = GetFullPathNameW(configured.c_str(), 0, nullptr, nullptr);
  if (n == 0)
    return std::wstring();
  std::wstring path(n, L'\0');
  const DWORD got = GetFullPathNameW(configured.c_str(), n, &path[0], nullptr);
  if (got == 0 || got >= n)
    return std::wstring();
  path.resize(got);
  return path;
}

bool WindowsChromiumLauncher::MakeProfileDirectory(const std::wstring& windows_path) const {
  return MakeDirectories(windows_path);
}

std::unique_ptr<ChromiumProcess> WindowsChromiumLauncher::Launch(
    const ChromiumLaunchOptions& options,
    std::string* error) const {
  // Lets the rest of the method write a reason even when the caller passed no string.
  std::string ignored;
  std::string& failure = error ? *error : ignored;
  for (const auto& sw : options.switches) {
    // A NUL would end the command line there, and the switches after it, the pipe's among them,
    // would be lost.
    if (sw.find(L'\0') != std::wstring::npos) {
      failure = "cannot start Chromium: a switch holds a NUL character";
      return nullptr;
    }
  }
  const std::wstring& exe = options.executable;
  // WindowsCommandLine puts the program between quotation marks without escapes, so a name that
  // holds one is refused here.
  if (exe.empty() || exe.find(L'"') != std::wstring::npos || !IsFile(exe)) {
    failure = fmt::format("Chromium not found at {}", Utf8(exe));
    return nullptr;
  }
  auto process = std::make_unique<WindowsChromiumProcess>();
  if (!process->MakeDirectory(&failure) || !process->Start(options, &failure))
    return nullptr;  // the destructor ends and removes whatever was started
  LogDebug(fmt::format("engine: Chromium {} started, private directory {}", process->pid(),
                       Utf8(process->directory())));
  return process;
}

}  // namespace dzengine
