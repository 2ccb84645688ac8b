/*
 * Holds the settings record in memory behind a reader/writer lock and keeps the settings file in
 * step with it. Each write path takes update_mutex_, which orders read-modify-write sequences,
 * while record_mutex_ only guards the record itself; WriteLocked expects update_mutex_ to be held.
 * Tokens in accountInfo are sealed with the data protection before the file is written, and opened
 * again when it is read. AccountStore reaches into the Store to read and replace just the account.
 */
#include "app/settings/store.h"

#include "lib/log/log.h"
#include "lib/utils/volume.h"

namespace pellar::settings {

using nlohmann::json;

account::Info AccountStore::Get() {
  thread::ReaderLock lock(store_.record_mutex_);
  return store_.record_.account_info;
}

Status AccountStore::Set(const account::Info& info) {
  // Takes update_mutex_ first, as SetSettings does, so two writers cannot interleave their file
  // writes.
  thread::MutexLock update(store_.update_mutex_);
  {
    thread::WriterLock lock(store_.record_mutex_);
    store_.record_.account_info = info;
  }
  // Writes while update_mutex_ is still held but after the writer lock is released, since
  // WriteLocked takes a reader lock of its own through GetSettings.
  return store_.WriteLocked();
}

Store::Store(Options options)
    : options_(std::move(options)),
      file_(options_.file),
      record_(DefaultSettings(options_.data_dir)) {}

Result<std::unique_ptr<Store>> Store::Open(Options options) {
  std::unique_ptr<Store> store(new Store(std::move(options)));
  auto read = store->Read();
  if (read) return store;
  // Only a missing file falls back to the defaults; any other read error fails Open.
  if (!read.error().is(ErrorCode::kNotFound)) {
    log::Error("could not read settings", {{"error", read.error()}});
    return Fail(read.error());
  }
  // First start, or an empty file: the defaults.
  {
    thread::WriterLock lock(store->record_mutex_);
    store->record_ = DefaultSettings(store->options_.data_dir);
  }
  // The defaults are written at once, so the file exists from the first start.
  if (auto written = store->Write(); !written) return Fail(written.error());
  return store;
}

Settings Store::GetSettings() const {
  thread::ReaderLock lock(record_mutex_);
  return record_;
}

Status Store::SetSettings(const json& change) {
  Settings updated;
  {
    thread::MutexLock update(update_mutex_);
    // Starts from a copy of the current record, so a failed decode returns before record_ is
    // touched.
    updated = GetSettings();
    if (auto decoded = decode::Decode(change, updated); !decoded) return decoded;
    updated.volume = utils::ClampVolume(updated.volume);
    {
      thread::WriterLock lock(record_mutex_);
      record_ = updated;
    }
    if (auto written = WriteLocked(); !written) return written;
  }
  // The callback runs after the update lock is released, with the record just written.
  if (options_.on_changed) options_.on_changed(updated);
  return {};
}

Status Store::Read() {
  auto stored = file_.Read();
  if (!stored) return Fail(stored.error());
  json record = std::move(*stored);
  // Tokens are opened before decoding, so FromJson sees plain values rather than binary blobs.
  bool tokens_opened = OpenTokens(record);
  Settings settings = DefaultSettings(options_.data_dir);
  if (auto decoded = FromJson(record, settings); !decoded) return decoded;
  // Any token that could not be opened signs the whole account out, not just that field.
  if (!tokens_opened) {
    log::Warn("could not open the stored account tokens; signed out");
    settings.account_info = {};
  }
  thread::WriterLock lock(record_mutex_);
  record_ = std::move(settings);
  return {};
}

Status Store::Write() {
  thread::MutexLock update(update_mutex_);
  return WriteLocked();
}

Status Store::WriteLocked() {
  // Seals a JSON copy of the record, so record_ keeps its tokens in the clear.
  auto sealed = SealTokens(GetSettings());
  if (!sealed) return Fail(sealed.error());
  return file_.Write(*sealed);
}

Result<json> Store::SealTokens(json record) const {
  json& info = record["accountInfo"];
  for (const auto& field : account::TokenFields()) {
    if (!info.contains(field)) continue;
    json& value = info[field];
    // Null and empty tokens are written as they are.
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()))
      continue;
    // Without a protection the token is written as null, so it is gone on the next read.
    if (!options_.protection) {
      value = nullptr;
      continue;
    }
    // The token is CBOR-encoded, protected, and then stored as a JSON binary value.
    std::vector<uint8_t> plain = json::to_cbor(value);
    auto protected_bytes = options_.protection->Protect(
        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    if (!protected_bytes) return Fail(protected_bytes.error().wrap("could not protect tokens"));
    value = json::binary(std::vector<uint8_t>(protected_bytes->begin(), protected_bytes->end()));
  }
  return record;
}

bool Store::OpenTokens(json& record) const {
  auto info = record.find("accountInfo");
  // A record without an accountInfo object has no tokens to open and counts as success.
  if (info == record.end() || !info->is_object()) return true;
  bool all_opened = true;
  for (const auto& field : account::TokenFields()) {
    if (!info->contains(field)) continue;
    json& value = (*info)[field];
    if (!value.is_binary()) continue;  // empty, or written in the clear by an older version
    const auto& sealed = value.get_binary();
    Result<std::string> plain =
        options_.protection ? options_.protection->Unprotect(std::string_view(
                                  reinterpret_cast<const char*>(sealed.data()), sealed.size()))
                            : Fail("no data protection");
    // from_cbor without exceptions yields a discarded value on bad input, which is handled just
    // like a failed unprotect.
    json opened = plain ? json::from_cbor(*plain, true, false) : json(json::value_t::discarded);
    if (opened.is_discarded()) {
      all_opened = false;
      value = nullptr;
      continue;
    }
    value = std::move(opened);
  }
  return all_opened;
}

}  // namespace pellar::settings
