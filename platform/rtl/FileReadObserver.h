// An observer of the reads of files, for tests that must act at a given point of a load's
// reading as another thread would: the file streams and the platform's other file readers call
// it on the reading thread before each read, with the bytes the read asks for, so that it may
// hold the reader until it has acted.
#pragma once

#include <cstdint>

using TFileReadObserver = void (*)(int64_t Count);

// Sets the observer of every thread's reads; nil, the default, for none.
void SetFileReadObserver(TFileReadObserver Observer);

// Calls the observer, if any, before a read of Count bytes of a file.
void ObserveFileRead(int64_t Count);
