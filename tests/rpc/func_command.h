/*
 * Wraps a plain function as a command for tests. The constructor stores the type, name and
 * function, Execute passes the request to the function and returns its result, and MakeCommand
 * builds one behind a shared interface pointer.
 */
#pragma once
// A command made of a function, for tests.

#include <functional>
#include <memory>
#include <string>

#include "rpc/command.h"

namespace pellar::rpc::testing {

class FuncCommand : public CmdInterface {
 public:
  using Run = std::function<Result<Data>(const Cmd&)>;
  FuncCommand(std::string type, std::string name, Run run)
      : type_(std::move(type)), name_(std::move(name)), run_(std::move(run)) {}
  Result<Data> Execute(Cmd request) override { return run_(request); }
  std::string Name() const override { return name_; }
  std::string Type() const override { return type_; }

 private:
  std::string type_, name_;
  Run run_;
};

inline std::shared_ptr<CmdInterface> MakeCommand(std::string type, std::string name,
                                                 FuncCommand::Run run) {
  return std::make_shared<FuncCommand>(std::move(type), std::move(name), std::move(run));
}

}  // namespace pellar::rpc::testing
