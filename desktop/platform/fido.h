#pragma once
// Whether security keys can be offered: the FIDO2 library is loaded at run time.
#include <string>

namespace korvane::desktop::platform {

// Starts loading the library off the calling thread (loading pulls in several
// libraries); nothing reads the answer before the keys pages ask.
void start_fido_probe(const std::string& library = "libfido2.so.1");
// False until the library has loaded, and when it cannot be loaded.
bool security_keys_available();
// Waits for the probe to finish (tests).
void wait_for_fido_probe();

}  // namespace korvane::desktop::platform
