#pragma once
// The interface's commands of the type "update", as start-up registers them.

#include "rpc/function_command.h"
#include "update/service.h"

namespace pellar::update {

// In registration order; neither takes parameters nor answers an error:
// "check": the check on request; the status it answers, as a number (downloading while the
// download goes on). The whole run has 10 s, its own context being the parent of the
// registry's time-out.
// "status": the current status, as a number.
rpc::CommandTable Commands(Service& service);

}  // namespace pellar::update
