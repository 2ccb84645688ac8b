#pragma once
// Every stand-in of the maker's services at once on 127.0.0.1, wired to each other as the
// real ones are: the account service's user has the storage stand-in as their storage host,
// and the storage holds the music it was seeded with. Settings() gives what points Pellar at
// them (the keys of its "services.json").
//
//   auto standins = fakes::Standins::Start({.music = folder});
//   for (auto& [key, value] : (*standins)->Settings("/tmp/ca.pem")) ...
//   (*standins)->storage().Files() ...
//
// Started with a state folder, they keep themselves there: Save writes their ports, their
// certificates and their cloud (the library's records and changes, the storage's files, the
// account service's tokens, the artwork), and a later Start with the same folder takes them
// all back, so that a client of the earlier stand-ins goes on with the later ones.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/account_service.h"
#include "fakes/artwork_service.h"
#include "fakes/cloud_service.h"
#include "fakes/measurement_service.h"
#include "fakes/release_service.h"
#include "fakes/storage_service.h"

namespace pellar::fakes {

struct StandinsOptions {
  // Its files (and those of its sub-folders) go into the storage under "Music/", by their
  // paths below it; none when empty.
  std::filesystem::path music;
  bool keep_bodies = true;  // of uploads at the storage (FakeStorageOptions)
  // Where they keep their state; none when empty. With a previous run's state there, the
  // music is not stored again.
  std::filesystem::path state;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

class Standins {
 public:
  static Result<std::unique_ptr<Standins>> Start(StandinsOptions options = {});

  FakeAccountService& account() { return *account_; }
  FakeCloud& cloud() { return *cloud_; }
  FakeStorage& storage() { return *storage_; }
  ReleaseService& releases() { return *releases_; }
  FakeMeasurementService& measurement() { return *measurement_; }
  FakeArtworkService& artwork() { return *artwork_; }

  // Whether `folder` holds the state of stand-ins saved there.
  static bool HoldsState(const std::filesystem::path& folder);
  // Writes their state to the state folder (which must have been given). It may be called
  // while they serve.
  Status Save() const;

  // The settings that point Pellar at these stand-ins, trusting the test authority from
  // `ca_file` (which holds SharedTestCertificates().ca_pem).
  Settings ServiceSettings(const std::string& ca_file) const;

 private:
  Standins() = default;
  std::filesystem::path state_;
  std::unique_ptr<FakeAccountService> account_;
  std::unique_ptr<FakeCloud> cloud_;
  std::unique_ptr<FakeStorage> storage_;
  std::unique_ptr<ReleaseService> releases_;
  std::unique_ptr<FakeMeasurementService> measurement_;
  std::unique_ptr<FakeArtworkService> artwork_;
};

// The settings as the JSON object of "services.json", and as environment lines "NAME=value"
// (the key's upper case after "PELLAR_"), one a line.
std::string SettingsJson(const Settings& settings);
std::string SettingsEnvironment(const Settings& settings);

}  // namespace pellar::fakes
