/*
 * Hands each event to the handler on the one thread started in the constructor; a handler that
 * throws is logged and the loop goes on.
 */
#include "lib/bus/base_receiver.h"

#include "lib/utils/safe_start.h"

namespace pellar::bus {

BaseReceiver::BaseReceiver(Handler handler, utils::Logger* logger)
    : handler_(std::move(handler)), logger_(logger), thread_([this] { Run(); }) {}

// Closing first lets Run drain what is queued and then leave its loop, so join returns.
BaseReceiver::~BaseReceiver() {
  events_.Close();
  thread_.join();
}

void BaseReceiver::Receive(const EventPtr& event) { events_.Send(event); }

void BaseReceiver::Run() {
  while (auto event = events_.Receive()) {
    utils::RunGuarded([&] { handler_(**event); }, logger_);
  }
}

}  // namespace pellar::bus
