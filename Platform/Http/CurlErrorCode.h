#pragma once

#include "Platform/Http/HttpTransport.h"

namespace Platform {

// What a libcurl result code means as a transport error; `osErrno` is the
// transfer's CURLINFO_OS_ERRNO, which tells no network from a refused host.
// (The code is a CURLcode, taken as int to keep libcurl out of this header.)
HttpErrorCode curlErrorCode(int curlCode, long osErrno);

}  // namespace Platform
