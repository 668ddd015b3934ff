// Which frame of a browser holds each page session, so that a frame can end only its own.
//
// The host knows a session only by its id: the "sessionId" of the calls made through it, and the
// "sessionReleased" that ends it. Pages choose the ids, so two frames can name the same one; a
// frame of another site must not end a session of the page it sits in. A session id is held by
// the frame whose call first carried it; the main frame takes an id over from a sub frame (its
// document is the host's page, the sub frames are what it embeds). A release is passed on only
// from the frame that holds the id, or from the main frame for an id no frame holds (a session
// of its own that has made no call yet).
//
// Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace dz {

namespace bridge {

// A frame as the table tells them apart: the main frame is one, whatever its identifier.
struct SessionFrame {
  bool is_main = false;
  int64_t identifier = 0;  // the frame's identifier; unused for the main frame
};

class SessionHolders {
 public:
  // At most this many ids are held at once; later calls of new ids are not noted (their
  // sessions can then be released by the main frame only).
  static constexpr size_t kMaxHeld = 10000;

  enum class Release {
    kPassOn,              // the frame holds the id (or it is the main frame and nobody does)
    kHeldByAnotherFrame,  // another frame holds it: refused
    kNotHeld,             // a sub frame, and no frame holds it: refused
  };

  SessionHolders() = default;
  SessionHolders(const SessionHolders&) = delete;
  SessionHolders& operator=(const SessionHolders&) = delete;

  // A call of `frame` carried `session_id` (0: no session).
  void NoteCall(int session_id, const SessionFrame& frame);
  // `frame` releases `session_id`; when passed on, the id is held by nobody afterwards.
  Release NoteRelease(int session_id, const SessionFrame& frame);
  // The documents are gone (their render process ended): nobody holds anything.
  void Clear();

  size_t size() const;

 private:
  static bool Same(const SessionFrame& a, const SessionFrame& b);

  mutable std::mutex lock_;
  std::map<int, SessionFrame> holders_;  // by session id
};

}  // namespace bridge

}  // namespace dz
