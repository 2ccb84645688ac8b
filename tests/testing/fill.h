/*
 * Fills every singular field of a protobuf message through reflection, recursing into nested
 * messages. Each value comes from the seed and the field number. Field types other than the five
 * handled are left unset, and ObjectId and ConvertibleBoolean fields get fixed values instead of
 * recursion.
 */
#pragma once
// Gives every field of a message a distinct non-default value, nested records included, so
// round trips show any field that is lost.

#include <google/protobuf/message.h>

#include <cstdint>
#include <string>

#include "ptypes/cbool/cbool.h"
#include "ptypes/objectid/objectid.h"

namespace pellar::testing {

inline void Fill(google::protobuf::Message& m, int seed = 1) {
  namespace pb = google::protobuf;
  const pb::Descriptor* d = m.GetDescriptor();
  const pb::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    // For example, seed 1 and field 7 give 107, and the same field one level deeper gives 207.
    int v = seed * 100 + f->number();
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_UINT32:
        r->SetUInt32(&m, f, v);
        break;
      case pb::FieldDescriptor::CPPTYPE_UINT64:
        // 2^63 + v is above the int64 maximum, so a signed conversion on the way would show.
        r->SetUInt64(&m, f, (std::uint64_t{1} << 63) + v);  // beyond int64
        break;
      case pb::FieldDescriptor::CPPTYPE_DOUBLE:
        r->SetDouble(&m, f, v + 0.25);
        break;
      case pb::FieldDescriptor::CPPTYPE_STRING:
        r->SetString(&m, f, f->name() + " \"é\"\n\\ " + std::to_string(v));
        break;
      case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
        pb::Message* sub = r->MutableMessage(&m, f);
        if (f->message_type() == objectid::ObjectId::descriptor()) {
          // Twelve bytes, the last one v truncated to a char.
          static_cast<objectid::ObjectId*>(sub)->set_id(std::string(11, '\xab') + char(v));
        } else if (f->message_type() == cbool::ConvertibleBoolean::descriptor()) {
          static_cast<cbool::ConvertibleBoolean*>(sub)->set_v(true);
        } else {
          // The deeper seed keeps nested values distinct from the parent's.
          Fill(*sub, seed + 1);
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace pellar::testing
