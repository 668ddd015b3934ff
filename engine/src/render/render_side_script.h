// The render-side script, run in every frame before the frame's own script: the engine's end
// of the process-message channel, the renderer half of the message router, the page's context
// menu event, and the embedder's page script (the extensions) on top of them.
//
// The engine registers it per browser (Page.addScriptToEvaluateOnNewDocument) together with a
// binding (Runtime.addBinding) through which it talks to the engine. What the extensions get
// is described in include/cef_render_process_handler.h; what passes between the script and the
// engine:
//
// Engine -> script: the receiver function (a hidden global, per browser) is called through
// Runtime.callFunctionOn with one object:
//   {"n": name, "a": [values]}      a process message for the frame (render_side_messages.h)
//   {"c": "router", "q": q, "x": x} adds the page functions of another router configuration
//   {"c": "config", ...}            a newer copy of the script's configuration (the engine
//                                   re-registers the script when its state changes)
// It answers true when the script was there to take it.
//
// Script -> engine: the binding is called with one JSON text:
//   {"t": "m", "n": name, "a": [values]}  a process message from the frame to the browser
//   {"t": "w", "k": key, "n": name, "a": [values]}
//                                         a message the engine sends on the frame's behalf when
//                                         the document goes away (navigation, frame removed,
//                                         render process gone), unless withdrawn; one per key
//   {"t": "u", "k": key}                  withdraws it
//   {"t": "c", ...}                       the page's context menu event (context_menu_*.h)
//   {"t": "r", "n": name, "s": length}    a message of |length| UTF-16 units (-1: longer than
//                                         a script string) that the script refused to send,
//                                         being longer than kMaxPageMessageChars
//                                         (render_side_messages.h)
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/render/render_side_router_names.h"

namespace dzengine {

struct RenderSideScriptConfig {
  std::string binding;   // name of the binding (removed from the global by the script)
  std::string receiver;  // name of the hidden receiver function
  nlohmann::json extra_info = nullptr;  // the browser's creation information, encoded as a value
  // The last message of each retained name to the main frame: name -> arguments, encoded as a
  // list (see render_side_extensions.h).
  nlohmann::json retained = nlohmann::json::object();
  std::vector<RouterNames> routers;
};

// The script source for one browser: the engine's part, then the code of |extensions| (the
// embedder's page script, registered with CefRegisterExtension) in order.
std::string BuildRenderSideScript(const RenderSideScriptConfig& config,
                                  const std::vector<std::string>& extensions);

// The configuration object the script is built around (also sent as {"c": "config"}).
nlohmann::json RenderSideConfigJson(const RenderSideScriptConfig& config);

// Function declaration for Runtime.callFunctionOn: calls the receiver with its argument and
// answers whether it was there.
std::string ReceiverCallFunction(const std::string& receiver);

}  // namespace dzengine
