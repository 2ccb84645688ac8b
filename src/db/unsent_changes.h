#pragma once
// The changes a sign-out could not send to the cloud library, kept in a file beside the
// library until the same user signs in again: the queue's pending rows with the records they
// name (the sign-out empties the tables they were read from).

#include <filesystem>
#include <string>

#include "db/library/library.h"
#include "lib/errors/error.h"

namespace pellar::db {

class UnsentChanges {
 public:
  explicit UnsentChanges(std::filesystem::path file) : file_(std::move(file)) {}

  // Adds every pending row of the library's queue, with the record it names as it is now, to
  // what is kept for `user`; what was kept for another user is replaced. Gives the number of
  // rows added.
  Result<int> Keep(const library::Library& library, const std::string& user) const;
  // Puts the changes kept for `user` back into the library, in one transaction: each record
  // stored over the one there (its offline mark left as it is), each row queued again in its
  // order. Then forgets them. Nothing for another user, whose changes stay kept. Gives the
  // number of rows queued.
  Result<int> Restore(const library::Library& library, const std::string& user) const;

 private:
  std::filesystem::path file_;
};

}  // namespace pellar::db
