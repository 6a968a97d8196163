/*
 * Recognises loopback hosts by kind, comparing the numeric address for IPv4 and the serialised
 * text for the others.
 */
#include "platform/url/host.h"

namespace qv::url {

bool is_local_host(const Host& host) {
  switch (host.kind) {
    case HostKind::kDomain:
      return host.text == "localhost";
    case HostKind::kIpv4:
      return (host.ipv4 >> 24) == 127;
    case HostKind::kIpv6:
      return host.text == "[::1]";
    default:
      return false;
  }
}

}  // namespace qv::url
