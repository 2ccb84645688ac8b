/*
 * Opens the process's artwork cache and serves thumbnails by hash. Open prepares the directory and
 * the metadata store; Get answers from a stored record, or else fetches the service's image,
 * scales it and records it. The file is written before its record is saved, so a record only ever
 * follows a finished file. NewArtworkCache and ArtworkCacheInstance share one process-wide slot.
 */
#include "cache/artwork_cache.h"

#include <system_error>

#include "cache/item_name.h"
#include "lib/utils/local_file.h"
#include "lib/utils/process_instance.h"

namespace pellar::cache {
namespace fs = std::filesystem;

Result<std::unique_ptr<ArtworkCache>> ArtworkCache::Open(ArtworkCacheOptions options) {
  if (!options.http)
    return Fail("the artwork cache has no HTTP client", ErrorCode::kInvalidArgument);
  std::error_code ec;
  fs::path root = fs::absolute(options.root, ec);
  if (ec) return Fail("could not make artwork cache path absolute: " + ec.message());
  // create_directories leaves ec clear when the folder already exists, so the owner-only
  // permission reset runs on every open, not only on creation; either failure gives the same
  // message.
  fs::create_directories(root, ec);
  if (!ec) fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Fail("could not make directory for artwork cache: " + ec.message());
  auto store = MetaStore::Open(root / kMetadataFolder);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<ArtworkCache>(
      new ArtworkCache(std::move(root), std::move(*store), std::move(options)));
}

ArtworkCache::ArtworkCache(fs::path root, std::unique_ptr<MetaStore> store,
                           ArtworkCacheOptions options)
    : ItemCache(std::move(root), std::move(store)), options_(std::move(options)) {}

Result<fs::path> ArtworkCache::Get(const std::string& hash) {
  // No artwork has an empty hash: the service's answer is known without asking it.
  if (hash.empty()) return Fail("artwork  not found", ErrorCode::kNotFound);
  if (!artwork::IsSafeHash(hash))
    return Fail("invalid artwork hash \"" + hash + "\"", ErrorCode::kInvalidArgument);
  const std::string id = hash + ".jpg";
  const fs::path path = GetPath() / id;
  bool stored = false;
  // A read-only transaction: only the presence of the record decides, and the file on disk is not
  // inspected.
  if (Status viewed = View([&](Tx& tx) {
        stored = tx.Get(id) != nullptr;
        return Status();
      });
      !viewed) {
    return std::unexpected(viewed.error());
  }
  if (stored) return path;

  // The timeout covers the whole request, and max_body caps the download at the same byte limit
  // the thumbnail maker is given.
  const Context ctx = Context::WithTimeout(Context::Background(), options_.fetch_timeout);
  auto reply =
      options_.http->Do(ctx, {.url = artwork::GetURL(options_.service_url, hash),
                              .max_body = static_cast<int64_t>(options_.limits.max_bytes)});
  if (!reply) return std::unexpected(reply.error());
  // Any status of 400 or above, not only 404, is reported as not found; lower codes go on to
  // thumbnail making.
  if (reply->status >= 400) return Fail("artwork " + hash + " not found", ErrorCode::kNotFound);
  auto thumbnail = artwork::MakeThumbnail(reply->body, kThumbnailSize, kThumbnailSize, kQuality,
                                          options_.limits);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  // Replaced whole: a reader never sees a partly written thumbnail.
  if (Status written = utils::ReplaceFile(path, *thumbnail, 0644); !written)
    return std::unexpected(written.error().wrap("could not save artwork"));
  Status saved = Update([&](Tx& tx) { return tx.Save(ItemMeta{.id = id}); });
  if (!saved) return std::unexpected(saved.error());
  return path;
}

namespace {
constinit utils::ProcessInstance<ArtworkCache> artwork_instance;
}  // namespace

Result<ArtworkCache*> NewArtworkCache(ArtworkCacheOptions options) {
  return artwork_instance.Make([&] { return ArtworkCache::Open(std::move(options)); });
}

ArtworkCache* ArtworkCacheInstance() { return artwork_instance.Get(); }

}  // namespace pellar::cache
