// Identifier generation: the layout of the BSON object identifier.

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/log/log.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::objectid {
namespace {

// The process's 5-byte random value and counter start, read once from the system's
// cryptographic source; identifiers cannot be made without it.
struct Generator {
  std::uint8_t random[5];
  std::atomic<std::uint32_t> counter;

  Generator() {
    std::uint8_t seed[sizeof random + sizeof(std::uint32_t)];
    size_t got = 0;
    while (got < sizeof seed) {
      ssize_t n = getrandom(seed + got, sizeof seed - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        log::Fatal("cannot read the system's random source", {{"error", std::strerror(errno)}});
      got += static_cast<size_t>(n);
    }
    std::memcpy(random, seed, sizeof random);
    std::uint32_t start;
    std::memcpy(&start, seed + sizeof random, sizeof start);
    counter.store(start);
  }
};

Generator& TheGenerator() {
  static Generator generator;
  return generator;
}

}  // namespace

Oid NewOid() {
  Generator& generator = TheGenerator();
  auto seconds = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  std::uint32_t count = generator.counter.fetch_add(1) + 1;  // wraps at 2^32
  Oid oid;
  oid[0] = seconds >> 24;
  oid[1] = seconds >> 16;
  oid[2] = seconds >> 8;
  oid[3] = seconds;
  std::memcpy(&oid[4], generator.random, sizeof generator.random);
  oid[9] = count >> 16;
  oid[10] = count >> 8;
  oid[11] = count;
  return oid;
}

}  // namespace pellar::objectid
