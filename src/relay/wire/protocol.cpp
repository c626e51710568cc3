#include "relay/wire/protocol.h"

namespace kh::relay {

bool isBuffered(RpcTarget target) {
  return target == RpcTarget::AllBuffered || target == RpcTarget::OthersBuffered;
}

}  // namespace kh::relay
