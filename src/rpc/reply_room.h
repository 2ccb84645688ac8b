#pragma once
// Where a command about to make a large reply (a page of thousands of records, many MiB once
// written) waits its turn with the client that asked: one such reply of a client is made at a
// time, and only while what waits to be written to it is under its bound. So a client that asks
// for many large pages and reads none costs a few of them, however many it asks for.
//
//   auto turn = rpc::AwaitLargeReplyTurn(request);  // before reading the records
//   if (!turn) return std::unexpected(turn.error()); // the client has gone
//   ... read and write the page; the turn ends with `turn` ...

#include <memory>

#include "lib/errors/error.h"

namespace pellar::rpc {

struct Cmd;

// The side of a client that hands out the turns.
class ReplyRoom {
 public:
  virtual ~ReplyRoom() = default;
  // Waits for the turn; false once the client has gone.
  virtual bool AwaitLargeReply() = 0;
  // Ends the turn that AwaitLargeReply gave.
  virtual void EndLargeReply() = 0;
};

// A turn, held until destroyed.
class LargeReplyTurn {
 public:
  LargeReplyTurn() = default;
  explicit LargeReplyTurn(std::shared_ptr<ReplyRoom> room) : room_(std::move(room)) {}
  LargeReplyTurn(LargeReplyTurn&&) = default;  // the moved-from one holds none
  LargeReplyTurn& operator=(LargeReplyTurn&&) = delete;
  ~LargeReplyTurn() {
    if (room_) room_->EndLargeReply();
  }

 private:
  std::shared_ptr<ReplyRoom> room_;
};

// The request's turn: at once for a request of no client (Cmd::room empty); "context canceled"
// once its client has gone.
Result<LargeReplyTurn> AwaitLargeReplyTurn(const Cmd& request);

}  // namespace pellar::rpc
