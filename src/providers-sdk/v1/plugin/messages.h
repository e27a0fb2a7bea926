// The schema messages the runtime and its providers name, under short
// names in the runtime's namespace.
#pragma once

#include "plugin.pb.h"
#include "providers-sdk/v1/inventory/inventory.pb.h"

namespace plugin {

// The provider service's requests and replies.
using ParseCLIReq = vindlux::providers::v1::ParseCLIReq;
using ParseCLIRes = vindlux::providers::v1::ParseCLIRes;
using ConnectReq = vindlux::providers::v1::ConnectReq;
using ConnectRes = vindlux::providers::v1::ConnectRes;
using HeartbeatReq = vindlux::providers::v1::HeartbeatReq;
using HeartbeatRes = vindlux::providers::v1::HeartbeatRes;
using DisconnectReq = vindlux::providers::v1::DisconnectReq;
using DisconnectRes = vindlux::providers::v1::DisconnectRes;
using ShutdownReq = vindlux::providers::v1::ShutdownReq;
using ShutdownRes = vindlux::providers::v1::ShutdownRes;
using DataReq = vindlux::providers::v1::DataReq;
using DataRes = vindlux::providers::v1::DataRes;
using StoreReq = vindlux::providers::v1::StoreReq;
using StoreRes = vindlux::providers::v1::StoreRes;

// The host's callback service: a recorded resource, and Collect's reply.
using ResourceData = vindlux::providers::v1::ResourceData;
using CollectRes = vindlux::providers::v1::CollectRes;

// The inventory's asset and connection configuration.
using Asset = vindlux::providers::v1::Asset;
using Config = vindlux::providers::v1::Config;

}  // namespace plugin
