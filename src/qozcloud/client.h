#pragma once
// The client of the Nimb storage service, one per process. Every command is one JSON object
// {"<command>": {fields}} sent by POST; the answer's "answer" member carries the result. The
// file commands go to the user's own storage hosts, last first, until one answers; the account
// commands go to the one account endpoint.
//
//   auto client = qozcloud::NewClient({.retry_wait_min = 500ms, .retry_wait_max = 5s,
//                                      .retry_max = 5, .user_agent = "Pellar/1.2.3",
//                                      .http = &process_http});
//   client->SetAccountData({.email = info.email,
//                           .profile = {.clouds = info.servers, .token = info.cloud_token}});
//   auto root = client->FileTree(ctx);        // the user's cloud files
//   auto url = client->DownloadURL(ctx, id);  // where to fetch one of them
//
// Thread-safe: the account is guarded by a reader-writer lock taken only to copy it, and any
// number of requests may run at once. A failed command returns the service's error text
// ("404 Not Found: <body>") or the transport's; the context cancels a request and its waits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/curl/client.h"
#include "lib/errors/error.h"
#include "lib/thread/mutex.h"
#include "qozcloud/cloud_tree.h"
#include "qozcloud/file_tree.h"
#include "qozcloud/records.h"
#include "qozcloud/retry.h"
#include "qozcloud/upload_answer.h"

namespace pellar::qozcloud {

// Where the account commands go; the storage hosts come with the account instead.
inline constexpr const char* kStorageAccountURL = "https://account.pellar.app/json/";

struct ClientConfig {
  // Each used only when above zero; else 1 s, 30 s and 4 retries.
  std::chrono::milliseconds retry_wait_min{0};
  std::chrono::milliseconds retry_wait_max{0};
  int retry_max = 0;
  Passwords passwords;
  std::string user_agent;                        // NewClient appends the library's name and version
  Device device;                                 // NewDevice() when its id is empty
  std::function<void(std::string_view)> logger;  // the retries' log; discarded when not set
  RetryPolicy check_retry;                       // replaces StorageRetryPolicy when set
  std::string storage_account_url = kStorageAccountURL;
  const curl::Client* http = nullptr;  // the process's, needed: every request goes through it
  // Where the debug dump goes: standard output when "DEBUG" is "true" at start.
  std::ostream* dump = nullptr;
};

// Whether `host` is only a host name or address with an optional port ("a.example:8443").
bool IsHostName(std::string_view host);

// This computer: the first interface that is up with a hardware address, and the host name.
Device NewDevice();

// A device as the account service lists it.
struct AccountDevice {
  std::string device_id;
  std::string name;
  std::string t;
};

struct RegisterResult {
  std::string login;
  std::string crypted;
};

// The "file" of a "download" answer.
struct DownloadFile {
  std::string name, sha1, delta_sha1, data_sha1;
  int64_t mod_time = 0;
  int64_t size = 0;
  std::string t, id;
  std::string url;  // the address without its scheme
  int64_t last_change = 0;
};

// The answer of "download".
struct DownloadAnswer {
  std::string cmd, id;
  std::string path;  // the file's path in the cloud
  DownloadFile file;
};

struct DownloadLocation {
  std::string url;   // http:// address of the file's bytes
  std::string path;  // the file's path in the cloud
};

struct DeleteResponseResultItem {
  std::string id;
  int64_t status = 0;
};

class Client {
 public:
  explicit Client(ClientConfig config);

  // The account: replaced, cleared, copied. Logged in while the profile has a token.
  void SetAccountData(Account account);
  void UnsetAccountData();
  Account AccountData() const;
  bool IsLoggedIn() const;
  // Waits until the account has storage hosts, or until the context's deadline (a context
  // without one is looked at each second); whether it has them.
  bool WaitForHosts(const Context& ctx) const;
  // Called instead of producing the give-up error of the retries; set before any request.
  void SetErrorHandler(ErrorHandler handler) { retrying_.SetErrorHandler(std::move(handler)); }
  const ClientConfig& Config() const { return config_; }

  // The file commands, to the account's storage hosts.
  Result<SRootFolder> FileTree(const Context& ctx) const;
  // "maxItems" 1000 from `last_file_id` and `last_change` on.
  Result<SyncUpstreamResult> FileTreeWithPagination(const Context& ctx, int64_t last_file_id,
                                                    int64_t last_change) const;
  Result<int64_t> AccountDataSize(const Context& ctx) const;
  // The address of a cloud file's bytes and its cloud path.
  Result<DownloadLocation> DownloadURLWithPath(const Context& ctx, const std::string& id) const;
  Result<std::string> DownloadURL(const Context& ctx, const std::string& id) const;
  Result<DownloadFile> DownloadFileInfo(const Context& ctx, const std::string& id) const;
  // Describes local files; the answer says which to send and how.
  Result<UploadResponse> UploadRequest(const Context& ctx, const qozcloud::FileTree& tree) const;
  // Asks the file's address whether the service has the block "AppendCheckHash" added.
  Status CheckRequest(const Context& ctx, const URFile& file) const;
  Result<std::vector<DeleteResponseResultItem>> DeleteRequest(
      const Context& ctx, const std::vector<std::string>& ids) const;

  // The account commands, to the account endpoint.
  Status Login(const Context& ctx, const std::string& email, const std::string& password);
  Status LoginCrypted(const Context& ctx, const std::string& email, const std::string& crypted);
  Status LoginWithFacebook(const Context& ctx, const std::string& token);
  Result<RegisterResult> Register(const Context& ctx, const std::string& login,
                                  const std::string& password) const;
  Result<bool> IsAccountExists(const Context& ctx, const std::string& email) const;
  Status ActivateAccount(const Context& ctx) const;
  Status ChangePassword(const Context& ctx, const std::string& password) const;
  Result<std::vector<AccountDevice>> Devices(const Context& ctx) const;
  Status WipeFiles(const Context& ctx) const;
  Status WipeAccount(const Context& ctx) const;

  // What one command brought back: the raw "answer" (the whole body after a failure) and,
  // on a failure, the error; `request_error` when the service answered 400 or above.
  struct Reply {
    std::string answer;
    std::optional<Error> error;
    std::optional<RequestError> request_error;
  };
  // Sends `body` to `url`.
  Reply Request(const Context& ctx, const std::string& url, const std::string& body) const;
  // Sends `body` to the hosts, the last first, until one gives an answer.
  Reply DoUCRequest(const Context& ctx, const std::string& body,
                    const std::vector<std::string>& hosts) const;

 private:
  // Sends a file command to `hosts` and reads its answer; failures name `command`.
  Result<nlohmann::json> FileCommand(const Context& ctx, const std::string& command,
                                     const std::vector<std::string>& hosts,
                                     const std::string& body) const;
  Result<SyncUpstreamResult> SyncUpstreamRequest(const Context& ctx, int64_t max_items,
                                                 int64_t depth, int64_t only_folders,
                                                 int64_t last_change, int64_t last_file_id) const;
  Result<DownloadAnswer> DownloadRequest(const Context& ctx, const std::string& id) const;
  Status AccountCommand(const Context& ctx, const std::string& body, nlohmann::json* answer) const;
  Status LoginWith(const Context& ctx, const std::string& email, const std::string& body);
  Status LoginByEmail(const Context& ctx, const std::string& email, const char* secret_key,
                      const std::string& secret);

  ClientConfig config_;
  const curl::Client& http_;
  RetryingClient retrying_;
  mutable thread::SharedMutex mutex_;
  Account account_ GUARDED_BY(mutex_);
  // Whether the account has hosts, for WaitForHosts.
  mutable thread::Mutex hosts_mutex_;
  mutable thread::CondVar hosts_set_;
  bool has_hosts_ GUARDED_BY(hosts_mutex_) = false;
};

std::unique_ptr<Client> NewClient(ClientConfig config);

}  // namespace pellar::qozcloud
