#include "platform/windows/owner_only.hpp"

#include "platform/windows/unique_handle.hpp"

namespace platform::windows {

OwnerOnly::OwnerOnly() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size)) return;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    made_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
            AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
}

SECURITY_DESCRIPTOR* OwnerOnly::descriptor() {
    static OwnerOnly made;  // the user does not change while the process runs
    return made.made_ ? &made.descriptor_ : nullptr;
}

}  // namespace platform::windows
