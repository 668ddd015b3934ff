// The render-process half of the application: the embedder's code in every page.
//
// Pages run in Chromium's own render processes, where no code of this process runs. What an
// embedder would do there in C++ it does in page script instead: it registers that script with
// CefRegisterExtension from OnWebKitInitialized, and the engine runs it in every frame of every
// browser created afterwards, before the frame's own script.
//
// The code is the body of a function of one argument, |port|, the frame's end of the
// process-message channel:
//   port.isTopFrame                  true in a browser's main frame
//   port.extraInfo                   the browser's creation information (CreateBrowser's
//                                    extra_info), as an encoded value, or null
//   port.retained                    {name: arguments}: the last message of each retained name
//                                    (see CefRegisterExtension) the browser sent its main frame
//                                    before this document began
//   port.sendProcessMessage(name, args)
//                                    sends a process message to the browser
//                                    (CefClient::OnProcessMessageReceived); false, and nothing
//                                    sent, when it is too long
//   port.setUnloadMessage(key, name, args) / port.clearUnloadMessage(key)
//                                    a message the engine sends to the browser on this
//                                    document's behalf when the document goes away (navigation,
//                                    frame removed; not a crash or the browser's close), one per
//                                    key, unless withdrawn
//   port.router(queryName)           the renderer half of a message router
//                                    (cef_message_router.h): {query(options), cancel(id),
//                                    isPending(id)}, or null when no router has that name
//   port.wellFormed(text), port.randomId(), port.reportError(error), port.invoke(fn, args)
//                                    helpers: text with lone surrogates replaced, a random
//                                    integer 1..2^31-1, reporting an error without throwing,
//                                    calling a callback with its errors reported
// and the code sets the callbacks:
//   port.onProcessMessageReceived = (name, args) => ...
//                                    a message of the browser for this frame (CefFrame::
//                                    SendProcessMessage); router answers do not come here
//   port.onStateUpdated = (extraInfo, retained) => ...
//                                    newer retained messages (and the creation information
//                                    again) for a document that had begun before they were sent
// Message arguments (|args|) are lists of values encoded as JSON: null, true/false, a string,
// {"i": 32-bit integer}, {"d": number or "NaN"/"Infinity"/"-Infinity"}, {"l": [values]},
// {"m": {key: value}}.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  // Once, on the thread that called CefInitialize, before CefInitialize returns: register the
  // page script here.
  virtual void OnWebKitInitialized() {}
};

// Registers page script (described above) under a name of its own. |retained_messages| names
// messages to a browser's main frame whose last copy documents begun later should see
// (port.retained). Applies to browsers created afterwards; the registrations last until
// CefShutdown. False, logged, for an empty or taken name. Any thread.
bool CefRegisterExtension(const CefString& extension_name,
                          const CefString& javascript_code,
                          const std::vector<CefString>& retained_messages = {});
