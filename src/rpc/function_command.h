#pragma once
// The one shape of a command: its type, its name and the plain function that runs it. A
// package offers its commands as one table (its `Commands(...)`), built with Table from the
// services its handlers share; start-up registers every table in one place.
//
// A handler takes the services and, when the command has parameters, its parameter record,
// which Table decodes with the shared decoder (a decoding error is the reply's error). It
// returns Status when the reply has no data, Result<Data> when it has:
//   Status Pause(const Services& s);
//   Result<Data> SetVolume(const Services& s, const SetVolumeParams& params);
// The few that must see the request as sent (which keys came) take it last, and their row
// names the keys they read from it beyond the record's:
//   Result<Data> UpdateAlbum(const Services& s, const IdParams& params, const Cmd& request);
//   {"updateAlbum", UpdateAlbum, "...", kAlbumEdits}
// Each row says what its command does beside it, in one line that COMMANDS.md gives: what it
// changes, the units and reference of its numbers, what its reply holds, the pushes it causes.

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/decode/decode.h"
#include "lib/decode/kinds.h"
#include "lib/errors/error.h"
#include "rpc/cmd.h"
#include "rpc/command.h"
#include "rpc/message.h"

namespace pellar::rpc {

// Runs one request. Handlers may run concurrently with themselves (see CmdInterface).
using Handler = std::function<Result<Data>(const Cmd&)>;

// What a command takes and answers, as the list of commands gives it.
struct Signature {
  std::vector<std::pair<std::string, std::string>> params;  // key and kind, in field order
  std::vector<std::string> sent;  // further keys read from the request as sent
  bool replies = false;           // false: the reply has no "data"
  std::string meaning;            // what the command does, in one line
};

class FunctionCommand : public CmdInterface {
 public:
  FunctionCommand(std::string type, std::string name, Handler handler, Signature signature = {})
      : type_(std::move(type)),
        name_(std::move(name)),
        handler_(std::move(handler)),
        signature_(std::move(signature)) {}
  Result<Data> Execute(Cmd request) override { return handler_(request); }
  std::string Name() const override { return name_; }
  std::string Type() const override { return type_; }
  const Signature& Describe() const { return signature_; }

 private:
  std::string type_, name_;
  Handler handler_;
  Signature signature_;
};

// A command whose run is bounded by a context of its own, made for each request: the
// registry makes it the parent of the run's time-out.
class BoundedCommand : public FunctionCommand, public ContextGetter {
 public:
  BoundedCommand(std::string type, std::string name, Handler handler, Signature signature,
                 pellar::Context (*parent)())
      : FunctionCommand(std::move(type), std::move(name), std::move(handler), std::move(signature)),
        parent_(parent) {}
  pellar::Context Context() const override { return parent_(); }

 private:
  pellar::Context (*parent_)();
};

// A package's commands in registration order.
using CommandTable = std::vector<std::shared_ptr<CmdInterface>>;

// The request's parameter record, read into a fresh P with the shared decoder (see
// lib/decode/decode.h); the decoder's error as it is.
template <class P>
Result<P> Decode(const Cmd& request) {
  P params;
  if (Status decoded = decode::Decode(request.params, params); !decoded) {
    return std::unexpected(decoded.error());
  }
  return params;
}

// The reply of a handler that answers `result`'s value (as JSON, or through `to_json`).
template <class T>
Result<Data> Reply(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return Data(nlohmann::json(*result));
}
template <class T, class ToJson>
Result<Data> Reply(const Result<T>& result, ToJson to_json) {
  if (!result) return std::unexpected(result.error());
  return Data(to_json(*result));
}

namespace detail {

inline Result<Data> Answer(Status status) {
  if (!status) return std::unexpected(status.error());
  return Data();
}
inline Result<Data> Answer(Result<Data> result) { return result; }

template <class R>
concept HandlerResult = std::same_as<R, Status> || std::same_as<R, Result<Data>>;

}  // namespace detail

// One command of a table: its name, its handler and what it does (see the top of this file).
template <class Services>
struct Row {
  using Run = std::function<Result<Data>(const Services&, const Cmd&)>;

  // `parent`, when given, makes each request's context of its own (see BoundedCommand).
  template <detail::HandlerResult R>
  Row(const char* name, R (*handler)(const Services&), const char* meaning,
      pellar::Context (*parent)() = nullptr)
      : name(name),
        run([handler](const Services& s, const Cmd&) { return detail::Answer(handler(s)); }),
        signature{.replies = std::same_as<R, Result<Data>>, .meaning = meaning},
        parent(parent) {}

  template <detail::HandlerResult R, class P>
  Row(const char* name, R (*handler)(const Services&, const P&), const char* meaning)
      : name(name),
        run([handler](const Services& s, const Cmd& request) -> Result<Data> {
          auto params = Decode<P>(request);
          if (!params) return std::unexpected(params.error());
          return detail::Answer(handler(s, *params));
        }),
        signature{.params = decode::KeysOf<P>(),
                  .replies = std::same_as<R, Result<Data>>,
                  .meaning = meaning} {}

  template <detail::HandlerResult R, class P>
  Row(const char* name, R (*handler)(const Services&, const P&, const Cmd&), const char* meaning,
      std::span<const std::string_view> sent = {})
      : name(name),
        run([handler](const Services& s, const Cmd& request) -> Result<Data> {
          auto params = Decode<P>(request);
          if (!params) return std::unexpected(params.error());
          return detail::Answer(handler(s, *params, request));
        }),
        signature{.params = decode::KeysOf<P>(),
                  .sent = {sent.begin(), sent.end()},
                  .replies = std::same_as<R, Result<Data>>,
                  .meaning = meaning} {}

  const char* name;
  Run run;
  Signature signature;
  pellar::Context (*parent)() = nullptr;
};

// The commands of `type`, one a row in row order, over one shared copy of `services`:
//   return rpc::Table("cache", Services{&cache},
//                     {{"temporaryCacheSize", Size, "the cache's size in bytes"}, ...});
template <class Services>
CommandTable Table(const std::string& type, Services services,
                   std::initializer_list<Row<std::type_identity_t<Services>>> rows) {
  auto shared = std::make_shared<const Services>(std::move(services));
  CommandTable table;
  table.reserve(rows.size());
  for (const auto& row : rows) {
    Handler handler = [shared, run = row.run](const Cmd& request) { return run(*shared, request); };
    if (row.parent) {
      table.push_back(std::make_shared<BoundedCommand>(type, row.name, std::move(handler),
                                                       row.signature, row.parent));
    } else {
      table.push_back(
          std::make_shared<FunctionCommand>(type, row.name, std::move(handler), row.signature));
    }
  }
  return table;
}

// The tables one after another, as one.
CommandTable Join(std::initializer_list<CommandTable> tables);

// The list of `commands` as COMMANDS.md gives it (Markdown): each command's identifier, its
// parameter keys with their kinds, whether its reply has data, and what it does; sorted by
// identifier.
std::string CommandList(const std::vector<std::shared_ptr<CmdInterface>>& commands);

}  // namespace pellar::rpc
