#pragma once
// An account over a real settings file, a private bus and the stand-in account service,
// with the interface's part of the sign-in played over HTTP as the web interface would.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <vector>

#include "account/account.h"
#include "app/settings/store.h"
#include "fakes/account_service.h"
#include "interfaces/pusher.h"
#include "lib/bus/bus.h"
#include "lib/curl/client.h"
#include "lib/thread/mutex.h"
#include "platform/dataprotection/data_protection.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pellar::account::testing {

using namespace std::chrono_literals;

// A push of the account as the interface receives it.
struct Pushed {
  std::string cmd;                     // "account.loggedIn"
  std::optional<nlohmann::json> data;  // none: the push has no "data"
};

// Waits for what other threads hand over, in order.
template <class T>
class Recorder {
 public:
  void Add(T value) {
    thread::MutexLock lock(mutex_);
    items_.push_back(std::move(value));
    added_.NotifyAll();
  }
  // The first item at or after `from` that `match` accepts; none after `timeout`.
  template <class Match>
  std::optional<T> WaitFor(Match match, size_t from = 0,
                           std::chrono::milliseconds timeout = pellar::testing::kPatience) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    thread::MutexLock lock(mutex_);
    // Looks once more when the time is up.
    for (bool waiting = true;; waiting = added_.WaitUntil(mutex_, until)) {
      for (size_t i = from; i < items_.size(); ++i)
        if (match(items_[i])) return items_[i];
      if (!waiting) return std::nullopt;
    }
  }
  std::vector<T> items() const {
    thread::MutexLock lock(mutex_);
    return items_;
  }
  size_t size() const {
    thread::MutexLock lock(mutex_);
    return items_.size();
  }

 private:
  mutable thread::Mutex mutex_;
  thread::CondVar added_;
  std::vector<T> items_ GUARDED_BY(mutex_);
};

class EventLog : public bus::Subscriber {
 public:
  void Receive(const bus::EventPtr& event) override { events.Add(event); }
  bus::EventPtr WaitFor(bus::EventType type, size_t from = 0) {
    return events.WaitFor([&](const bus::EventPtr& e) { return e->type == type; }, from)
        .value_or(nullptr);
  }
  int Count(bus::EventType type) const {
    int n = 0;
    for (const auto& e : events.items()) n += e->type == type;
    return n;
  }
  Recorder<bus::EventPtr> events;
};

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = fakes::FakeAccountService::Start();
    ASSERT_TRUE(fake) << fake.error().message();
    fake_ = std::move(*fake);
    auto protection = platform::DataProtection::ForUser(dir_.path());
    ASSERT_TRUE(protection);
    protection_.emplace(*protection);
    settings_ = OpenSettings();
    ASSERT_TRUE(settings_);
    bus_.Subscribe(&events_, 0, {bus::BusLoggedIn, bus::BusLoggedOut});
  }
  void TearDown() override {
    account_.reset();
    bus_.Unsubscribe(&events_, {bus::BusLoggedIn, bus::BusLoggedOut});
  }

  std::unique_ptr<settings::Store> OpenSettings() {
    auto store = settings::Store::Open(
        {.file = dir_ / "settings", .data_dir = dir_.path(), .protection = &*protection_});
    return store ? std::move(*store) : nullptr;
  }
  Store& store() { return settings_->GetAccountStore(); }

  Options AccountOptions() {
    return {.oauth = {.client_id = fake_->options().client_id,
                      .client_secret = fake_->options().client_secret,
                      .account_service_url = fake_->url()},
            .http = &http_,
            .clock = [this] { return now_.load(); },
            .bus = &bus_,
            .pusher = &pusher_};
  }
  Account& Start(Options options) {
    account_ = Account::New(store(), std::move(options));
    account_->SetWebInterfaceURL(kWebInterface);
    return *account_;
  }
  Account& Start() { return Start(AccountOptions()); }

  // The push `name` of the kind "account" at or after the `from`-th push.
  std::optional<Pushed> WaitPush(const std::string& name, size_t from = 0) {
    return pushes_.WaitFor([&](const Pushed& p) { return p.cmd == name; }, from);
  }
  // Asks for a sign-in as the interface does and gives the authorization address pushed.
  std::string RequestSignIn() {
    size_t from = pushes_.size();
    bus_.Publish(bus::BusLoginRequested);
    auto start = WaitPush("account.loginStart", from);
    EXPECT_TRUE(start && start->data && start->data->is_string());
    return start && start->data ? start->data->get<std::string>() : "";
  }
  // The interface's sign-in form: posts the credentials to the authorization address and
  // gives the callback address the service answers with.
  std::string Authorize(const std::string& address,
                        const std::string& password = fakes::FakeAccountService::kPassword) {
    auto reply = http_.Do(Context::Background(),
                          {.url = address,
                           .method = "POST",
                           .headers = {{"Content-Type", "application/json"}},
                           .body = nlohmann::json{{"email", fakes::FakeAccountService::kEmail},
                                                  {"password", password}}
                                       .dump()});
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : reply.error().message());
    if (!reply) return "";
    auto answer = nlohmann::json::parse(reply->body, nullptr, false);
    return answer.is_object() ? answer.value("redirectUri", "") : "";
  }
  // The interface's POST to the callback; redirects are not followed.
  curl::Response Callback(const std::string& address) {
    auto reply = http_.Do(Context::Background(),
                          {.url = address, .method = "POST", .follow_redirects = false});
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? *reply : curl::Response{};
  }
  // A whole sign-in; the callback's answer.
  curl::Response SignIn() { return Callback(Authorize(RequestSignIn())); }

  // The account information in the settings file, its tokens opened.
  nlohmann::json StoredAccountFile() {
    std::ifstream in(dir_ / "settings", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return nlohmann::json::from_cbor(bytes, true, false).value("accountInfo", nlohmann::json());
  }

  static constexpr const char* kWebInterface = "http://127.0.0.1:9/";
  pellar::testing::TempDir dir_;
  std::unique_ptr<fakes::FakeAccountService> fake_;
  std::optional<platform::DataProtection> protection_;
  std::unique_ptr<settings::Store> settings_;
  bus::Bus bus_;
  EventLog events_;
  Recorder<Pushed> pushes_;
  class RecordingPusher final : public interfaces::Pusher {
   public:
    explicit RecordingPusher(Recorder<Pushed>& pushes) : pushes_(pushes) {}
    void Push(std::string_view type, std::string_view name,
              const nlohmann::ordered_json& data) override {
      pushes_.Add({std::string(type) + "." + std::string(name),
                   data.is_null() ? std::nullopt : std::optional(nlohmann::json(data))});
    }

   private:
    Recorder<Pushed>& pushes_;
  } pusher_{pushes_};
  std::atomic<std::chrono::system_clock::time_point> now_{std::chrono::system_clock::now()};
  curl::Client http_{{.connect_timeout = pellar::testing::kPatience}};
  std::unique_ptr<Account> account_;
};

}  // namespace pellar::account::testing
