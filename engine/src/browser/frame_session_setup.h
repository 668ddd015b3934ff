// The set-up of one out-of-process frame's session. Chromium gives a cross-site frame a target
// (and so a session) of its own, paused before its first document: whoever prepares a page's
// session (the core, every page feature) prepares this one too, through the commands it queues
// here. They go out at once, in the order queued; the frame is let run once every one of them
// has been answered, whatever the answer.
#pragma once

#include <string>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

class FrameSessionSetup {
 public:
  virtual ~FrameSessionSetup() = default;

  // The frame's own session, and the session it was attached in (the page's or another frame's).
  virtual const std::string& session_id() const = 0;
  virtual const std::string& parent_session_id() const = 0;
  // The frame's DevTools id (the id of its target).
  virtual const std::string& frame_id() const = 0;

  // Sends |method| to the frame's session. |on_reply| (may be empty) runs on the UI thread; a
  // refusal is logged when it is empty.
  virtual void Send(const std::string& method,
                    Json params,
                    DevToolsConnection::ResponseCallback on_reply = nullptr) = 0;
};

}  // namespace dzengine
