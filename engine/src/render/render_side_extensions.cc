/*
 * Keeps the process-wide list of page scripts and retained message names behind one mutex.
 * Registration adds to it, and each RenderSidePage copies it in its constructor, so a change
 * reaches only pages created later.
 */
#include "src/render/render_side_extensions.h"

#include <mutex>

#include <fmt/format.h>

#include "include/cef_render_process_handler.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> names;
  RenderSideExtensions extensions;
};

Registry& Shared() {
  static Registry* registry = new Registry();  // lives until the process ends
  return *registry;
}

}  // namespace

// The copy is complete before the lock is released, so the caller reads it without locking.
RenderSideExtensions RegisteredExtensions() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  return Shared().extensions;
}

void ClearRegisteredExtensions() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  Shared().names.clear();
  Shared().extensions = RenderSideExtensions();
}

}  // namespace dzengine

bool CefRegisterExtension(const CefString& extension_name,
                          const CefString& javascript_code,
                          const std::vector<CefString>& retained_messages) {
  using dzengine::Shared;
  const std::string name = extension_name.ToString();
  if (name.empty()) {
    dzengine::LogDebug("render side: refused an extension without a name");
    return false;
  }
  std::lock_guard<std::mutex> lock(Shared().mutex);
  // A second registration of a name keeps the first script and also ignores the retained messages
  // that came with the second.
  if (!Shared().names.insert(name).second) {
    dzengine::LogDebug(fmt::format("render side: refused a second extension \"{}\"", name));
    return false;
  }
  Shared().extensions.code.push_back(javascript_code.ToString());
  for (const CefString& message : retained_messages)
    Shared().extensions.retained_messages.insert(message.ToString());
  dzengine::LogDebug(fmt::format("render side: extension \"{}\" registered", name));
  return true;
}
