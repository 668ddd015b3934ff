#include "common/owner_only_access.h"

#include <aclapi.h>

namespace {

// What the owner may do: everything but running the file (Wine would set execute bits).
constexpr DWORD kOwnerAccess =
    FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER;

std::vector<BYTE> CopyOfSid(PSID sid) {
  if (!sid || !IsValidSid(sid))
    return {};
  const BYTE* begin = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(begin, begin + GetLengthSid(sid));
}

// The SID of the user this process runs as; empty on failure.
std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::vector<BYTE> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
    sid = CopyOfSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  CloseHandle(token);
  return sid;
}

std::vector<BYTE> EveryoneSid() {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
    return {};
  std::vector<BYTE> copy = CopyOfSid(sid);
  FreeSid(sid);
  return copy;
}

}  // namespace

OwnerOnlyAccess::OwnerOnlyAccess() : user_(CurrentUserSid()), everyone_(EveryoneSid()) {
  if (user_.empty() || everyone_.empty())
    return;
  PSID user = user_.data();
  PSID everyone = everyone_.data();
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user) +
                         sizeof(ACCESS_DENIED_ACE) + GetLengthSid(everyone);
  acl_.resize(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  // The owner's entry comes first, so the denial of everyone else leaves the owner's rights;
  // without it Wine would leave a file others could read.
  ok_ = InitializeAcl(acl, acl_size, ACL_REVISION) &&
        AddAccessAllowedAce(acl, ACL_REVISION, kOwnerAccess, user) &&
        AddAccessDeniedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.nLength = sizeof(attributes_);
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
}

bool OwnerOnlyAccess::ApplyTo(const std::wstring& path) const {
  return ok_ &&
         SetNamedSecurityInfoW(
             const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
             reinterpret_cast<PACL>(const_cast<BYTE*>(acl_.data())), nullptr) == ERROR_SUCCESS;
}
