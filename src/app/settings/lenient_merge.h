#pragma once
// Applies a change given by the interface to a record's JSON form, the way the interface
// expects: keys match without regard to case, scalars convert to the kind the record holds
// (weak typing), a single value fills a list, unknown keys are ignored and absent keys keep
// their value. Lists in the record are lists of texts.

#include <nlohmann/json.hpp>

#include "lib/errors/error.h"

namespace pellar::settings {

// Merges `change` into `record`; on failure `record` may be partly changed (callers merge
// into a copy).
Status LenientMerge(nlohmann::json& record, const nlohmann::json& change);

}  // namespace pellar::settings
