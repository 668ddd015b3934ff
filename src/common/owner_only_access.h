// Files only their owner may open: a security descriptor whose access list allows the current
// user to read, write and delete, and denies everyone else everything (inherited entries do not
// apply). Under Wine the list becomes Unix mode bits: other users get none; Wine gives the
// file's group the same bits as the owner, which the umask then trims (0640 with umask 022).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class OwnerOnlyAccess {
 public:
  // Builds the descriptor for the user of this process's token; ok() tells whether that worked.
  OwnerOnlyAccess();
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

  bool ok() const { return ok_; }
  // For CreateFile: a new file gets the owner-only list. Null when !ok() (the system's default).
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  // Gives the existing file |path| the owner-only list.
  bool ApplyTo(const std::wstring& path) const;

 private:
  std::vector<BYTE> user_;      // the user's SID
  std::vector<BYTE> everyone_;  // the SID of everyone
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ok_ = false;
};
