#include "rpc/rate_limiter.h"

#include <boost/uuid/detail/md5.hpp>

#include "rpc/message.h"

namespace pellar::rpc {
namespace {

std::string Digest(std::string_view text) {
  boost::uuids::detail::md5 md5;
  md5.process_bytes(text.data(), text.size());
  boost::uuids::detail::md5::digest_type digest;
  md5.get_digest(digest);
  return std::string(reinterpret_cast<const char*>(&digest), sizeof digest);
}

}  // namespace

Status RateLimiter::Check(std::string_view id, const nlohmann::json& params) {
  std::string key(id);
  key.push_back('\0');
  key += Digest(DumpJson(params));
  auto now = now_();
  thread::MutexLock lock(mutex_);
  auto [it, added] = accepted_.try_emplace(std::move(key), now);
  if (!added) {
    if (it->second + window_ > now) return Fail("command rate limit exceeded");
    it->second = now;
  }
  // Entries older than the window can refuse nothing: drop them now and then, so a long
  // session of distinct requests does not grow without bound.
  if (accepted_.size() >= prune_at_) {
    std::erase_if(accepted_, [&](const auto& entry) { return entry.second + window_ <= now; });
    prune_at_ = std::max<std::size_t>(1024, 2 * accepted_.size());
  }
  return {};
}

}  // namespace pellar::rpc
