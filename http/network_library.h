// Starting and stopping the process's HTTP library (libcurl), once at start-up and once at
// exit, by the front end that owns the process.
#pragma once

namespace http {

// Initialises libcurl for the whole process. 0 on success, non-zero otherwise.
int startNetworkLibrary();

// Call only after a successful start, once, at exit, when every thread that used libcurl has
// ended (the front ends join theirs first): libcurl's globals are released.
void stopNetworkLibrary();

}  // namespace http
