/*
 * Writes the channel's replies and pushes as JSON text, and backs Data's lazy reading of a text
 * written already. A Data holds a value, a text, or both once the text has been read; a non-const
 * access drops the text, so a changed value is never written as the old text. Encode writes uuid,
 * cmd, data and error in that order, leaving out empty members. The rvalue overload takes the held
 * text and puts the head in front of it.
 */
#include "rpc/message.h"

#include <utility>

namespace pellar::rpc {
namespace {

using Json = nlohmann::json;

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  // More than the opening brace means a member came before, so a comma separates: "{" alone gets
  // none.
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
  // A string json holding `value`, dumped with the same replacement rule.
  out += DumpJson(Json(std::string(value)));
}

}  // namespace

Data Data::Text(std::string text) {
  Data data;
  data.text_ = std::move(text);
  return data;
}

void Data::Read() const {
  if (text_ && !value_) value_ = Json::parse(*text_, nullptr, false);
}

Json& Data::operator*() {
  Read();
  text_.reset();  // the value may change
  return *value_;
}

const Json& Data::operator*() const {
  Read();
  return *value_;
}

void Data::AppendTo(std::string& out) const {
  if (text_) {
    out += *text_;
  } else if (value_) {
    out += DumpJson(*value_);
  }
}

// Leaves the Data without text, so a later Encode of it falls back to the value, or writes no data
// when it held only text.
std::optional<std::string> Data::TakeText() && { return std::exchange(text_, std::nullopt); }

bool operator==(const Data& a, const Data& b) {
  // Two empty Data are equal; an empty and a filled one never are.
  if (!a.has_value() || !b.has_value()) return a.has_value() == b.has_value();
  // Two texts compare as written, without parsing; otherwise both are compared as values, parsing
  // any text.
  if (a.text_ && b.text_) return *a.text_ == *b.text_;
  return *a == *b;
}

std::string DumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DumpJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Encode(std::string_view uuid, std::string_view cmd, const Data& data,
                   std::string_view error) {
  std::string out = "{";
  AppendMember(out, "uuid", uuid);
  AppendMember(out, "cmd", cmd);
  if (data) {
    out += out.size() > 1 ? ",\"data\":" : "\"data\":";
    data.AppendTo(out);
  }
  AppendMember(out, "error", error);
  out += '}';
  return out;
}

std::string Encode(std::string_view uuid, std::string_view cmd, Data&& data,
                   std::string_view error) {
  std::optional<std::string> text = std::move(data).TakeText();
  // With no text (a value, or a text already read), the const overload dumps the value.
  if (!text) return Encode(uuid, cmd, data, error);
  std::string head = "{";
  AppendMember(head, "uuid", uuid);
  AppendMember(head, "cmd", cmd);
  head += head.size() > 1 ? ",\"data\":" : "\"data\":";
  std::string out = std::move(*text);
  // The head goes in front of the moved text, so the text is not copied.
  out.insert(0, head);
  AppendMember(out, "error", error);
  out += '}';
  return out;
}

}  // namespace pellar::rpc
