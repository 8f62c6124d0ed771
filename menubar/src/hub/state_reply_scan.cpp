#include "hub/state_reply_scan.h"

namespace corvane::menubar {

std::optional<ScannedStateReply> scanStateReply(const QByteArray&)
{
    return std::nullopt;
}

}  // namespace corvane::menubar
