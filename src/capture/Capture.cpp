// Stub until the capture work lands.
#include "capture/Capture.h"
std::uint32_t SampleRateOf(std::int16_t rateClass) { return rateClass < 2 ? 11025u : rateClass == 2 ? 22050u : 44100u; }
std::int32_t BufferBytesOf(std::uint32_t, std::uint16_t) { return 0; }
Flag OpenCapture(std::int16_t, std::int16_t, MainWindow&) { return kFalse; }
void CloseCapture(MainWindow&) { Record.Capturing = kFalse; }
void CaptureCallback(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
