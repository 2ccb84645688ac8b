/*
 * Builds this computer's Device on Linux from the host name and the hardware address of the first
 * link-layer interface that is up and has a nonzero address. The address is written as lowercase
 * hex bytes joined by colons. Either part stays empty when it cannot be read.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "qozcloud/client.h"

namespace pellar::qozcloud {

Device NewDevice() {
  Device device;
  char host[HOST_NAME_MAX + 1] = "";
  if (gethostname(host, sizeof host) == 0) {
    // gethostname may leave a truncated name without a terminator, so the last byte is forced to
    // NUL.
    host[HOST_NAME_MAX] = '\0';
    device.name = host;
  }
  ifaddrs* list = nullptr;
  // When the interfaces cannot be listed, the device keeps only its name and its id stays empty.
  if (getifaddrs(&list) != 0) return device;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || !(i->ifa_flags & IFF_UP)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
    bool nonzero = false;  // the loopback's address is all zeros: no address at all
    for (int b = 0; b < link->sll_halen; ++b) nonzero |= link->sll_addr[b] != 0;
    if (!nonzero) continue;
    for (int b = 0; b < link->sll_halen; ++b) {
      char hex[4];
      // The bytes 0a 1b 2c give "0a:1b:2c". Four chars hold ":xx" plus the terminator.
      std::snprintf(hex, sizeof hex, b ? ":%02x" : "%02x", link->sll_addr[b]);
      device.id += hex;
    }
    break;
  }
  freeifaddrs(list);
  return device;
}

}  // namespace pellar::qozcloud
