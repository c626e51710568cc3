/*
 * Turns a client's connection callbacks into match events. A successful connect sets a flag; a
 * disconnect clears it and emits an event only when the flag was set and the cause was not the
 * client's own request. The watch stays registered with the client from construction to
 * destruction.
 */
#include "runtime/link_watch.h"

#include "game/core/match_events.h"

namespace kh::runtime {

std::string_view disconnectCauseName(relay::DisconnectCause cause) {
  using relay::DisconnectCause;
  // There is no default case: a number outside the enumerators drops out of the switch to the
  // final return.
  switch (cause) {
    case DisconnectCause::None:
      return "None";
    case DisconnectCause::ConnectFailed:
      return "ConnectFailed";
    case DisconnectCause::ServerAddressInvalid:
      return "ServerAddressInvalid";
    case DisconnectCause::Exception:
      return "Exception";
    case DisconnectCause::ServerTimeout:
      return "ServerTimeout";
    case DisconnectCause::ClientTimeout:
      return "ClientTimeout";
    case DisconnectCause::DisconnectByServerLogic:
      return "DisconnectByServerLogic";
    case DisconnectCause::DisconnectByServerReasonUnknown:
      return "DisconnectByServerReasonUnknown";
    case DisconnectCause::InvalidAuthentication:
      return "InvalidAuthentication";
    case DisconnectCause::AuthenticationTicketExpired:
      return "AuthenticationTicketExpired";
    case DisconnectCause::MaxUsersReached:
      return "MaxUsersReached";
    case DisconnectCause::InvalidRegion:
      return "InvalidRegion";
    case DisconnectCause::OperationNotAllowedInCurrentState:
      return "OperationNotAllowedInCurrentState";
    case DisconnectCause::DisconnectByClientLogic:
      return "DisconnectByClientLogic";
  }
  return "Unknown";
}

LinkWatch::LinkWatch(engine::World& world, relay::Client& client) : world_(world), client_(client) {
  client_.addListener(this);
}

LinkWatch::~LinkWatch() {
  // The client was given a plain pointer to this watch, so it must be taken back while the client
  // still exists.
  client_.removeListener(this);
}

void LinkWatch::onConnected() {
  linked_ = true;
}

void LinkWatch::onDisconnected(relay::DisconnectCause cause) {
  // Cleared before any return, so two ServerTimeout reports in a row after one connect give one
  // event.
  const bool wasLinked = linked_;
  linked_ = false;
  if (!wasLinked || cause == relay::DisconnectCause::DisconnectByClientLogic) return;
  game::MatchEvents::emit(
      world_, "link_lost",
      {{"cause", std::string(disconnectCauseName(cause))}, {"code", static_cast<int>(cause)}});
}

}  // namespace kh::runtime
