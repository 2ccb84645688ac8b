#pragma once
// The operations of every command the interface can ask for.

#include <string>

#include "lib/context/context.h"
#include "lib/errors/error.h"
#include "rpc/cmd.h"
#include "rpc/message.h"

namespace pellar::rpc {

class CmdInterface {
 public:
  virtual ~CmdInterface() = default;
  // Runs the request; the result becomes the reply's "data" (none: no "data"), the error
  // its "error". May run concurrently with itself: keep no state between requests and
  // decode parameters into a fresh record each time.
  virtual Result<Data> Execute(Cmd request) = 0;
  // Type, a dot and Name: "player.playPause".
  std::string ID() const { return Type() + "." + Name(); }
  virtual std::string Name() const = 0;  // "playPause"
  virtual std::string Type() const = 0;  // "player"
};

// Optional for a command: the context that bounds its run, the parent of its time-out.
class ContextGetter {
 public:
  virtual ~ContextGetter() = default;
  virtual pellar::Context Context() const = 0;
};

}  // namespace pellar::rpc
