#pragma once
// The SSH layer's security-key driver over libfido2: the sign-in's flow
// (PIN questions, the touch notice, trying each device) runs on it as it runs
// on the software authenticator.
#include <memory>

#include "platform-desktop/fido/library.h"
#include "ssh/auth/security_key.h"

namespace korvane::core::keyring {

std::shared_ptr<ssh::auth::SecurityKeyDriver> fido_driver(std::shared_ptr<fido::Fido2Library> library);

}  // namespace korvane::core::keyring
