#pragma once
// The one shape of a command: its type, its name and the plain function that runs it. A
// package offers its commands as one table (its `Commands(...)`), built with Table from the
// services its handlers share; start-up hands the table to SetCommands.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/decode/decode.h"
#include "lib/errors/error.h"
#include "rpc/cmd.h"
#include "rpc/command.h"
#include "rpc/message.h"

namespace pellar::rpc {

// Runs one request. Handlers may run concurrently with themselves (see CmdInterface).
using Handler = std::function<Result<Data>(const Cmd&)>;

class FunctionCommand : public CmdInterface {
 public:
  FunctionCommand(std::string type, std::string name, Handler handler)
      : type_(std::move(type)), name_(std::move(name)), handler_(std::move(handler)) {}
  Result<Data> Execute(Cmd request) override { return handler_(request); }
  std::string Name() const override { return name_; }
  std::string Type() const override { return type_; }

 private:
  std::string type_, name_;
  Handler handler_;
};

// A package's commands in registration order.
using CommandTable = std::vector<std::shared_ptr<CmdInterface>>;

// A package's handler: the services the package's commands share, and the request.
template <class Services>
using ServiceHandler = Result<Data> (*)(const Services&, const Cmd&);

template <class Services>
struct Row {
  const char* name;
  ServiceHandler<Services> handler;
};

// The commands of `type`, one a row in row order, over one shared copy of `services`:
//   return rpc::Table("cache", Services{&cache}, {{"temporaryCacheSize", Size}, ...});
template <class Services>
CommandTable Table(const std::string& type, Services services,
                   std::initializer_list<Row<std::type_identity_t<Services>>> rows) {
  auto shared = std::make_shared<const Services>(std::move(services));
  CommandTable table;
  table.reserve(rows.size());
  for (const auto& row : rows) {
    table.push_back(std::make_shared<FunctionCommand>(
        type, row.name,
        [shared, handler = row.handler](const Cmd& request) { return handler(*shared, request); }));
  }
  return table;
}

// The tables one after another, as one.
CommandTable Join(std::initializer_list<CommandTable> tables);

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

}  // namespace pellar::rpc
