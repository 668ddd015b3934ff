// The event listeners one owner holds on a DevTools connection, removed together: by
// RemoveAll or when the set goes.
#pragma once

#include <memory>
#include <vector>

#include "src/devtools/devtools_connection.h"

namespace dzengine {

class DevToolsListeners {
 public:
  DevToolsListeners() = default;
  ~DevToolsListeners() { RemoveAll(); }
  DevToolsListeners(const DevToolsListeners&) = delete;
  DevToolsListeners& operator=(const DevToolsListeners&) = delete;

  // Keeps |id|, a listener on |connection|. One connection for every listener of the set: the
  // listeners kept on another one are removed first.
  void Add(const std::shared_ptr<DevToolsConnection>& connection,
           DevToolsConnection::ListenerId id) {
    if (connection_ && connection_ != connection)
      RemoveAll();
    connection_ = connection;
    ids_.push_back(id);
  }

  void RemoveAll() {
    if (connection_) {
      for (DevToolsConnection::ListenerId id : ids_)
        connection_->RemoveListener(id);
    }
    ids_.clear();
    connection_.reset();
  }

 private:
  std::shared_ptr<DevToolsConnection> connection_;
  std::vector<DevToolsConnection::ListenerId> ids_;
};

}  // namespace dzengine
