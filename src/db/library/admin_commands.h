#pragma once
// The administrative commands of the library: "library.clear", "library.stats" and
// "library.fileTree".

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/library/library.h"
#include "interfaces/storage_client.h"
#include "lib/errors/error.h"
#include "rpc/command.h"

namespace pellar::library {

// Every command of the library is of the type "library".
class LibraryCommand : public rpc::CmdInterface {
 public:
  using Data = rpc::Data;
  std::string Type() const final { return "library"; }
};

// "clear": drops and re-creates every table, queues included; no data.
class ClearCommand : public LibraryCommand {
 public:
  explicit ClearCommand(Library library) : library_(library) {}
  Result<Data> Execute(rpc::Cmd request) override;
  std::string Name() const override { return "clear"; }

 private:
  Library library_;
};

// "stats": the numbers of records not deleted, per table; a count that fails reads 0.
class StatsCommand : public LibraryCommand {
 public:
  explicit StatsCommand(Library library) : library_(library) {}
  Result<Data> Execute(rpc::Cmd request) override;
  std::string Name() const override { return "stats"; }

 private:
  Library library_;
};

// "fileTree": the user's cloud files as a flat list {"id", "key", "modified", "size"}; deleted
// folders are left out with everything below them. A file without a modification time reads 0.
class FileTreeCommand : public LibraryCommand {
 public:
  // `storage` returns the storage client, null while there is none.
  explicit FileTreeCommand(std::function<interfaces::StorageClient*()> storage)
      : storage_(std::move(storage)) {}
  Result<Data> Execute(rpc::Cmd request) override;
  std::string Name() const override { return "fileTree"; }

 private:
  std::function<interfaces::StorageClient*()> storage_;
};

// The flat list of the tree's files, walked from `root` with an empty path prefix.
nlohmann::json FlattenFileTree(const interfaces::StorageFolder& root);

}  // namespace pellar::library
