#pragma once
// A stand-in of the cloud library services on 127.0.0.1: "api.v1.Service"
// over an in-memory store and "library.v1.Service/ChangeEvents" streaming
// every change made to that store. Faults, the record of calls and the
// address come from its GrpcServer.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/grpc_server.h"
#include "ptypes/objectid/objectid.h"
#include "services/api/v1/api.pb.h"
#include "services/library/v1/library.pb.h"
#include "testing/eventually.h"

namespace pellar::fakes {

class FakeCloud {
 public:
  // Listens at `port`, or at a free one when 0.
  static Result<std::unique_ptr<FakeCloud>> Start(uint16_t port = 0);
  ~FakeCloud();

  GrpcServer& server() { return *server_; }

  // The store, as the tests see it. Put stores a record as it is (its
  // identifier and lastModified included) and announces it as a change: an
  // update of a record stored under its identifier, else an insert.
  void Put(const google::protobuf::Message& record);
  template <class Record>
  std::vector<Record> All() const {
    std::vector<Record> out;
    for (const auto& m : AllOf(*Record::descriptor())) out.emplace_back().CopyFrom(*m);
    return out;
  }
  template <class Record>
  std::optional<Record> Get(const std::string& hex_id) const {
    for (auto& r : All<Record>())
      if (objectid::Hex(r.id()) == hex_id) return r;
    return std::nullopt;
  }

  // Created records get new identifiers instead of the ones sent, so that a
  // client's re-identification can be tested.
  void AssignNewIds(bool on);
  // Keeps "tracksCount" of albums and "albumsCount" of artists as the service
  // does, counting the live tracks and albums as records change; a changed
  // count is an update of the album or artist. Off, records keep the counts
  // they were given.
  void KeepCounts(bool on);
  // Appends a hand-made event to the change history (any documentType).
  void Publish(::library::v1::ChangeEvent event);
  // Waits until `count` change streams are open (a client's stream opens on
  // the server a moment after ChangeEvents returns); false after `timeout`.
  bool WaitForChangeStreams(int count,
                            std::chrono::milliseconds timeout = pellar::testing::kPatience);
  // Ends every open change stream normally, or breaks them.
  void EndChangeStreams();
  void BreakChangeStreams();

  // The store as JSON: its change history, each change with the record as it then was (a
  // record as stored is the last of its changes). Restore takes such a history back into a
  // stand-in that holds nothing yet, records and resume tokens as they were, so that a client
  // of the earlier one goes on where it was.
  Result<nlohmann::json> State() const;
  Status Restore(const nlohmann::json& state);

  struct Store;

 private:
  FakeCloud() = default;
  void Register();
  std::vector<std::unique_ptr<google::protobuf::Message>> AllOf(
      const google::protobuf::Descriptor& type) const;
  void StreamChanges(ServerCall& call);

  std::unique_ptr<GrpcServer> server_;
  std::unique_ptr<Store> store_;
};

}  // namespace pellar::fakes
