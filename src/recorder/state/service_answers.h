#pragma once
// The service's answers that travel inside recorder requests: the verdict on an
// ended meeting, whether the account's notetaker records the call, and the
// error of a service request, as the service client reads them.
#include "service/api/api_types.h"

namespace tessaril::recorder {

using api::ApiError;
using api::EndOutcome;
using api::NotetakerSeen;

}  // namespace tessaril::recorder
