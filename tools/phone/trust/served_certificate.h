// What the page offers a phone to install: certificates alone, never a key, as PEM for any
// phone and as a configuration profile for iOS.
#pragma once

#include <string>

namespace bowpad::phone {

// The certificates of a PEM text, written anew, one after the other: whatever else the text
// holds is left out. False with a reason when it holds a private key (a file given as the
// certificate that holds its key too would be served whole) or no certificate at all.
bool CertificatesOnly(const std::string& pem, std::string& certificates, std::string& error);

// An iOS configuration profile (.mobileconfig) that installs the authorities among the PEM
// certificates, one certificate payload each; empty when there is no authority among them.
// Safari installs it as a profile; full trust is then a switch in Settings.
std::string AppleProfile(const std::string& certificates);

// The content types phones offer to install them by.
constexpr const char* kCertificateType = "application/x-x509-ca-cert";
constexpr const char* kProfileType = "application/x-apple-aspen-config";

}  // namespace bowpad::phone
