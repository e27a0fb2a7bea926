// The process's answer to SIGPIPE: a write to a peer that has hung up
// fails with EPIPE instead of ending the process. libcurl (which runs with
// CURLOPT_NOSIGNAL) and OpenSSL write to sockets without MSG_NOSIGNAL, so
// the HTTP client, the TLS relay and the plugin start-up set it.
#pragma once

namespace sigpipe {

// Ignores SIGPIPE unless the process already handles or ignores it. The
// first call decides; later calls do nothing. The disposition is the whole
// process's, so the start calls it before any thread runs.
void Ignore();

}  // namespace sigpipe
