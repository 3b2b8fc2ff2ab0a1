// The external MP3 encoder: one lame process per recording, fed raw PCM through
// a pipe, writing <LogFolder>/yyyy-mm-dd/HH-NN-SS.mp3 with ID3 tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/RecorderState.h"

Flag StartWriting();
void StopWriting();
// True while the encoder started last is still running.
Flag EncoderAlive();
// Queues one buffer for the encoder; non-zero when all bytes are queued, 0 on failure.
std::int32_t WriteToEncoder(const void* data, std::int32_t bytes, std::int32_t& bytesWritten);
// Reaps encoders that have ended (called from the tick; never blocks).
void ReapEncoders();
// At program exit: waits, bounded, until every encoder has completed its file.
void WaitForEncoders(int timeoutMilliseconds);
