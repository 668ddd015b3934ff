// A Windows program that stands in for a Windows Chromium started with --remote-debugging-pipe:
// it takes its pipe from C runtime descriptors 3 (commands in) and 4 (messages out) and speaks
// enough of the protocol for a start, browser targets and a shutdown.
//
// Environment:
//   FAKE_CHROMIUM_ARGS        file to write its command line into (UTF-8), when set
//   FAKE_CHROMIUM_PRODUCT     the product Browser.getVersion reports (default Chrome/120...)
//   FAKE_CHROMIUM_IGNORE_EOF  "1": keeps running when its command pipe ends, as a Chromium that
//                             does not notice would (then only its job ends it)
#include <io.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace {

using Json = nlohmann::json;

std::string Environment(const char* name) {
  char buffer[1024] = {};
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
  return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}

void WriteCommandLine(const std::string& file) {
  const wchar_t* line = GetCommandLineW();
  const int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, line, -1, &utf8[0], n, nullptr, nullptr);
  HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(out);
}

bool Send(const Json& message) {
  std::string text = message.dump();
  text.push_back('\0');
  size_t done = 0;
  while (done < text.size()) {
    const int n = _write(4, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class FakeBrowser {
 public:
  // False once the fake should end.
  bool Handle(const Json& command) {
    const Json id = command.value("id", Json());
    const std::string method = command.value("method", std::string());
    const Json params = command.value("params", Json::object());
    Json result = Json::object();
    bool quit = false;
    if (method == "Browser.getVersion") {
      std::string product = Environment("FAKE_CHROMIUM_PRODUCT");
      if (product.empty())
        product = "Chrome/120.0.6099.71";
      result = {{"protocolVersion", "1.3"},
                {"product", product},
                {"revision", "@fake"},
                {"userAgent", "Mozilla/5.0 (Windows NT 10.0) FakeChromium"},
                {"jsVersion", "12.0"}};
    } else if (method == "Target.createTarget") {
      const std::string target = "FAKE-TARGET-" + std::to_string(++next_target_);
      Json info = {{"targetId", target}, {"type", "page"},
                   {"title", ""},        {"url", params.value("url", std::string("about:blank"))},
                   {"attached", false},  {"browserContextId", "FAKE-CONTEXT"}};
      targets_[target] = info;
      Send({{"method", "Target.targetCreated"}, {"params", {{"targetInfo", info}}}});
      result = {{"targetId", target}};
    } else if (method == "Target.getTargets") {
      Json list = Json::array();
      for (const auto& target : targets_)
        list.push_back(target.second);
      result = {{"targetInfos", list}};
    } else if (method == "Target.closeTarget") {
      const std::string target = params.value("targetId", std::string());
      const bool known = targets_.erase(target) > 0;
      if (known)
        Send({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", target}}}});
      result = {{"success", known}};
    } else if (method == "Browser.close") {
      quit = true;
    }
    Json reply = {{"id", id}, {"result", result}};
    if (command.contains("sessionId"))
      reply["sessionId"] = command["sessionId"];
    Send(reply);
    return !quit;
  }

 private:
  int next_target_ = 0;
  std::map<std::string, Json> targets_;
};

}  // namespace

int main() {
  const std::string args_file = Environment("FAKE_CHROMIUM_ARGS");
  if (!args_file.empty())
    WriteCommandLine(args_file);
  FakeBrowser browser;
  std::string pending;
  char buffer[4096];
  for (;;) {
    const int n = _read(3, buffer, sizeof(buffer));
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\0')) != std::string::npos) {
      const Json command = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (command.is_object() && !browser.Handle(command))
        return 0;
    }
  }
  if (Environment("FAKE_CHROMIUM_IGNORE_EOF") == "1")
    Sleep(INFINITE);
  return 0;
}
