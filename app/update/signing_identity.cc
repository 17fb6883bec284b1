// The signing identity of this build, from the build options SORIM_SIGNING_TEAM and
// SORIM_SIGNING_PUBLIC_KEY (base64). Both are empty in a development build.
#include "app/update/bundle_signature.h"

#ifndef SORIM_SIGNING_TEAM
#define SORIM_SIGNING_TEAM ""
#endif
#ifndef SORIM_SIGNING_PUBLIC_KEY
#define SORIM_SIGNING_PUBLIC_KEY ""
#endif

namespace sorim {

SigningIdentity builtInSigningIdentity() {
  SigningIdentity identity;
  identity.teamIdentifier = SORIM_SIGNING_TEAM;
  identity.publicKey = decodeBase64(SORIM_SIGNING_PUBLIC_KEY).value_or(std::string());
  return identity;
}

}  // namespace sorim
