// Stub until the encoder work lands.
#include "encoder/Encoder.h"
Flag StartWriting() { return kFalse; }
void StopWriting() { Record.Writing = kFalse; }
Flag EncoderAlive() { return kFalse; }
std::int32_t WriteToEncoder(const void*, std::int32_t, std::int32_t& written) { written = 0; return 0; }
void ReapEncoders() {}
void WaitForEncoders(int) {}
