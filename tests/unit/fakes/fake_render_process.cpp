/*
 * Keeps page script registrations in a process-wide list under one mutex, so tests can read back
 * what CefRegisterExtension was given.
 */
#include "fake_render_process.h"

#include <mutex>

#include "include/cef_render_process_handler.h"

namespace fakes {
namespace {

std::mutex g_mutex;
std::vector<RegisteredExtension> g_extensions;

}  // namespace

std::vector<RegisteredExtension> RegisteredExtensions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_extensions;
}

void ClearRegisteredExtensions() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_extensions.clear();
}

}  // namespace fakes

bool CefRegisterExtension(const CefString& extension_name,
                          const CefString& javascript_code,
                          const std::vector<CefString>& retained_messages) {
  // Built before locking, so the string conversions do not hold the mutex.
  fakes::RegisteredExtension extension{extension_name.ToString(), javascript_code.ToString(), {}};
  for (const CefString& name : retained_messages)
    extension.retained_messages.push_back(name.ToString());
  std::lock_guard<std::mutex> lock(fakes::g_mutex);
  // Names are unique: a second registration under a known name returns false and keeps the first
  // code, until ClearRegisteredExtensions frees the name.
  for (const auto& known : fakes::g_extensions) {
    if (known.name == extension.name)
      return false;
  }
  fakes::g_extensions.push_back(std::move(extension));
  return true;
}
